#include "analysis/conversation_analysis.h"

#include <array>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace threadmere {
namespace {

constexpr const char* MATCHING_COUNT = "matching_count";
constexpr const char* SCOPE_AGGREGATE = "scope_aggregate";

// Per-day rows in first-seen order; messages arrive day by day, so the last
// row is checked before the index.
class DayRows {
 public:
  ActivityRow& row_for(const LocalDateTime& date) {
    const int day_number = (date.year * 13 + date.month) * 32 + date.day;
    if (!rows_.empty() && last_day_ == day_number) return rows_[last_index_];
    auto [found, inserted] = index_.try_emplace(day_number, rows_.size());
    if (inserted) rows_.push_back(ActivityRow{date.day_key(), 0, 0, 0});
    last_day_ = day_number;
    last_index_ = found->second;
    return rows_[last_index_];
  }
  std::vector<ActivityRow> take() { return std::move(rows_); }

 private:
  std::vector<ActivityRow> rows_;
  std::unordered_map<int, size_t> index_;
  int last_day_ = -1;
  size_t last_index_ = 0;
};

// Counts of a few small keys (weekdays, time bands) by index, remembering
// the order in which they were first met, so the pass compares no names.
template <size_t KEYS>
class FirstSeenCounts {
 public:
  void add(size_t key) {
    if (counts_[key]++ == 0) order_[seen_++] = key;
  }
  template <typename NameOf>
  void add_to(OrderedCounter& counter, NameOf name_of) const {
    for (size_t index = 0; index < seen_; ++index) counter.add(name_of(order_[index]), counts_[order_[index]]);
  }

 private:
  std::array<int64_t, KEYS> counts_{};
  std::array<size_t, KEYS> order_{};
  size_t seen_ = 0;
};

}  // namespace

ConversationAnalysis::ConversationAnalysis(iMessageExtractor& extractor)
    : ConversationAnalysis(extractor, std::make_unique<const SentimentAnalyzer>()) {}

ConversationAnalysis::ConversationAnalysis(iMessageExtractor& extractor,
                                           std::unique_ptr<const SentimentAnalyzer> scorer)
    : extractor_(extractor), cache_(extractor.db_path()), scorer_(std::move(scorer)) {}

ScopeAggregate ConversationAnalysis::_aggregate_scope(const AnalysisScope& scope) {
  const bool archive = !scope.conversation_id();
  ScopeAggregate aggregate;
  DayRows days;
  FirstSeenCounts<WEEKDAY_NAMES.size()> weekdays;
  FirstSeenCounts<4> time_bands;
  std::unordered_set<int64_t> conversations;
  std::unordered_set<int64_t> contacts;
  IntervalList intervals;  // grows in blocks: no doubling spike on long archives
  // A message held by several chats comes as adjacent rows of the scan, so
  // the previous id is all the de-duplication needs to remember.
  std::optional<int64_t> last_seen_id;
  std::optional<int64_t> last_conversation, last_contact;  // skip re-inserting runs of the same id
  // Of the previous counted message, only what an interval needs.
  struct Previous {
    std::optional<int64_t> instant_microseconds;
    bool is_from_me = false;
  };
  std::optional<Previous> previous;

  MessageScan scan = extractor_._iter_scoped_messages(scope, std::nullopt, /*include_conversation=*/archive);
  CanonicalMessage message;  // one buffer for the whole pass; only the sample keeps copies
  while (scan.next(message)) {
    if (message.conversation_id && message.conversation_id != last_conversation) {
      conversations.insert(*message.conversation_id);
      last_conversation = message.conversation_id;
    }
    if (archive) {
      if (last_seen_id == message.message_id) continue;
      last_seen_id = message.message_id;
    }
    if (message.handle_id && message.handle_id != last_contact) {
      contacts.insert(*message.handle_id);
      last_contact = message.handle_id;
    }
    ++aggregate.total;
    if (message.is_from_me) ++aggregate.sent;
    if (message.has_attachments) ++aggregate.attachments;
    if (!message.text.empty()) ++aggregate.text_messages;

    if (const std::optional<LocalDateTime>& date = message.date) {
      if (!aggregate.latest_valid_date) {
        aggregate.latest_valid_date = date->to_text();
        aggregate.latest_valid_raw_date = message.raw_date;
      }
      ActivityRow& row = days.row_for(*date);
      ++(message.is_from_me ? row.sent : row.received);
      ++row.total;
      weekdays.add(static_cast<size_t>(date->weekday));
      time_bands.add(static_cast<size_t>(date->hour / 6));
    }
    const std::optional<int64_t> instant =
        message.date ? std::optional<int64_t>(message.date->instant_microseconds()) : std::nullopt;
    if (previous && previous->instant_microseconds && instant && previous->is_from_me != message.is_from_me) {
      // Instants, not wall-clock texts: a clock change never bends an interval.
      intervals.add(*previous->instant_microseconds - *instant);
    }
    previous = Previous{instant, message.is_from_me};
    if (static_cast<int64_t>(aggregate.sample.size()) < scope.limit()) aggregate.sample.push_back(message);
  }
  aggregate.received = aggregate.total - aggregate.sent;
  aggregate.activity_rows = days.take();
  aggregate.active_days = static_cast<int64_t>(aggregate.activity_rows.size());
  weekdays.add_to(aggregate.weekdays, [](size_t day) { return WEEKDAY_NAMES[day]; });
  time_bands.add_to(aggregate.time_bands, [](size_t band) { return time_band_of(static_cast<int>(band) * 6); });
  aggregate.median_response_seconds = intervals.median_seconds();
  aggregate.conversation_count = static_cast<int64_t>(conversations.size());
  aggregate.contact_count = static_cast<int64_t>(contacts.size());
  return aggregate;
}

