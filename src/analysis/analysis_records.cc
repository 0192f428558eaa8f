#include "analysis/analysis_records.h"

#include "text/text_rules.h"

namespace threadmere {
namespace {

JsonValue optional_text(const std::optional<std::string>& text) { return text ? JsonValue(*text) : JsonValue(nullptr); }

}  // namespace

JsonValue scope_payload(const AnalysisScope& scope, bool with_limit) {
  JsonValue payload = JsonValue::object();
  payload["start_date"] = scope.start_date() ? JsonValue(format_day_key(*scope.start_date())) : JsonValue(nullptr);
  payload["end_date"] = scope.end_date() ? JsonValue(format_day_key(*scope.end_date())) : JsonValue(nullptr);
  payload["direction"] = optional_text(scope.direction());
  payload["search_applied"] = scope.search().has_value();
  payload["content_scope"] = scope.content_scope();
  payload["limit"] = with_limit ? JsonValue(scope.limit()) : JsonValue(nullptr);
  return payload;
}

JsonValue complete_common(const JsonValue& scope_echo, int64_t total, int64_t text_count) {
  JsonValue record = JsonValue::object();
  record["schema_version"] = 1;
  record["scope"] = scope_echo;
  record["analysis_coverage"] = "complete";
  record["total_matching_count"] = total;
  record["analyzed_count"] = total;
  record["analyzed_text_count"] = text_count;
  record["truncated"] = false;
  return record;
}

JsonValue safe_conversation_record(const ConversationRecord& record) {
  JsonValue safe = JsonValue::object();
  safe["conversation_id"] = record.conversation_id;
  safe["display_name"] = record.display_name;
  safe["display_name_source"] = record.display_name_source;
  safe["is_group"] = record.is_group;
  safe["participant_summary"] = record.participant_summary;
  safe["latest_message_date"] = optional_text(record.latest_message_date);
  return safe;
}

std::string_view tone_label(const SentimentAnalyzer& analyzer, std::string_view text) {
  const double compound = analyzer.polarity_scores(text::first_code_points(text, TONE_TEXT_LIMIT)).compound;
  if (compound >= TONE_THRESHOLD) return "positive";
  if (compound <= -TONE_THRESHOLD) return "negative";
  return "neutral";
}

void ToneTally::consider(std::string_view text) {
  ++considered_;
  if (analyzer_ == nullptr || text.empty()) return;
  ++qualified_;
  const std::string_view label = tone_label(*analyzer_, text);
  ++(label == "positive" ? positive_ : label == "negative" ? negative_ : neutral_);
}

JsonValue ToneTally::to_json() const {
  JsonValue tone = JsonValue::object();
  tone["available"] = analyzer_ != nullptr;
  tone["qualified_message_count"] = qualified_;
  tone["coverage"] = considered_ > 0 ? static_cast<double>(qualified_) / static_cast<double>(considered_) : 0.0;
  JsonValue distribution = JsonValue::object();
  distribution["positive"] = positive_;
  distribution["neutral"] = neutral_;
  distribution["negative"] = negative_;
  tone["distribution"] = std::move(distribution);
  tone["methodology"] = TONE_METHODOLOGY;
  return tone;
}

std::optional<std::string> peak_of(const OrderedCounter& counter) {
  const std::pair<std::string, int64_t>* best = nullptr;
  for (const auto& item : counter.items()) {
    if (best == nullptr || item.second > best->second) best = &item;
  }
  return best ? std::optional<std::string>(best->first) : std::nullopt;
}

JsonValue cadence_record(const ScopeAggregate& aggregate) {
  JsonValue cadence = JsonValue::object();
  cadence["active_days"] = aggregate.active_days;
  cadence["peak_weekday"] = optional_text(peak_of(aggregate.weekdays));
  cadence["peak_time_band"] = optional_text(peak_of(aggregate.time_bands));
  cadence["median_response_seconds"] =
      aggregate.median_response_seconds ? JsonValue(*aggregate.median_response_seconds) : JsonValue(nullptr);
  return cadence;
}

}  // namespace threadmere
