// ConversationAnalysis computes the analyses of one extractor's archive: the
// scope aggregate and the matching count, each made by one pass of the
// canonical scan and kept in its aggregate cache. It borrows the extractor
// (which must outlive it) and owns the cache and the VADER scorer. The server
// thread makes one for the life of the process and hands it to the routes;
// use it on the extractor's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "analysis/aggregate_cache.h"
#include "analysis/scope_aggregate.h"
#include "contracts/json_text.h"
#include "contracts/analysis_scope.h"
#include "sentiment/sentiment_analyzer.h"
#include "store/imessage_extractor.h"

namespace threadmere {

struct MatchingCount {
  int64_t count = 0;
};

class ConversationAnalysis {
 public:
  // With the VADER scorer.
  explicit ConversationAnalysis(iMessageExtractor& extractor);
  // A null scorer reports tone as unavailable.
  ConversationAnalysis(iMessageExtractor& extractor, std::unique_ptr<const SentimentAnalyzer> scorer);
  ConversationAnalysis(const ConversationAnalysis&) = delete;
  ConversationAnalysis& operator=(const ConversationAnalysis&) = delete;

  // One full pass; never cached.
  ScopeAggregate _aggregate_scope(const AnalysisScope& scope);
  // The cached aggregate (without its sample) and, when asked, the newest
  // `limit` messages of the scope.
  std::pair<std::shared_ptr<const ScopeAggregate>, std::vector<CanonicalMessage>> _get_scope_aggregate(
      const AnalysisScope& scope, bool include_sample = true);
  std::vector<CanonicalMessage> _select_scoped_messages(const AnalysisScope& scope);
  int64_t count_matching_messages(const AnalysisScope& scope);
  int64_t _cached_matching_count(const AnalysisScope& scope);

  // Quick Take and archive overview (quick_take.cc). Records are JSON-ready,
  // fields in their published order; cached records are returned as copies.
  JsonValue get_quick_take(const AnalysisScope& scope);
  JsonValue _build_quick_take(const AnalysisScope& scope, const ScopeAggregate& aggregate,
                              const std::vector<CanonicalMessage>& sample);
  JsonValue get_all_activity();
  // The conversation record of one chat with the aggregate's count and latest
  // date; null when no chat has the id. Without an aggregate, that of the
  // conversation's default scope is used.
  std::optional<ConversationRecord> get_conversation(int64_t conversation_id,
                                                     const ScopeAggregate* aggregate = nullptr);

  // The "overview", "activity" and "language" panels (analysis_panels.cc).
  JsonValue get_detailed_analysis(std::string_view panel, const AnalysisScope& scope);

  // Message pages and transcript rows (message_pages.cc).
  JsonValue get_scoped_message_page(const AnalysisScope& scope, int64_t page_size = 50,
                                    const std::optional<std::string>& cursor = std::nullopt);
  // Every message of the scope, newest first, lazily; release (or drop) it when done.
  MessageScan iter_scoped_export_rows(const AnalysisScope& scope);
  static std::string _encode_message_cursor(std::optional<int64_t> raw_date, int64_t message_id);
  // Throws ApiProblem "invalid_cursor" for anything that is not a cursor we wrote.
  static ResumePosition _decode_message_cursor(std::string_view cursor);

  iMessageExtractor& extractor() const { return extractor_; }
  // Reads no database.
  AggregateCache& aggregate_cache() { return cache_; }
  const SentimentAnalyzer* sentiment_analyzer() const { return scorer_.get(); }

 private:
  iMessageExtractor& extractor_;
  AggregateCache cache_;
  std::unique_ptr<const SentimentAnalyzer> scorer_;
};

}  // namespace threadmere