std::pair<std::shared_ptr<const ScopeAggregate>, std::vector<CanonicalMessage>>
ConversationAnalysis::_get_scope_aggregate(const AnalysisScope& scope, bool include_sample) {
  AggregateCache& cache = cache_;
  const auto identity = AggregateCache::_scope_filter_identity(scope);
  const CacheKey aggregate_key = cache._cache_key(SCOPE_AGGREGATE, identity);
  const CacheKey count_key = cache._cache_key(MATCHING_COUNT, identity);
  if (std::shared_ptr<const ScopeAggregate> cached = cache.get<ScopeAggregate>(aggregate_key)) {
    if (!cache.get<MatchingCount>(count_key)) cache.put(count_key, MatchingCount{cached->total});
    return {cached, include_sample ? _select_scoped_messages(scope) : std::vector<CanonicalMessage>{}};
  }
  ScopeAggregate computed = _aggregate_scope(scope);
  std::vector<CanonicalMessage> sample = std::move(computed.sample);
  computed.sample.clear();
  auto shared = std::make_shared<const ScopeAggregate>(std::move(computed));
  cache.put(aggregate_key, *shared);
  cache.put(count_key, MatchingCount{shared->total});
  if (!include_sample) sample.clear();
  return {shared, std::move(sample)};
}

std::vector<CanonicalMessage> ConversationAnalysis::_select_scoped_messages(const AnalysisScope& scope) {
  std::vector<CanonicalMessage> messages;
  MessageScan scan = extractor_._iter_scoped_messages(scope);
  while (static_cast<int64_t>(messages.size()) < scope.limit()) {
    std::optional<CanonicalMessage> message = scan.next();
    if (!message) break;
    messages.push_back(std::move(*message));
  }
  return messages;  // the scan is released here, closing the connection
}

int64_t ConversationAnalysis::count_matching_messages(const AnalysisScope& scope) {
  AggregateCache& cache = cache_;
  const CacheKey key = cache._cache_key(MATCHING_COUNT, AggregateCache::_scope_filter_identity(scope));
  if (auto cached = cache.get<MatchingCount>(key)) return cached->count;
  int64_t count = 0;
  MessageScan scan = extractor_._iter_scoped_messages(scope);
  while (scan.next()) ++count;
  cache.put(key, MatchingCount{count});
  return count;
}

int64_t ConversationAnalysis::_cached_matching_count(const AnalysisScope& scope) {
  AggregateCache& cache = cache_;
  const CacheKey key = cache._cache_key(MATCHING_COUNT, AggregateCache::_scope_filter_identity(scope));
  if (auto cached = cache.get<MatchingCount>(key)) return cached->count;
  return count_matching_messages(scope);
}

}  // namespace threadmere
