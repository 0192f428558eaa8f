// What people and the archive search cost, each against the least it can:
//
//   people                  get_people end to end (the list, the contact
//                           groups, the grouping), against
//   people_floor            the conversation list it is made from: goal 1.1.
//   person_overview         the overview panel of the person with the most
//                           chats (most messages among equals), from an empty
//                           cache, against
//   person_overview_floor   the candidate query of the union of their chats
//                           alone through the bare C API: goal 1.3.
//   search_common_first_page  the first page (50) of a search for a common
//                           word from an empty cache, total included: one
//                           pass over every message's text (reported).
//   search_common_first_page_indexed  the same page from the search index
//                           the program keeps with --search-index, once read,
//                           from an empty cache;
//                           its time_goal_ms counter is 100.
//   search_index_read       reading that index: one pass over the archive
//                           (reported, with the index's messages).
//   search_common_next_page   the page after the first, the total now cached.
//   search_nothing          the first page of a search that matches nothing
//                           (a full pass), against
//   search_nothing_floor    the archive's candidate query alone: goal 1.3.
//
// The archive comes from THREADMERE_BENCH_ARCHIVE (tools/bench.sh); without
// it the program says so and runs nothing.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/analysis_panels.h"
#include "analysis/archive_search.h"
#include "analysis/conversation_analysis.h"
#include "analysis/people.h"
#include "analysis/search_index.h"
#include "bench_support.h"
#include "contracts/analysis_scope.h"
#include "service/analysis_json.h"
#include "store/archive.h"
#include "store/candidate_query.h"
#include "store/sqlite_handle.h"

namespace threadmere {
namespace {

constexpr double PEOPLE_RATIO_GOAL = 1.1;
constexpr double SCAN_RATIO_GOAL = 1.3;
constexpr double FIRST_PAGE_GOAL_MS = 100;
constexpr const char* COMMON_WORD = "the";
constexpr const char* NO_WORD = "zqxjvw";

struct Setting {
  std::filesystem::path archive;
  Person person;
  AnalysisScope person_scope;
  CandidateQuery person_query;
  CandidateQuery archive_query;
};

Setting& setting() {
  static Setting value;
  return value;
}

AnalysisScope search_scope(const char* word) {
  return AnalysisScope::from_query({{"search", std::string(word)}});
}

// The statement and nothing around it: step every row reading its twelve columns.
int64_t run_floor_query(const CandidateQuery& query) {
  Connection db = bench::open_archive(setting().archive);
  sqlite3_stmt* raw = nullptr;
  if (const int code = sqlite3_prepare_v2(db.get(), query.sql.c_str(), -1, &raw, nullptr); code != SQLITE_OK) {
    throw DatabaseError(sqlite3_errmsg(db.get()), code);
  }
  StatementHandle statement(raw);
  int index = 1;
  for (const SqlParameter& parameter : query.parameters) {
    if (std::holds_alternative<int64_t>(parameter)) {
      sqlite3_bind_int64(raw, index++, std::get<int64_t>(parameter));
    } else {
      sqlite3_bind_double(raw, index++, std::get<double>(parameter));
    }
  }
  int64_t checksum = 0;
  int code = SQLITE_OK;
  while ((code = sqlite3_step(raw)) == SQLITE_ROW) {
    for (int column = 0; column < 12; ++column) {
      switch (sqlite3_column_type(raw, column)) {
        case SQLITE_INTEGER: checksum += sqlite3_column_int64(raw, column); break;
        case SQLITE_TEXT: benchmark::DoNotOptimize(sqlite3_column_text(raw, column)); checksum += sqlite3_column_bytes(raw, column); break;
        case SQLITE_BLOB: benchmark::DoNotOptimize(sqlite3_column_blob(raw, column)); checksum += sqlite3_column_bytes(raw, column); break;
        default: break;
      }
    }
  }
  if (code != SQLITE_DONE) throw DatabaseError(sqlite3_errmsg(db.get()), code);
  return checksum;
}

void people(benchmark::State& state) {
  Archive archive(setting().archive);
  ConversationAnalysis analysis(archive, nullptr);
  bench::warm_page_cache(setting().archive);
  size_t count = 0;
  for (auto _ : state) {
    count = get_people(analysis).size();
  }
  state.counters["people"] = static_cast<double>(count);
}

void people_floor(benchmark::State& state) {
  Archive archive(setting().archive);
  bench::warm_page_cache(setting().archive);
  for (auto _ : state) benchmark::DoNotOptimize(archive.get_conversations().size());
  state.counters["ratio_goal"] = PEOPLE_RATIO_GOAL;
}

void person_overview(benchmark::State& state) {
  Archive archive(setting().archive);
  ConversationAnalysis analysis(archive, nullptr);
  bench::warm_page_cache(setting().archive);
  for (auto _ : state) {
    state.PauseTiming();
    bench::empty_aggregate_cache(analysis);
    state.ResumeTiming();
    benchmark::DoNotOptimize(panel_json(get_detailed_analysis(analysis, "overview", setting().person_scope)).size());
  }
  state.counters["chats"] = static_cast<double>(setting().person.conversation_ids.size());
}

void person_overview_floor(benchmark::State& state) {
  bench::warm_page_cache(setting().archive);
  for (auto _ : state) benchmark::DoNotOptimize(run_floor_query(setting().person_query));
  state.counters["ratio_goal"] = SCAN_RATIO_GOAL;
}

void search_first_page(benchmark::State& state, const char* word) {
  Archive archive(setting().archive);
  ConversationAnalysis analysis(archive, nullptr);
  bench::warm_page_cache(setting().archive);
  const AnalysisScope scope = search_scope(word);
  int64_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench::empty_aggregate_cache(analysis);
    state.ResumeTiming();
    total = get_archive_search_page(analysis, scope, 50, std::nullopt)["total_matching_count"].get<int64_t>();
  }
  state.counters["matches"] = static_cast<double>(total);
}

void search_common_first_page_indexed(benchmark::State& state) {
  Archive archive(setting().archive);
  ConversationAnalysis analysis(archive, nullptr);
  analysis.keep_search_index();
  bench::warm_page_cache(setting().archive);
  const AnalysisScope scope = search_scope(COMMON_WORD);
  get_archive_search_page(analysis, scope, 50, std::nullopt);  // reads the index
  int64_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench::empty_aggregate_cache(analysis);  // the index counts again
    state.ResumeTiming();
    total = get_archive_search_page(analysis, scope, 50, std::nullopt)["total_matching_count"].get<int64_t>();
  }
  state.counters["matches"] = static_cast<double>(total);
  state.counters["time_goal_ms"] = FIRST_PAGE_GOAL_MS;
}

