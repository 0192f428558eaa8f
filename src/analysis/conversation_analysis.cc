/*
 * Answers questions about a scope of messages through one cache, whose keys join a result kind
 * with the scope's filter identity, computing a result on a miss. The aggregate and the matching
 * count share that identity, so the pass that makes the aggregate also leaves the count for
 * count_matching_messages. Samples stay out of the cache and go by the scope's limit. The
 * conversation list is cached as rows, which serve both the full list and the lookup of one entry.
 */
#include "analysis/conversation_analysis.h"

#include <string>

#include "store/chat_directory.h"

namespace threadmere {
namespace {

constexpr const char* MATCHING_COUNT = "matching_count";
constexpr const char* SCOPE_AGGREGATE = "scope_aggregate";
constexpr const char* CONVERSATIONS = "conversations";

}  // namespace

ConversationAnalysis::ConversationAnalysis(const Archive& archive)
    : ConversationAnalysis(archive, std::make_unique<const SentimentAnalyzer>()) {}

// search_index_ is left out of the list and so starts null: searches are scanned until
// keep_search_index() makes it.
ConversationAnalysis::ConversationAnalysis(const Archive& archive,
                                           std::unique_ptr<const SentimentAnalyzer> scorer)
    : archive_(archive),
      cache_(archive.db_path(), archive.environment()),
      scan_orders_(archive.db_path(), archive.environment()),
      scorer_(std::move(scorer)),
      attachments_(std::make_unique<AttachmentAccess>(archive)) {}

std::pair<std::shared_ptr<const ScopeAggregate>, std::vector<CanonicalMessage>>
ConversationAnalysis::get_scope_aggregate(const AnalysisScope& scope, bool include_sample) {
  const auto identity = AggregateCache::scope_filter_identity(scope);
  const CacheKey aggregate_key = cache_.make_key(SCOPE_AGGREGATE, identity);
  const CacheKey count_key = cache_.make_key(MATCHING_COUNT, identity);
  // The pass that computes the aggregate gives its sample too; one found in
  // the cache, or computed by another request, is read again.
  std::optional<std::vector<CanonicalMessage>> sample;
  std::shared_ptr<const ScopeAggregate> aggregate = cache_.get_or_compute<ScopeAggregate>(aggregate_key, [&] {
    ScopeAggregate computed = aggregate_scope(archive_, scope);
    // The key ignores the limit while the sample's length follows it, so the sample leaves the
    // record before that is cached and shared. The clear() is still needed, since a moved-from
    // vector has no promised content.
    sample = std::move(computed.sample);
    computed.sample.clear();
    return computed;
  });
  // Runs after a hit too, so a count that has left the cache is put back without a scan.
  if (!cache_.get<MatchingCount>(count_key)) cache_.put(count_key, MatchingCount{aggregate->total});
  if (!include_sample) return {aggregate, {}};
  // An empty sample from the pass still counts as a sample, so a scope with no matches is not
  // scanned twice.
  return {aggregate, sample ? std::move(*sample) : select_scoped_messages(scope)};
}

std::vector<CanonicalMessage> ConversationAnalysis::select_scoped_messages(const AnalysisScope& scope) {
  std::vector<CanonicalMessage> messages;
  MessageScan scan = archive_.scan_messages(scope);
  // The limit is kept here: with a limit of 2 and five matches, the third is never asked for.
  while (static_cast<int64_t>(messages.size()) < scope.limit()) {
    std::optional<CanonicalMessage> message = scan.next();
    if (!message) break;
    messages.push_back(std::move(*message));
  }
  return messages;  // the scan is released here, closing the connection
}

void ConversationAnalysis::keep_search_index() {
  if (!search_index_) search_index_ = std::make_unique<SearchIndexKeeper>(archive_.db_path(), archive_.environment());
}

std::shared_ptr<const SearchIndex> ConversationAnalysis::search_index_for(const AnalysisScope& scope) {
  // The index holds each message of the archive with text once: no chats, and only a search.
  if (!search_index_ || scope.conversation_id() || !scope.conversation_set().empty() || !scope.search()) return nullptr;
  std::shared_ptr<const SearchIndex> index = search_index_->get(archive_);
  return index->usable() ? index : nullptr;
}

int64_t ConversationAnalysis::count_matching_messages(const AnalysisScope& scope) {
  const CacheKey key = cache_.make_key(MATCHING_COUNT, AggregateCache::scope_filter_identity(scope));
  return cache_.get_or_compute<MatchingCount>(key, [&] {
    // Tried inside the computation, so a cached count needs neither index nor scan.
    if (const std::shared_ptr<const SearchIndex> index = search_index_for(scope)) {
      return MatchingCount{index->count_matching(scope)};
    }
    MatchingCount matching;
    MessageScan scan = archive_.scan_messages(scope);
    CanonicalMessage message;
    while (scan.next(message)) ++matching.count;
    return matching;
  })->count;
}

std::vector<ConversationRecord> ConversationAnalysis::get_conversations() {
  const CacheKey key = cache_.make_key(CONVERSATIONS);
  return archive_.conversation_records(
      *cache_.get_or_compute<ConversationListRows>(key, [&] { return archive_.read_conversation_list(); }));
}

std::optional<ConversationRecord> ConversationAnalysis::get_conversation_list_entry(int64_t conversation_id) {
  const CacheKey key = cache_.make_key(CONVERSATIONS);
  // Only looks in the cache: a miss reads this one chat's rows and leaves the list uncached,
  // instead of building the whole list for one entry.
  std::shared_ptr<const ConversationListRows> cached = cache_.get<ConversationListRows>(key);
  std::vector<ConversationRecord> records =
      archive_.conversation_records(cached ? cached->only(conversation_id)
                                           : archive_.read_conversation_list_entry(conversation_id));
  if (records.empty()) return std::nullopt;
  return std::move(records.front());
}

std::optional<ConversationRecord> ConversationAnalysis::get_conversation(int64_t conversation_id,
                                                                         const ScopeAggregate* aggregate) {
  // Holds the aggregate made here until the function returns, because the parameter is then only a
  // raw pointer into it.
  std::shared_ptr<const ScopeAggregate> own;
  if (aggregate == nullptr) {
    const AnalysisScope scope(conversation_id, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              std::string(CONTENT_SCOPE_ALL), DEFAULT_ANALYSIS_LIMIT);
    own = get_scope_aggregate(scope, /*include_sample=*/false).first;
    aggregate = own.get();
  }
  return with_reader(archive_, [&](const Reader& reader) -> std::optional<ConversationRecord> {
    ChatDirectory chats(reader);
    std::optional<StoredChat> chat = chats.chat(conversation_id);
    if (!chat) return std::nullopt;
    ChatRow row;
    row.conversation_id = chat->conversation_id;
    row.display_name = std::move(chat->display_name);
    row.style = chat->style;
    // The count follows the scope of the aggregate passed in, so one from a filtered scope gives
    // the filtered count.
    row.message_count = aggregate->total;
    if (aggregate->latest_valid_date) {
      // Text that does not convert leaves the row's date at its default, as a missing date does.
      if (std::optional<int64_t> cocoa = iso_to_cocoa_ns(*aggregate->latest_valid_date)) {
        row.latest_message_date = *cocoa;
      }
    }
    return archive_.conversation_metadata(row, chats.participants(conversation_id));
  });
}

}  // namespace threadmere
