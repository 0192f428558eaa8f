/*
 * Turns a scope, a stream of message texts and a scope aggregate into the small values that
 * analyses report. A scope becomes a ScopeEcho first and JSON second, so both forms hold the same
 * fields, and complete_common then takes the JSON form. Tone runs text by text through tone_label
 * into a ToneTally, whose counts are read out at the end.
 */
#include "analysis/analysis_records.h"

#include "text/text_rules.h"

namespace threadmere {
ScopeEcho ScopeEcho::of(const AnalysisScope& scope, bool with_limit) {
  ScopeEcho echo;
  if (scope.start_date()) echo.start_date = format_day_key(*scope.start_date());
  if (scope.end_date()) echo.end_date = format_day_key(*scope.end_date());
  echo.direction = scope.direction();
  echo.search_applied = scope.search().has_value();
  echo.content_scope = scope.content_scope();
  // Without with_limit the field stays empty and scope_echo_json still writes the key, as null, so
  // scopes that differ only in their limit give the same echo.
  if (with_limit) echo.limit = scope.limit();
  return echo;
}

JsonValue scope_echo_json(const ScopeEcho& echo) {
  JsonValue payload = JsonValue::object();
  payload["start_date"] = json_or_null(echo.start_date);
  payload["end_date"] = json_or_null(echo.end_date);
  payload["direction"] = json_or_null(echo.direction);
  payload["search_applied"] = echo.search_applied;
  payload["content_scope"] = echo.content_scope;
  payload["limit"] = json_or_null(echo.limit);
  return payload;
}

JsonValue scope_payload(const AnalysisScope& scope, bool with_limit) {
  return scope_echo_json(ScopeEcho::of(scope, with_limit));
}

// Both counts come from one total and truncated is fixed, so this fits only a caller that has read
// the whole scope. The caller adds its own keys to the object returned.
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

std::string_view tone_label(const SentimentAnalyzer& analyzer, std::string_view text) {
  // The cut counts code points rather than bytes, so it cannot split a multi-byte character.
  const double compound = analyzer.polarity_scores(text::first_code_points(text, TONE_TEXT_LIMIT)).compound;
  if (compound >= TONE_THRESHOLD) return "positive";
  if (compound <= -TONE_THRESHOLD) return "negative";
  return "neutral";
}

void ToneTally::consider(std::string_view text) {
  ++considered_;
  // considered_ has already grown here, so considered minus qualified is the number of messages
  // left unlabelled; without a scorer qualified stays 0.
  if (analyzer_ == nullptr || text.empty()) return;
  ++qualified_;
  const std::string_view label = tone_label(*analyzer_, text);
  // One counter grows for each qualified text, so the three labels add up to qualified_. An empty
  // text, one scoring 0.6 and one scoring 0.01 give considered 3, qualified 2, positive 1, neutral
  // 1.
  ++(label == "positive" ? positive_ : label == "negative" ? negative_ : neutral_);
}

ToneCounts ToneTally::counts() const {
  return {.available = analyzer_ != nullptr,
          .considered = considered_,
          .qualified = qualified_,
          .positive = positive_,
          .neutral = neutral_,
          .negative = negative_};
}

std::optional<std::string> peak_of(const OrderedCounter& counter) {
  const std::pair<std::string, int64_t>* best = nullptr;
  for (const auto& item : counter.items()) {
    // The strict comparison is what keeps the earlier key on a tie: counts of 3, 5 and 5 choose
    // the second item.
    if (best == nullptr || item.second > best->second) best = &item;
  }
  return best ? std::optional<std::string>(best->first) : std::nullopt;
}

Cadence cadence_of(const ScopeAggregate& aggregate) {
  return {.active_days = aggregate.active_days,
          .peak_weekday = peak_of(aggregate.weekdays),
          .peak_time_band = peak_of(aggregate.time_bands),
          .median_response_seconds = aggregate.median_response_seconds};
}

}  // namespace threadmere