void search_index_read(benchmark::State& state) {
  Archive archive(setting().archive);
  bench::warm_page_cache(setting().archive);
  size_t messages = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    const SearchIndex index = SearchIndex::read(archive);
    messages = index.message_count();
    bytes = index.memory_bytes();
  }
  state.counters["messages"] = static_cast<double>(messages);
  state.counters["index_mb"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}

void search_common_next_page(benchmark::State& state) {
  Archive archive(setting().archive);
  ConversationAnalysis analysis(archive, nullptr);
  bench::warm_page_cache(setting().archive);
  const AnalysisScope scope = search_scope(COMMON_WORD);
  const std::string cursor = get_archive_search_page(analysis, scope, 50, std::nullopt)["next_cursor"].get<std::string>();
  for (auto _ : state) {
    benchmark::DoNotOptimize(get_archive_search_page(analysis, scope, 50, cursor).size());
  }
}

void search_nothing_floor(benchmark::State& state) {
  bench::warm_page_cache(setting().archive);
  for (auto _ : state) benchmark::DoNotOptimize(run_floor_query(setting().archive_query));
  state.counters["ratio_goal"] = SCAN_RATIO_GOAL;
}

// The person with the most chats, most messages among equals.
bool prepare(const std::filesystem::path& archive) {
  Setting& config = setting();
  config.archive = archive;
  Archive source(archive);
  ConversationAnalysis analysis(source, nullptr);
  const std::vector<Person> everyone = get_people(analysis);
  const Person* chosen = nullptr;
  size_t split = 0;
  for (const Person& person : everyone) {
    if (person.conversation_ids.size() > 1) ++split;
    if (!chosen || person.conversation_ids.size() > chosen->conversation_ids.size() ||
        (person.conversation_ids.size() == chosen->conversation_ids.size() &&
         person.message_count > chosen->message_count)) {
      chosen = &person;
    }
  }
  if (!chosen) {
    std::fprintf(stderr, "people_bench: %s has no one-to-one chats\n", archive.c_str());
    return false;
  }
  config.person = *chosen;
  config.person_scope = bench::conversation_scope(chosen->person_id).over_conversations(chosen->conversation_ids);
  Connection db = bench::open_archive(archive);
  config.person_query = build_candidate_query(db.get(), config.person_scope, std::nullopt, false, std::nullopt);
  config.archive_query = build_candidate_query(db.get(), AnalysisScope(), std::nullopt, false, std::nullopt);
  std::fprintf(stderr, "people_bench: %s: %zu people, %zu of them with several chats; person %lld: %zu chats, %lld messages\n",
               archive.c_str(), everyone.size(), split, static_cast<long long>(chosen->person_id),
               chosen->conversation_ids.size(), static_cast<long long>(chosen->message_count));
  return true;
}

}  // namespace
}  // namespace threadmere

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::optional<std::filesystem::path> archive = threadmere::bench::measured_archive("people_bench");
  if (!archive) return 0;
  try {
    if (!threadmere::prepare(*archive)) return 1;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "people_bench: cannot read %s: %s\n", archive->c_str(), failure.what());
    return 1;
  }
  using namespace threadmere;
  bench::timed(benchmark::RegisterBenchmark("people", people));
  bench::timed(benchmark::RegisterBenchmark("people_floor", people_floor));
  bench::timed(benchmark::RegisterBenchmark("person_overview", person_overview));
  bench::timed(benchmark::RegisterBenchmark("person_overview_floor", person_overview_floor));
  bench::timed(benchmark::RegisterBenchmark("search_common_first_page", search_first_page, COMMON_WORD));
  bench::timed(
      benchmark::RegisterBenchmark("search_common_first_page_indexed", search_common_first_page_indexed));
  bench::timed(benchmark::RegisterBenchmark("search_index_read", search_index_read));
  bench::timed(benchmark::RegisterBenchmark("search_common_next_page", search_common_next_page));
  bench::timed(benchmark::RegisterBenchmark("search_nothing", search_first_page, NO_WORD));
  bench::timed(benchmark::RegisterBenchmark("search_nothing_floor", search_nothing_floor));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
