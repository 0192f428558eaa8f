// What the conversation analyses cost on a real-sized archive:
//
//   Vader/archive_texts                  scoring alone, over texts taken from
//                                        the archive (items_per_second: texts/s)
//   LanguagePanel/large_conversation     get_detailed_analysis("language") of
//                                        the chat that holds the most messages
//   LanguagePass/archive                 the same pass over the whole archive
//   MessagePage/large_conversation_first the first page of that chat
//   MessagePage/large_conversation_deep  one page 200 pages down its cursors
//   MessagePage/large_conversation_last  its last page
//   ExportRows/large_conversation        every transcript row of that chat
//                                        (items_per_second: rows/s)
//
// The language panel scores every text of its scope in a pass of its own, so
// its floor is the scope aggregate of the same scope, a pass that scores
// nothing: LanguagePanel/large_conversation_floor and
// LanguagePass/archive_floor, with the goal 2.0 in their ratio_goal counter
// for tools/bench.sh. Every panel run starts from an empty analysis cache, or
// all but the first would be answered from it.
//
// The panel serves conversations only; the page has no language panel of the
// whole archive. LanguagePass/archive runs the panel's own parts (the same
// scan, tone tally and word counter) over the default scope to show what
// scoring a million texts costs.
//
// Pages: cursors are followed from the first page once, before timing; a
// timed page of 50 then resumes where page 200 starts. Its matching count
// comes from the cache, as it does for every page after the first.
//
// The archive comes from THREADMERE_BENCH_ARCHIVE; without it the program
// says so and runs nothing. THREADMERE_BENCH_SMALL_ARCHIVE, when set, adds
// ExportRows/small_large_conversation: rows are streamed, so its peak_rss_mb
// should match the large archive's although the chat is four times smaller.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/analysis_panels.h"
#include "analysis/analysis_records.h"
#include "analysis/conversation_analysis.h"
#include "analysis/message_pages.h"
#include "analysis/scope_aggregate.h"
#include "analysis/word_counting.h"
#include "bench_support.h"
#include "sentiment/sentiment_analyzer.h"
#include "service/analysis_json.h"
#include "store/archive.h"
#include "store/message_scan.h"
#include "text/text_rules.h"

namespace threadmere {
namespace {

constexpr double LANGUAGE_RATIO_GOAL = 2.0;
constexpr size_t SCORED_TEXTS = 50000;
constexpr int64_t PAGE_SIZE = 50;
constexpr int DEEP_PAGE = 200;

struct Measured {  // an archive measured, and its largest conversation
  std::string prefix;  // "" or "small_"
  std::filesystem::path path;
  AnalysisScope conversation;  // the chat that holds the most messages
};

void report_peak(benchmark::State& state) { state.counters["peak_rss_mb"] = bench::peak_rss_mb(); }

// --- Scoring ---------------------------------------------------------------

// The newest non-empty texts of the archive, cut as the tone rule cuts them.
std::vector<std::string> archive_texts(const std::filesystem::path& archive, size_t count) {
  Archive source(archive);
  std::vector<std::string> texts;
  MessageScan scan = source.scan_messages(AnalysisScope());
  while (texts.size() < count) {
    std::optional<CanonicalMessage> message = scan.next();
    if (!message) break;
    if (message->text.empty()) continue;
    texts.emplace_back(text::first_code_points(message->text, TONE_TEXT_LIMIT));
  }
  return texts;
}

void score_archive_texts(benchmark::State& state, const std::vector<std::string>* texts) {
  const SentimentAnalyzer analyzer;
  analyzer.polarity_scores("warm up");  // the one-time lexicon parse is not measured
  int64_t bytes = 0;
  for (const std::string& text : *texts) bytes += static_cast<int64_t>(text.size());
  for (auto _ : state) {
    for (const std::string& text : *texts) benchmark::DoNotOptimize(analyzer.polarity_scores(text).compound);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts->size()));
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["texts"] = static_cast<double>(texts->size());
}

// --- Language panel and its floor -------------------------------------------

void language_panel(benchmark::State& state, const Measured& archive) {
  Archive source(archive.path);
  ConversationAnalysis analysis(source);
  bench::warm_page_cache(archive.path);
  bench::reset_peak_rss();
  int64_t texts = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench::empty_aggregate_cache(analysis);
    state.ResumeTiming();
    const JsonValue panel = panel_json(get_detailed_analysis(analysis, "language", archive.conversation));
    texts = panel["analyzed_text_count"].get<int64_t>();
    benchmark::DoNotOptimize(texts);
  }
  state.counters["texts"] = static_cast<double>(texts);
  report_peak(state);
}

