#include "analysis/quick_take.h"

#include <algorithm>

#include "analysis/analysis_records.h"
#include "contracts/api_problem.h"
#include "contracts/not_found.h"

namespace threadmere {
namespace {

constexpr int64_t RECORD_SCHEMA_VERSION = 1;

std::vector<ActivityRow> rows_by_day(const ScopeAggregate& aggregate) {
  std::vector<ActivityRow> rows = aggregate.activity_rows;
  std::sort(rows.begin(), rows.end(), [](const ActivityRow& a, const ActivityRow& b) { return a.date < b.date; });
  return rows;
}

JsonValue build_quick_take(ConversationAnalysis& analysis, const AnalysisScope& scope, const ScopeAggregate& aggregate,
                           const std::vector<CanonicalMessage>& sample) {
  std::optional<ConversationRecord> conversation;
  if (scope.conversation_id()) conversation = analysis.get_conversation(*scope.conversation_id(), &aggregate);
  if (!conversation) throw NotFound(NotFound::Kind::conversation);

  ToneTally tone(analysis.sentiment_analyzer());
  int64_t analyzed_text_count = 0;
  for (const CanonicalMessage& message : sample) {
    tone.consider(message.text);
    if (!message.text.empty()) ++analyzed_text_count;
  }
  const int64_t analyzed_count = static_cast<int64_t>(sample.size());

  JsonValue volume = JsonValue::object();
  volume["message_count"] = aggregate.total;
  volume["attachment_count"] = aggregate.attachments;
  JsonValue balance = JsonValue::object();
  balance["sent"] = aggregate.sent;
  balance["received"] = aggregate.received;
  JsonValue signals = JsonValue::object();
  signals["volume"] = std::move(volume);
  signals["balance"] = std::move(balance);
  signals["cadence"] = cadence_record(aggregate);
  signals["tone"] = tone.to_json();

  JsonValue timeline = JsonValue::array();
  for (const ActivityRow& row : rows_by_day(aggregate)) {
    JsonValue day = JsonValue::object();
    day["date"] = row.date;
    day["count"] = row.total;
    timeline.push_back(std::move(day));
  }

  JsonValue record = JsonValue::object();
  record["schema_version"] = RECORD_SCHEMA_VERSION;
  record["conversation"] = safe_conversation_record(*conversation);
  record["scope"] = scope_payload(scope, /*with_limit=*/true);
  record["total_matching_count"] = aggregate.total;
  record["analyzed_count"] = analyzed_count;
  record["analyzed_text_count"] = analyzed_text_count;
  record["truncated"] = aggregate.total > analyzed_count;
  record["signals"] = std::move(signals);
  record["timeline"] = std::move(timeline);
  return record;
}

JsonValue all_activity_record(ConversationAnalysis& analysis) {
  const ScopeAggregate aggregate = aggregate_scope(analysis.archive(), AnalysisScope());
  JsonValue record = JsonValue::object();
  record["schema_version"] = RECORD_SCHEMA_VERSION;
  record["total_messages"] = aggregate.total;
  record["conversation_count"] = aggregate.conversation_count;
  record["sent"] = aggregate.sent;
  record["received"] = aggregate.received;
  record["active_days"] = aggregate.active_days;
  record["latest_message_date"] =
      aggregate.latest_valid_date ? JsonValue(*aggregate.latest_valid_date) : JsonValue(nullptr);
  return record;
}


}  // namespace

JsonValue get_quick_take(ConversationAnalysis& analysis, const AnalysisScope& scope) {
  AggregateCache& cache = analysis.aggregate_cache();
  const CacheKey key = cache.make_key("quick_take", AggregateCache::scope_response_identity(scope));
  return *cache.get_or_compute<JsonValue>(key, [&] {
    auto [aggregate, sample] = analysis.get_scope_aggregate(scope);
    return build_quick_take(analysis, scope, *aggregate, sample);
  });
}

JsonValue get_all_activity(ConversationAnalysis& analysis) {
  AggregateCache& cache = analysis.aggregate_cache();
  const CacheKey key = cache.make_key("all_activity");
  return *cache.get_or_compute<JsonValue>(key, [&] { return all_activity_record(analysis); });
}

}  // namespace threadmere
