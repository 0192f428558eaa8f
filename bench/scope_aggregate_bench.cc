// How much the scope aggregate costs beyond SQLite's own work, and how much
// memory it takes. The aggregate is one pass of the canonical scan, so its
// floor is that scan's candidate query alone through the bare C API: open
// read-only, prepare, bind, step every row reading its twelve columns, close.
// The floor's SQL and parameters come from build_candidate_query itself, so
// the two always run the same statement.
//
//   AggregateScope/archive              the whole archive
//   AggregateScope/large_conversation   the chat that holds the most messages
//
// each with its NAME_floor. tools/bench.sh prints NAME / NAME_floor against
// the goal the floor reports as its ratio_goal counter.
//
// The archive comes from THREADMERE_BENCH_ARCHIVE; without it the program
// says so and runs nothing. THREADMERE_BENCH_SMALL_ARCHIVE, when set, adds the
// same four benchmarks on a smaller archive, prefixed "small_": the aggregate
// holds per-day rows and a bounded sample, so its peak_rss_mb (the peak
// resident set of each run alone, on Linux) should barely differ between the
// two sizes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/scope_aggregate.h"
#include "bench_support.h"
#include "store/candidate_query.h"
#include "store/archive.h"
#include "store/message_scan.h"
#include "store/sqlite_handle.h"

