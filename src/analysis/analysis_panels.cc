#include "analysis/analysis_panels.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "analysis/analysis_records.h"
#include "analysis/word_counting.h"
#include "contracts/api_problem.h"
#include "contracts/not_found.h"

namespace threadmere {
namespace {

constexpr std::string_view OVERVIEW = "overview";
constexpr std::string_view ACTIVITY = "activity";
constexpr std::string_view LANGUAGE = "language";

// Label shown, then the key the aggregate counts under.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> TIME_BANDS = {{
    {"Overnight", "overnight"},
    {"Morning", "morning"},
    {"Afternoon", "afternoon"},
    {"Evening", "evening"},
}};

JsonValue label_count(std::string_view label, int64_t count) {
  JsonValue entry = JsonValue::object();
  entry["label"] = label;
  entry["count"] = count;
  return entry;
}

JsonValue activity_panel(const JsonValue& scope_echo, const ScopeAggregate& aggregate) {
  JsonValue record = complete_common(scope_echo, aggregate.total, aggregate.text_messages);
  // Rows are kept in scan order (newest first); day keys sort as text.
  std::vector<ActivityRow> rows = aggregate.activity_rows;
  std::ranges::sort(rows, {}, &ActivityRow::date);

  JsonValue timeline = JsonValue::array();
  JsonValue table = JsonValue::array();
  for (const ActivityRow& row : rows) {
    JsonValue day = JsonValue::object();
    day["date"] = row.date;
    day["count"] = row.total;
    timeline.push_back(std::move(day));
    JsonValue table_row = JsonValue::object();
    table_row["date"] = row.date;
    table_row["sent"] = row.sent;
    table_row["received"] = row.received;
    table_row["total"] = row.total;
    table.push_back(std::move(table_row));
  }
  record["timeline"] = std::move(timeline);
  record["activity_table"] = std::move(table);

  JsonValue weekdays = JsonValue::array();
  for (std::string_view weekday : WEEKDAY_NAMES) weekdays.push_back(label_count(weekday, aggregate.weekdays[weekday]));
  record["weekday_distribution"] = std::move(weekdays);
  JsonValue bands = JsonValue::array();
  for (const auto& [label, key] : TIME_BANDS) bands.push_back(label_count(label, aggregate.time_bands[key]));
  record["time_distribution"] = std::move(bands);
  return record;
}

// The panel's record, read from the cached aggregate or a pass of its own.
JsonValue compute_panel(ConversationAnalysis& analysis, std::string_view panel, const AnalysisScope& scope) {
  const Archive& archive = analysis.archive();
  const std::optional<int64_t>& conversation_id = scope.conversation_id();
  if (!conversation_id || !archive.conversation_exists(*conversation_id)) throw NotFound(NotFound::Kind::conversation);
  const JsonValue scope_echo = scope_payload(scope, /*with_limit=*/false);

  JsonValue record;
  if (panel == OVERVIEW) {
    const std::shared_ptr<const ScopeAggregate> aggregate =
        analysis.get_scope_aggregate(scope, /*include_sample=*/false).first;
    // The chat can go between the existence check and this read.
    const std::optional<ConversationRecord> conversation = analysis.get_conversation(*conversation_id, aggregate.get());
    if (!conversation) throw NotFound(NotFound::Kind::conversation);
    record = complete_common(scope_echo, aggregate->total, aggregate->text_messages);
    record["conversation"] = safe_conversation_record(*conversation);
    JsonValue volume = JsonValue::object();
    volume["message_count"] = aggregate->total;
    volume["attachment_count"] = aggregate->attachments;
    record["volume"] = std::move(volume);
    JsonValue balance = JsonValue::object();
    balance["sent"] = aggregate->sent;
    balance["received"] = aggregate->received;
    record["balance"] = std::move(balance);
    record["cadence"] = cadence_record(*aggregate);
  } else if (panel == ACTIVITY) {
    record = activity_panel(scope_echo, *analysis.get_scope_aggregate(scope, /*include_sample=*/false).first);
  } else {
    // Needs every text, which the cached aggregate does not keep: a pass of its own.
    int64_t total = 0;
    int64_t text_count = 0;
    WordCounter words;
    ToneTally tone(analysis.sentiment_analyzer());
    MessageScan scan = archive.scan_messages(scope);
    while (std::optional<CanonicalMessage> message = scan.next()) {
      ++total;
      tone.consider(message->text);
      if (message->text.empty()) continue;
      ++text_count;
      count_language_words(message->text, words);
    }
    record = complete_common(scope_echo, total, text_count);
    JsonValue frequency = JsonValue::array();
    for (auto& [word, count] : words.most_common(LANGUAGE_TOP_WORDS)) {
      JsonValue entry = JsonValue::object();
      entry["word"] = std::move(word);
      entry["count"] = count;
      frequency.push_back(std::move(entry));
    }
    record["word_frequency"] = std::move(frequency);
    record["tone"] = tone.to_json();
  }
  return record;
}

}  // namespace

JsonValue get_detailed_analysis(ConversationAnalysis& analysis, std::string_view panel, const AnalysisScope& scope) {
  if (panel != OVERVIEW && panel != ACTIVITY && panel != LANGUAGE) {
    throw NotFound(NotFound::Kind::panel);
  }
  AggregateCache& cache = analysis.aggregate_cache();
  // The filter identity, not the response one: no panel depends on the limit.
  const CacheKey key = cache.make_key(std::string(panel), AggregateCache::scope_filter_identity(scope));
  return *cache.get_or_compute<JsonValue>(key, [&] { return compute_panel(analysis, panel, scope); });
}

}  // namespace threadmere
