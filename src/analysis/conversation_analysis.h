// ConversationAnalysis is the analysis side of one archive: it borrows the
// archive (which must outlive it), owns the aggregate cache, the scan
// orders of paged scopes, the attachments' access (with its thumbnail
// cache), the VADER scorer and, when asked for, the search
// index, and gives the cached scope aggregate, the matching count and the
// conversation record that the Quick Take, the panels and the message pages
// (quick_take.h, analysis_panels.h, message_pages.h) are built on, and the
// conversation list with its entries, from the cache where it can. The
// launcher makes one for the life of the process and hands it to the routes.
// Thread-safe: requests run its operations side by side, each scan on a
// reader of its own, and its caches lock inside themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/aggregate_cache.h"
#include "analysis/attachment_access.h"
#include "analysis/scan_order_cache.h"
#include "analysis/scope_aggregate.h"
#include "analysis/search_index.h"
#include "contracts/analysis_scope.h"
#include "sentiment/sentiment_analyzer.h"
#include "store/canonical_message.h"
#include "store/conversation_record.h"
#include "store/archive.h"

namespace threadmere {

// The cached record of how many messages a scope matches.
struct MatchingCount {
  int64_t count = 0;
};

class ConversationAnalysis {
 public:
  // With the VADER scorer.
  explicit ConversationAnalysis(const Archive& archive);
  // A null scorer reports tone as unavailable.
  ConversationAnalysis(const Archive& archive, std::unique_ptr<const SentimentAnalyzer> scorer);
  ConversationAnalysis(const ConversationAnalysis&) = delete;
  ConversationAnalysis& operator=(const ConversationAnalysis&) = delete;

  // The cached aggregate (without its sample) and, when asked, the newest
  // `limit` messages of the scope. A miss makes one pass and caches both the
  // aggregate and the matching count.
  std::pair<std::shared_ptr<const ScopeAggregate>, std::vector<CanonicalMessage>> get_scope_aggregate(
      const AnalysisScope& scope, bool include_sample = true);
  // Counts with a pass of its own unless the count is cached (or, for an
  // archive search, the search index can count it).
  int64_t count_matching_messages(const AnalysisScope& scope);

  // The conversation record of one chat with the aggregate's count and latest
  // date; null when no chat has the id. Without an aggregate, that of the
  // conversation's default scope is used.
  std::optional<ConversationRecord> get_conversation(int64_t conversation_id,
                                                     const ScopeAggregate* aggregate = nullptr);

  // The conversation list. What it reads from the database is cached under
  // the marker; names are looked up on every call, so an edited address book
  // shows at once.
  std::vector<ConversationRecord> get_conversations();
  // The list's record of one chat, nullopt when the list does not hold it:
  // from the cached list, or else from that chat's rows alone.
  std::optional<ConversationRecord> get_conversation_list_entry(int64_t conversation_id);

  const Archive& archive() const { return archive_; }
  // Reads no database.
  AggregateCache& aggregate_cache() { return cache_; }
  // The scan orders that message pages walk; no text, see scan_order_cache.h.
  ScanOrderCache& scan_order_cache() { return scan_orders_; }
  // The archive's attachments: records, thumbnails (cached), downloads.
  AttachmentAccess& attachments() { return *attachments_; }
  const SentimentAnalyzer* sentiment_analyzer() const { return scorer_.get(); }
  // From now on, archive searches go through an index of every message's
  // text kept in memory (search_index.h); without this call none is kept.
  void keep_search_index();
  // Null unless keep_search_index() was called.
  SearchIndexKeeper* search_index() { return search_index_.get(); }
  // The kept index when it can answer scope (an archive search, and the
  // index usable), else null.
  std::shared_ptr<const SearchIndex> search_index_for(const AnalysisScope& scope);

 private:
  std::vector<CanonicalMessage> select_scoped_messages(const AnalysisScope& scope);

  const Archive& archive_;
  AggregateCache cache_;
  ScanOrderCache scan_orders_;
  std::unique_ptr<const SentimentAnalyzer> scorer_;
  std::unique_ptr<SearchIndexKeeper> search_index_;
  std::unique_ptr<AttachmentAccess> attachments_;
};

}  // namespace threadmere
