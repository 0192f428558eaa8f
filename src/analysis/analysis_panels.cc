#include "analysis/analysis_panels.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "analysis/analysis_records.h"
#include "analysis/word_counting.h"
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

ActivityPanel activity_panel(CompleteCoverage coverage, const ScopeAggregate& aggregate) {
  ActivityPanel panel{
      .coverage = std::move(coverage), .days = aggregate.activity_rows, .weekdays = {}, .time_bands = {}};
  // Rows are kept in scan order (newest first); day keys sort as text.
  std::ranges::sort(panel.days, {}, &ActivityRow::date);
  for (std::string_view weekday : WEEKDAY_NAMES) panel.weekdays.push_back({weekday, aggregate.weekdays[weekday]});
  for (const auto& [label, key] : TIME_BANDS) panel.time_bands.push_back({label, aggregate.time_bands[key]});
  return panel;
}

// The panel, read from the cached aggregate or a pass of its own.
AnalysisPanel compute_panel(ConversationAnalysis& analysis, std::string_view panel, const AnalysisScope& scope) {
  const Archive& archive = analysis.archive();
  const std::optional<int64_t>& conversation_id = scope.conversation_id();
  if (!conversation_id || !archive.conversation_exists(*conversation_id)) throw NotFound(NotFound::Kind::conversation);
  const ScopeEcho echo = ScopeEcho::of(scope, /*with_limit=*/false);

  if (panel == OVERVIEW) {
    const std::shared_ptr<const ScopeAggregate> aggregate =
        analysis.get_scope_aggregate(scope, /*include_sample=*/false).first;
    // The chat can go between the existence check and this read.
    std::optional<ConversationRecord> conversation = analysis.get_conversation(*conversation_id, aggregate.get());
    if (!conversation) throw NotFound(NotFound::Kind::conversation);
    return OverviewPanel{.coverage = {echo, aggregate->total, aggregate->text_messages},
                         .conversation = std::move(*conversation),
                         .attachment_count = aggregate->attachments,
                         .sent = aggregate->sent,
                         .received = aggregate->received,
                         .cadence = cadence_of(*aggregate)};
  }
  if (panel == ACTIVITY) {
    const std::shared_ptr<const ScopeAggregate> aggregate =
        analysis.get_scope_aggregate(scope, /*include_sample=*/false).first;
    return activity_panel({echo, aggregate->total, aggregate->text_messages}, *aggregate);
  }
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
  LanguagePanel language{.coverage = {echo, total, text_count}, .words = {}, .tone = tone.counts()};
  for (auto& [word, count] : words.most_common(LANGUAGE_TOP_WORDS)) language.words.push_back({std::move(word), count});
  return language;
}

}  // namespace

AnalysisPanel get_detailed_analysis(ConversationAnalysis& analysis, std::string_view panel,
                                    const AnalysisScope& scope) {
  if (panel != OVERVIEW && panel != ACTIVITY && panel != LANGUAGE) {
    throw NotFound(NotFound::Kind::panel);
  }
  AggregateCache& cache = analysis.aggregate_cache();
  // The filter identity, not the response one: no panel depends on the limit.
  const CacheKey key = cache.make_key(std::string(panel), AggregateCache::scope_filter_identity(scope));
  return *cache.get_or_compute<AnalysisPanel>(key, [&] { return compute_panel(analysis, panel, scope); });
}

}  // namespace threadmere