// The panel's pass with the panel's parts, over a scope the panel does not serve.
void language_pass(benchmark::State& state, const Measured& archive) {
  Archive source(archive.path);
  const SentimentAnalyzer scorer;
  bench::warm_page_cache(archive.path);
  bench::reset_peak_rss();
  int64_t texts = 0;
  for (auto _ : state) {
    WordCounter words;
    ToneTally tone(&scorer);
    texts = 0;
    MessageScan scan = source.scan_messages(AnalysisScope());
    while (std::optional<CanonicalMessage> message = scan.next()) {
      tone.consider(message->text);
      if (message->text.empty()) continue;
      ++texts;
      count_language_words(message->text, words);
    }
    JsonValue record = tone_json(tone.counts());
    benchmark::DoNotOptimize(words.most_common(LANGUAGE_TOP_WORDS));
    benchmark::DoNotOptimize(record);
  }
  state.counters["texts"] = static_cast<double>(texts);
  report_peak(state);
}

void scope_aggregate_floor(benchmark::State& state, const Measured& archive, AnalysisScope scope) {
  Archive source(archive.path);
  bench::warm_page_cache(archive.path);
  bench::reset_peak_rss();
  int64_t messages = 0;
  for (auto _ : state) {
    const ScopeAggregate aggregate = aggregate_scope(source, scope);
    messages = aggregate.total;
    benchmark::DoNotOptimize(messages);
  }
  state.counters["messages"] = static_cast<double>(messages);
  state.counters["ratio_goal"] = LANGUAGE_RATIO_GOAL;
  report_peak(state);
}

// --- Message pages ------------------------------------------------------------

// The cursor that leads to page `page` of PAGE_SIZE messages (1 is the first
// page, which has none). A cursor holds only the position of the message
// before it, so the walk takes the largest pages the API allows.
std::optional<std::string> cursor_of_page(Archive& source, const AnalysisScope& scope, int page) {
  constexpr int64_t LARGEST_PAGE = 250;
  ConversationAnalysis analysis(source);
  std::optional<std::string> cursor;
  for (int64_t before = (page - 1) * PAGE_SIZE; before > 0;) {
    const int64_t size = std::min(before, LARGEST_PAGE);
    const JsonValue record = get_scoped_message_page(analysis, scope, size, cursor);
    if (record["next_cursor"].is_null()) throw std::runtime_error("the conversation has fewer pages than asked for");
    cursor = record["next_cursor"].get<std::string>();
    before -= size;
  }
  return cursor;
}

// A page of the conversation: its number, the cursor cursor_of_page gave
// for it, and how many messages it shows.
struct PageAt {
  int page = 1;
  std::optional<std::string> cursor;
  size_t shown = PAGE_SIZE;
};

// The last page of the scope, which shows what is left after the full ones.
PageAt last_page(Archive& source, const AnalysisScope& scope) {
  ConversationAnalysis analysis(source);
  const int64_t total = analysis.count_matching_messages(scope);
  if (total == 0) throw std::runtime_error("the conversation is empty");
  const int page = static_cast<int>((total + PAGE_SIZE - 1) / PAGE_SIZE);
  return {page, cursor_of_page(source, scope, page), static_cast<size_t>(total - (page - 1) * PAGE_SIZE)};
}

