// The Quick Take of a conversation, the archive overview and the conversation
// record built from a scope aggregate.
#include <algorithm>

#include "analysis/analysis_records.h"
#include "analysis/conversation_analysis.h"
#include "contracts/api_problem.h"

namespace threadmere {
namespace {

constexpr int64_t RECORD_SCHEMA_VERSION = 1;

std::vector<ActivityRow> rows_by_day(const ScopeAggregate& aggregate) {
  std::vector<ActivityRow> rows = aggregate.activity_rows;
  std::sort(rows.begin(), rows.end(), [](const ActivityRow& a, const ActivityRow& b) { return a.date < b.date; });
  return rows;
}

}  // namespace

std::optional<ConversationRecord> ConversationAnalysis::get_conversation(int64_t conversation_id,
                                                                         const ScopeAggregate* aggregate) {
  std::shared_ptr<const ScopeAggregate> own;
  if (aggregate == nullptr) {
    const AnalysisScope scope(conversation_id, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              std::string(CONTENT_SCOPE_ALL), DEFAULT_ANALYSIS_LIMIT);
    own = _get_scope_aggregate(scope, /*include_sample=*/false).first;
    aggregate = own.get();
  }
  ConnectionScope connection(extractor_);
  Statement statement(extractor_.conn(),
                      "SELECT ROWID AS conversation_id, chat_identifier, display_name, style FROM chat WHERE ROWID = ?");
  statement.bind(1, conversation_id);
  if (!statement.step()) return std::nullopt;
  ChatRow row;
  row.conversation_id = statement.integer(statement.column("conversation_id"));
  row.display_name = statement.optional_text(statement.column("display_name"));
  row.style = statement.optional_integer(statement.column("style"));
  row.message_count = aggregate->total;
  if (aggregate->latest_valid_date) {
    if (std::optional<int64_t> cocoa = iso_to_cocoa_ns(*aggregate->latest_valid_date)) {
      row.latest_message_date = *cocoa;
    }
  }
  return extractor_._conversation_metadata(row);
}

JsonValue ConversationAnalysis::_build_quick_take(const AnalysisScope& scope, const ScopeAggregate& aggregate,
                                                  const std::vector<CanonicalMessage>& sample) {
  std::optional<ConversationRecord> conversation;
  if (scope.conversation_id()) conversation = get_conversation(*scope.conversation_id(), &aggregate);
  if (!conversation) throw conversation_not_found();

  ToneTally tone(scorer_.get());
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

JsonValue ConversationAnalysis::get_quick_take(const AnalysisScope& scope) {
  AggregateCache& cache = cache_;
  const CacheKey key = cache._cache_key("quick_take", AggregateCache::_scope_response_identity(scope));
  if (auto cached = cache.get<JsonValue>(key)) return *cached;
  auto [aggregate, sample] = _get_scope_aggregate(scope);
  JsonValue record = _build_quick_take(scope, *aggregate, sample);
  cache.put(key, record);
  return record;
}

JsonValue ConversationAnalysis::get_all_activity() {
  AggregateCache& cache = cache_;
  const CacheKey key = cache._cache_key("all_activity");
  if (auto cached = cache.get<JsonValue>(key)) return *cached;
  const ScopeAggregate aggregate = _aggregate_scope(AnalysisScope());
  JsonValue record = JsonValue::object();
  record["schema_version"] = RECORD_SCHEMA_VERSION;
  record["total_messages"] = aggregate.total;
  record["conversation_count"] = aggregate.conversation_count;
  record["sent"] = aggregate.sent;
  record["received"] = aggregate.received;
  record["active_days"] = aggregate.active_days;
  record["latest_message_date"] =
      aggregate.latest_valid_date ? JsonValue(*aggregate.latest_valid_date) : JsonValue(nullptr);
  cache.put(key, record);
  return record;
}

}  // namespace threadmere
