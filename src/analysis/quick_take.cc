/*
 * Turns scope aggregates into the two summary records and serves both through the aggregate cache.
 * On a miss, get_quick_take obtains the aggregate together with a sample of messages, and
 * build_quick_take joins them: totals, cadence and timeline come from the aggregate, the tone from
 * the sample alone. The archive overview runs an aggregation of its own over a default scope and
 * copies the counts out.
 */
#include "analysis/quick_take.h"

#include <algorithm>

#include "analysis/analysis_records.h"
#include "contracts/not_found.h"

namespace threadmere {
namespace {

// There is one row per day, so the sort meets no equal dates. The rows are copied because the
// aggregate is const, and the copy's date strings can then be moved out.
std::vector<DayCount> timeline_of(const ScopeAggregate& aggregate) {
  // Rows are kept in scan order (newest first); day keys sort as text.
  std::vector<ActivityRow> rows = aggregate.activity_rows;
  std::sort(rows.begin(), rows.end(), [](const ActivityRow& a, const ActivityRow& b) { return a.date < b.date; });
  std::vector<DayCount> days;
  days.reserve(rows.size());
  for (ActivityRow& row : rows) days.push_back({std::move(row.date), row.total});
  return days;
}

QuickTake build_quick_take(ConversationAnalysis& analysis, const AnalysisScope& scope, const ScopeAggregate& aggregate,
                           const std::vector<CanonicalMessage>& sample) {
  std::optional<ConversationRecord> conversation;
  // A scope without a conversation id leaves this empty, so it ends in the same NotFound as an id
  // whose chat does not exist.
  if (scope.conversation_id()) conversation = analysis.get_conversation(*scope.conversation_id(), &aggregate);
  if (!conversation) throw NotFound(NotFound::Kind::conversation);

  ToneTally tone(analysis.sentiment_analyzer());
  int64_t analyzed_text_count = 0;
  for (const CanonicalMessage& message : sample) {
    // Messages without text reach the tally too but are not counted as text: five messages, two of
    // them empty, give analyzed_count 5 and analyzed_text_count 3.
    tone.consider(message.text);
    if (!message.text.empty()) ++analyzed_text_count;
  }
  return {.conversation = std::move(*conversation),
          .scope = ScopeEcho::of(scope, /*with_limit=*/true),
          .total_matching_count = aggregate.total,
          .analyzed_count = static_cast<int64_t>(sample.size()),
          .analyzed_text_count = analyzed_text_count,
          .attachment_count = aggregate.attachments,
          .sent = aggregate.sent,
          .received = aggregate.received,
          .cadence = cadence_of(aggregate),
          .tone = tone.counts(),
          .timeline = timeline_of(aggregate)};
}

ArchiveActivity all_activity_record(ConversationAnalysis& analysis) {
  const ScopeAggregate aggregate = aggregate_scope(analysis.archive(), AnalysisScope());
  return {.total_messages = aggregate.total,
          .conversation_count = aggregate.conversation_count,
          .sent = aggregate.sent,
          .received = aggregate.received,
          .active_days = aggregate.active_days,
          .latest_message_date = aggregate.latest_valid_date};
}

}  // namespace

QuickTake get_quick_take(ConversationAnalysis& analysis, const AnalysisScope& scope) {
  AggregateCache& cache = analysis.aggregate_cache();
  const CacheKey key = cache.make_key("quick_take", AggregateCache::scope_response_identity(scope));
  return *cache.get_or_compute<QuickTake>(key, [&] {
    auto [aggregate, sample] = analysis.get_scope_aggregate(scope);
    return build_quick_take(analysis, scope, *aggregate, sample);
  });
}

ArchiveActivity get_all_activity(ConversationAnalysis& analysis) {
  AggregateCache& cache = analysis.aggregate_cache();
  const CacheKey key = cache.make_key("all_activity");
  return *cache.get_or_compute<ArchiveActivity>(key, [&] { return all_activity_record(analysis); });
}

}  // namespace threadmere