void message_page(benchmark::State& state, const Measured& archive, const PageAt& at) {
  const std::optional<std::string>& cursor = at.cursor;
  Archive source(archive.path);
  ConversationAnalysis analysis(source);
  bench::warm_page_cache(archive.path);
  get_scoped_message_page(analysis, archive.conversation, PAGE_SIZE, cursor);  // counts once
  bench::reset_peak_rss();
  size_t shown = 0;
  for (auto _ : state) {
    const JsonValue record = get_scoped_message_page(analysis, archive.conversation, PAGE_SIZE, cursor);
    shown = record["messages"].size();
    benchmark::DoNotOptimize(shown);
  }
  if (shown != at.shown) state.SkipWithError("the page does not show the messages it should");
  state.counters["page"] = at.page;
  report_peak(state);
}

// --- Transcript rows ------------------------------------------------------------

void export_rows(benchmark::State& state, const Measured& archive) {
  Archive source(archive.path);
  ConversationAnalysis analysis(source);
  bench::warm_page_cache(archive.path);
  bench::reset_peak_rss();
  int64_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    MessageScan scan = iter_scoped_export_rows(source, archive.conversation);
    while (std::optional<CanonicalMessage> message = scan.next()) {
      benchmark::DoNotOptimize(message->text.data());
      ++rows;
    }
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["rows"] = static_cast<double>(rows);
  report_peak(state);
}

// ---------------------------------------------------------------------------------

Measured archive_of(const std::filesystem::path& path, std::string prefix) {
  const int64_t conversation = bench::largest_conversation(path);
  std::fprintf(stderr, "analysis_bench: %s: largest conversation %lld\n", path.c_str(),
               static_cast<long long>(conversation));
  return {std::move(prefix), path, bench::conversation_scope(conversation)};
}

template <typename... Arguments>
void add(const std::string& name, Arguments&&... arguments) {
  bench::timed(benchmark::RegisterBenchmark(name.c_str(), std::forward<Arguments>(arguments)...));
}

}  // namespace
}  // namespace threadmere

int main(int argc, char** argv) {
  using namespace threadmere;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::optional<std::filesystem::path> path = bench::measured_archive("analysis_bench");
  if (!path) return 0;
  const std::optional<std::filesystem::path> small_path =
      bench::archive_from_environment(bench::SMALL_ARCHIVE_VARIABLE);
  std::optional<Measured> archive;
  std::optional<Measured> small_archive;
  std::vector<std::string> texts;
  std::optional<std::string> deep_cursor;
  PageAt last;
  try {
    archive = archive_of(*path, "");
    if (small_path) small_archive = archive_of(*small_path, "small_");
    texts = archive_texts(*path, SCORED_TEXTS);
    if (texts.empty()) throw std::runtime_error("the archive holds no text");
    Archive source(*path);
    deep_cursor = cursor_of_page(source, archive->conversation, DEEP_PAGE);
    last = last_page(source, archive->conversation);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "analysis_bench: cannot measure: %s\n", failure.what());
    return 1;
  }
  add("Vader/archive_texts", score_archive_texts, &texts);
  add("LanguagePanel/large_conversation", language_panel, *archive);
  add("LanguagePanel/large_conversation_floor", scope_aggregate_floor, *archive, archive->conversation);
  add("LanguagePass/archive", language_pass, *archive);
  add("LanguagePass/archive_floor", scope_aggregate_floor, *archive, AnalysisScope());
  add("MessagePage/large_conversation_first", message_page, *archive, PageAt{});
  add("MessagePage/large_conversation_deep", message_page, *archive, PageAt{DEEP_PAGE, deep_cursor});
  add("MessagePage/large_conversation_last", message_page, *archive, last);
  for (const std::optional<Measured>& each : {archive, small_archive}) {
    if (each) add("ExportRows/" + each->prefix + "large_conversation", export_rows, *each);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
