// How much the conversation list costs beyond SQLite's own work. Two runs on
// the same archive: get_conversations() end to end, and get_conversations_floor,
// the list's aggregate query alone through the bare C API (open read-only,
// prepare, step every row reading its five columns, close). The aggregate
// dominates, so the first should stay within 1.2 times the second;
// tools/bench.sh prints that ratio from the JSON output, comparing the
// fastest of the repetitions (the "min" statistic) as well as the medians.
//
// The archive comes from THREADMERE_BENCH_ARCHIVE; without it the program
// says so and runs nothing. Each run reports peak_rss_mb, the process's peak
// resident set (getrusage) over that run alone: on Linux the high-water mark
// is reset before each run, elsewhere it is the peak since start.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "bench_support.h"
#include "store/archive.h"
#include "store/schema_probe.h"
#include "store/sqlite_handle.h"

namespace threadmere {
namespace {



struct Setting {
  std::filesystem::path archive;
  std::string query;
};

Setting& setting() {
  static Setting value;
  return value;
}

struct FloorTotals {
  int64_t chats = 0;
  int64_t messages = 0;
  int64_t checksum = 0;
};

// The list's aggregate alone: no probe, no participants, no records.
FloorTotals run_floor_query(const Setting& config) {
  Connection db = bench::open_archive(config.archive);
  sqlite3_stmt* raw = nullptr;
  if (const int code = sqlite3_prepare_v2(db.get(), config.query.c_str(), -1, &raw, nullptr); code != SQLITE_OK) {
    throw DatabaseError(sqlite3_errmsg(db.get()), code);
  }
  StatementHandle statement(raw);
  FloorTotals totals;
  int code = SQLITE_OK;
  while ((code = sqlite3_step(raw)) == SQLITE_ROW) {
    const int64_t id = sqlite3_column_int64(raw, 0);
    const unsigned char* name = sqlite3_column_text(raw, 1);
    const int name_bytes = sqlite3_column_bytes(raw, 1);
    const int64_t style = sqlite3_column_type(raw, 2) == SQLITE_NULL ? -1 : sqlite3_column_int64(raw, 2);
    const int64_t count = sqlite3_column_int64(raw, 3);
    int64_t latest = 0;
    switch (sqlite3_column_type(raw, 4)) {
      case SQLITE_INTEGER:
        latest = sqlite3_column_int64(raw, 4);
        break;
      case SQLITE_FLOAT:
        latest = static_cast<int64_t>(sqlite3_column_double(raw, 4));
        break;
      default:
        break;
    }
    benchmark::DoNotOptimize(name);
    totals.chats += 1;
    totals.messages += count;
    totals.checksum += id ^ style ^ latest ^ name_bytes;
  }
  if (code != SQLITE_DONE) throw DatabaseError(sqlite3_errmsg(db.get()), code);
  return totals;
}

void get_conversations(benchmark::State& state) {
  Archive source(setting().archive);
  bench::reset_peak_rss();
  size_t chats = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench::warm_page_cache(setting().archive);
    state.ResumeTiming();
    auto records = source.get_conversations();
    chats = records.size();
    benchmark::DoNotOptimize(records.data());
  }
  state.counters["chats"] = static_cast<double>(chats);
  state.counters["peak_rss_mb"] = bench::peak_rss_mb();
}

void get_conversations_floor(benchmark::State& state) {
  bench::reset_peak_rss();
  FloorTotals totals;
  for (auto _ : state) {
    state.PauseTiming();
    bench::warm_page_cache(setting().archive);
    state.ResumeTiming();
    totals = run_floor_query(setting());
    benchmark::DoNotOptimize(totals.checksum);
  }
  state.counters["chats"] = static_cast<double>(totals.chats);
  state.counters["peak_rss_mb"] = bench::peak_rss_mb();
}

// Builds the floor's query from the archive's own schema and checks that it
// lists what get_conversations lists; this also warms the page cache, so the
// first measured run does not pay for reading the file from disk.
bool prepare(const std::filesystem::path& archive) {
  Setting& config = setting();
  config.archive = archive;
  {
    Connection db = bench::open_archive(config.archive);
    config.query = conversation_list_statement(probe_schema(db.get()));
  }
  const FloorTotals floor = run_floor_query(config);
  Archive source(config.archive);
  const auto records = source.get_conversations();
  int64_t messages = 0;
  for (const auto& record : records) messages += record.message_count;
  if (floor.chats != static_cast<int64_t>(records.size()) || floor.messages != messages) {
    std::fprintf(stderr,
                 "conversation_list_bench: the floor query lists %lld chats / %lld messages but get_conversations "
                 "lists %zu / %lld; the floor no longer reads as the store does\n",
                 static_cast<long long>(floor.chats), static_cast<long long>(floor.messages), records.size(),
                 static_cast<long long>(messages));
    return false;
  }
  std::fprintf(stderr, "conversation_list_bench: %s: %zu chats, %lld candidate messages\n", archive.c_str(),
               records.size(),
               static_cast<long long>(messages));
  return true;
}

}  // namespace
}  // namespace threadmere

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::optional<std::filesystem::path> archive = threadmere::bench::measured_archive("conversation_list_bench");
  if (!archive) return 0;
  try {
    if (!threadmere::prepare(*archive)) return 1;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "conversation_list_bench: cannot read %s: %s\n", archive->c_str(), failure.what());
    return 1;
  }
  threadmere::bench::timed(benchmark::RegisterBenchmark("get_conversations", threadmere::get_conversations));
  threadmere::bench::timed(
      benchmark::RegisterBenchmark("get_conversations_floor", threadmere::get_conversations_floor));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