namespace threadmere {
namespace {

constexpr double RATIO_GOAL = 1.3;

// The candidate query's result columns, in the order the floor reads them.
constexpr std::string_view CANDIDATE_COLUMNS[] = {
    "message_id", "text",      "attributed_body", "raw_date",
    "is_from_me", "handle_id", "has_attachments", "associated_message_type",
    "item_type",  "service",   "cache_roomnames", "conversation_id"};

// One scope on one archive, with the statement its scan runs.
struct Subject {
  std::string name;
  std::filesystem::path archive;
  AnalysisScope scope;
  CandidateQuery query;
};

struct FloorTotals {
  int64_t rows = 0;
  int64_t checksum = 0;
};

void bind_parameters(sqlite3* db, sqlite3_stmt* statement, const std::vector<SqlParameter>& parameters) {
  int index = 1;
  for (const SqlParameter& parameter : parameters) {
    const int code = std::holds_alternative<int64_t>(parameter)
                         ? sqlite3_bind_int64(statement, index, std::get<int64_t>(parameter))
                         : sqlite3_bind_double(statement, index, std::get<double>(parameter));
    if (code != SQLITE_OK) throw DatabaseError(sqlite3_errmsg(db), code);
    ++index;
  }
}

// The scan's statement and nothing around it: no UTF-8 check, no cleaning,
// no decoding of bodies, no dates, no aggregate.
FloorTotals run_floor_query(const Subject& subject) {
  Connection db = bench::open_archive(subject.archive);
  sqlite3_stmt* raw = nullptr;
  if (const int code = sqlite3_prepare_v2(db.get(), subject.query.sql.c_str(), -1, &raw, nullptr); code != SQLITE_OK) {
    throw DatabaseError(sqlite3_errmsg(db.get()), code);
  }
  StatementHandle statement(raw);
  bind_parameters(db.get(), raw, subject.query.parameters);
  FloorTotals totals;
  int code = SQLITE_OK;
  while ((code = sqlite3_step(raw)) == SQLITE_ROW) {
    const int64_t message_id = sqlite3_column_int64(raw, 0);
    const unsigned char* text = sqlite3_column_text(raw, 1);
    const int text_bytes = sqlite3_column_bytes(raw, 1);
    const void* body = sqlite3_column_blob(raw, 2);
    const int body_bytes = sqlite3_column_bytes(raw, 2);
    const int64_t raw_date = sqlite3_column_int64(raw, 3);
    const int64_t is_from_me = sqlite3_column_int64(raw, 4);
    const int64_t handle_id = sqlite3_column_int64(raw, 5);
    const int64_t has_attachments = sqlite3_column_int64(raw, 6);
    const int64_t reaction = sqlite3_column_int64(raw, 7);
    const int64_t item_type = sqlite3_column_int64(raw, 8);
    const unsigned char* service = sqlite3_column_text(raw, 9);
    const int service_bytes = sqlite3_column_bytes(raw, 9);
    const unsigned char* room = sqlite3_column_text(raw, 10);
    const int room_bytes = sqlite3_column_bytes(raw, 10);
    const int64_t conversation_id = sqlite3_column_int64(raw, 11);
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(body);
    benchmark::DoNotOptimize(service);
    benchmark::DoNotOptimize(room);
    totals.rows += 1;
    totals.checksum += message_id ^ raw_date ^ is_from_me ^ handle_id ^ has_attachments ^ reaction ^ item_type ^
                       conversation_id ^ text_bytes ^ body_bytes ^ service_bytes ^ room_bytes;
  }
  if (code != SQLITE_DONE) throw DatabaseError(sqlite3_errmsg(db.get()), code);
  return totals;
}

void aggregate_pass(benchmark::State& state, const Subject& subject) {
  Archive archive(subject.archive);
  // Once per run, not per iteration: an iteration reads the pages the one
  // before it read, so only the first could find them gone.
  bench::warm_page_cache(subject.archive);
  bench::reset_peak_rss();
  int64_t messages = 0;
  int64_t days = 0;
  for (auto _ : state) {
    const ScopeAggregate aggregate = aggregate_scope(archive, subject.scope);
    messages = aggregate.total;
    days = aggregate.active_days;
    benchmark::DoNotOptimize(aggregate.total);
  }
  state.counters["messages"] = static_cast<double>(messages);
  state.counters["days"] = static_cast<double>(days);
  state.counters["peak_rss_mb"] = bench::peak_rss_mb();
}

void aggregate_pass_floor(benchmark::State& state, const Subject& subject) {
  bench::warm_page_cache(subject.archive);
  bench::reset_peak_rss();
  FloorTotals totals;
  for (auto _ : state) {
    totals = run_floor_query(subject);
    benchmark::DoNotOptimize(totals.checksum);
  }
  state.counters["rows"] = static_cast<double>(totals.rows);
  state.counters["peak_rss_mb"] = bench::peak_rss_mb();
  state.counters["ratio_goal"] = RATIO_GOAL;
}

// The chat that holds the most messages; the lowest id among equals.
int64_t largest_conversation(sqlite3* db) {
  constexpr const char* QUERY =
      "SELECT chat_id FROM chat_message_join GROUP BY chat_id ORDER BY COUNT(*) DESC, chat_id LIMIT 1";
  sqlite3_stmt* raw = nullptr;
  if (const int code = sqlite3_prepare_v2(db, QUERY, -1, &raw, nullptr); code != SQLITE_OK) {
    throw DatabaseError(sqlite3_errmsg(db), code);
  }
  StatementHandle statement(raw);
  if (sqlite3_step(raw) != SQLITE_ROW) throw DatabaseError("the archive holds no chat messages");
  return sqlite3_column_int64(raw, 0);
}

// The statement the aggregate's scan runs for this scope: whole-archive
// scans ask for each message's conversation, a conversation's scan does not.
CandidateQuery candidate_query(sqlite3* db, const AnalysisScope& scope) {
  return build_candidate_query(db, scope, std::nullopt, /*include_conversation=*/!scope.conversation_id(),
                               std::nullopt);
}

// A floor that reads its columns by position must find them in that order.
void check_columns(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (const int code = sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr); code != SQLITE_OK) {
    throw DatabaseError(sqlite3_errmsg(db), code);
  }
  StatementHandle statement(raw);
  const int count = sqlite3_column_count(raw);
  bool same = count == static_cast<int>(std::size(CANDIDATE_COLUMNS));
  for (int index = 0; same && index < count; ++index) {
    same = CANDIDATE_COLUMNS[index] == sqlite3_column_name(raw, index);
  }
  if (!same) throw DatabaseError("the candidate query's columns are not the twelve the floor reads");
}

// Both scopes of one archive. Runs each once, which checks that the floor
// steps at least the rows the aggregate counts, and reports the sizes.
std::vector<Subject> subjects_of(const std::filesystem::path& archive, std::string_view prefix) {
  std::vector<Subject> subjects;
  {
    Connection db = bench::open_archive(archive);
    const int64_t conversation = largest_conversation(db.get());
    const AnalysisScope whole;
    const AnalysisScope one_chat(conversation, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                 std::string(CONTENT_SCOPE_ALL), DEFAULT_ANALYSIS_LIMIT);
    subjects.push_back({std::string(prefix) + "archive", archive, whole, candidate_query(db.get(), whole)});
    subjects.push_back(
        {std::string(prefix) + "large_conversation", archive, one_chat, candidate_query(db.get(), one_chat)});
    for (const Subject& subject : subjects) check_columns(db.get(), subject.query.sql);
  }
  Archive source(archive);
  for (const Subject& subject : subjects) {
    const FloorTotals floor = run_floor_query(subject);
    const ScopeAggregate aggregate = aggregate_scope(source, subject.scope);
    if (aggregate.total == 0 || aggregate.total > floor.rows) {
      throw DatabaseError("the floor steps " + std::to_string(floor.rows) + " rows but the aggregate counts " +
                          std::to_string(aggregate.total) + " messages");
    }
    std::fprintf(stderr, "scope_aggregate_bench: %s on %s: %lld rows, %lld messages, %lld days\n", subject.name.c_str(),
                 archive.c_str(), static_cast<long long>(floor.rows), static_cast<long long>(aggregate.total),
                 static_cast<long long>(aggregate.active_days));
  }
  return subjects;
}

void register_subject(const Subject& subject) {
  const std::string name = "AggregateScope/" + subject.name;
  bench::timed(benchmark::RegisterBenchmark(name.c_str(), aggregate_pass, subject));
  bench::timed(benchmark::RegisterBenchmark((name + "_floor").c_str(), aggregate_pass_floor, subject));
}

}  // namespace
}  // namespace threadmere

int main(int argc, char** argv) {
  using namespace threadmere;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::optional<std::filesystem::path> archive = bench::measured_archive("scope_aggregate_bench");
  if (!archive) return 0;
  const std::optional<std::filesystem::path> small_archive =
      bench::archive_from_environment(bench::SMALL_ARCHIVE_VARIABLE);
  if (!small_archive && std::getenv(bench::SMALL_ARCHIVE_VARIABLE) != nullptr) {
    std::fprintf(stderr, "scope_aggregate_bench: %s names no archive file; measuring one size only\n",
                 bench::SMALL_ARCHIVE_VARIABLE);
  }
  std::vector<Subject> subjects;
  try {
    subjects = subjects_of(*archive, "");
    if (small_archive) {
      for (Subject& subject : subjects_of(*small_archive, "small_")) subjects.push_back(std::move(subject));
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "scope_aggregate_bench: cannot measure: %s\n", failure.what());
    return 1;
  }
  for (const Subject& subject : subjects) register_subject(subject);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
