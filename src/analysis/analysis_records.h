// The small records that every analysis shares: the echo of the scope, the
// coverage of a complete analysis, the tone labelling rule and its counts,
// the cadence and the peak rule of counter maps. None of them carries
// message text or the search text. The functions are pure and any
// thread may call them; a ToneTally borrows its scorer and belongs to one
// caller at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/scope_aggregate.h"
#include "contracts/analysis_scope.h"
#include "contracts/json_text.h"
#include "sentiment/sentiment_analyzer.h"
#include "store/conversation_record.h"

namespace threadmere {

inline constexpr size_t TONE_TEXT_LIMIT = 10000;  // code points handed to the scorer
inline constexpr double TONE_THRESHOLD = 0.05;
inline constexpr std::string_view TONE_METHODOLOGY =
    "VADER scores wording patterns; it cannot infer intent, emotion, relationship health, or personality.";

// What an analysis says of the scope it read: the dates as day keys, the
// direction, whether a search applied (never its text), the content scope,
// and the limit where the record depends on it.
struct ScopeEcho {
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::optional<std::string> direction;
  bool search_applied = false;
  std::string content_scope;
  std::optional<int64_t> limit;

  static ScopeEcho of(const AnalysisScope& scope, bool with_limit);
};

// start_date, end_date, direction, search_applied, content_scope, limit.
JsonValue scope_echo_json(const ScopeEcho& echo);
JsonValue scope_payload(const AnalysisScope& scope, bool with_limit);

// The block every complete analysis starts with: schema_version, scope (the
// echo given), analysis_coverage "complete", total_matching_count and
// analyzed_count (both total), analyzed_text_count, truncated false.
JsonValue complete_common(const JsonValue& scope_echo, int64_t total, int64_t text_count);

// What a complete analysis covered: every message of the scope.
struct CompleteCoverage {
  ScopeEcho scope;
  int64_t total = 0;       // messages read
  int64_t text_count = 0;  // those with text
};

// The tone labels of the messages considered.
struct ToneCounts {
  bool available = false;  // false without a scorer
  int64_t considered = 0;
  int64_t qualified = 0;  // labelled: a scorer and a text
  int64_t positive = 0, neutral = 0, negative = 0;
};

// When the scope's messages were written.
struct Cadence {
  int64_t active_days = 0;
  std::optional<std::string> peak_weekday;
  std::optional<std::string> peak_time_band;
  std::optional<double> median_response_seconds;
};

// "positive" at 0.05 and above, "negative" at -0.05 and below, else "neutral",
// of the compound score of the first 10000 code points.
std::string_view tone_label(const SentimentAnalyzer& analyzer, std::string_view text);

// Counts tone labels over the messages considered.
class ToneTally {
 public:
  explicit ToneTally(const SentimentAnalyzer* analyzer) : analyzer_(analyzer) {}
  // Labels a non-empty text; empty texts count only as considered.
  void consider(std::string_view text);
  ToneCounts counts() const;

 private:
  const SentimentAnalyzer* analyzer_;
  int64_t considered_ = 0;
  int64_t qualified_ = 0;
  int64_t positive_ = 0, neutral_ = 0, negative_ = 0;
};

// The key with the highest count; ties go to the key added first. Null when empty.
std::optional<std::string> peak_of(const OrderedCounter& counter);

Cadence cadence_of(const ScopeAggregate& aggregate);

}  // namespace threadmere
