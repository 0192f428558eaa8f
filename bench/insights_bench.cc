// What the insights cost beside the aggregate pass they stand next to, end to
// end as the page asks for them: the real server on a loopback port, its
// cache emptied before each timed request.
//
//   InsightsRoute/archive                   GET /api/insights: one pass over every message
//   InsightsRoute/archive_floor             GET /api/all-activity: the archive aggregate's pass
//   InsightsRoute/large_conversation        GET .../insights of the chat with the most messages
//   InsightsRoute/large_conversation_floor  GET .../activity of that chat: its scope aggregate
//   InsightsRoute/archive_cached            GET /api/insights again, answered from the cache
//
// tools/bench.sh prints each NAME / NAME_floor against the goal the floor
// reports (1.3: the insights may cost at most 1.3 times the aggregate).
//
// A real Messages database is in WAL mode. When the archive named by
// THREADMERE_BENCH_ARCHIVE is not, the program measures a WAL-mode copy of it
// in a temporary folder, removed at the end; without an archive it says so
// and runs nothing. Times are the whole process's (server and client).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bench_support.h"
#include "loopback_server.h"

namespace threadmere {
namespace {

constexpr double RATIO_GOAL = 1.3;

struct Subject {
  std::filesystem::path archive;
  int64_t conversation = 0;
};

// Each timed request finds the cache empty unless cached is asked for.
void route(benchmark::State& state, const Subject& subject, std::string target, bool cached, bool floor) {
  bench::time_route(state, subject.archive, target, cached);
  if (floor) state.counters["ratio_goal"] = RATIO_GOAL;
}

void register_route(const char* name, const Subject& subject, std::string target, bool cached = false,
                    bool floor = false) {
  bench::timed_across_threads(benchmark::RegisterBenchmark(name, route, subject, std::move(target), cached, floor));
}

}  // namespace
}  // namespace threadmere

int main(int argc, char** argv) {
  using namespace threadmere;
  return bench::run_on_wal_archive(argc, argv, "insights_bench", [](const std::filesystem::path& archive) {
    const Subject subject{archive, bench::largest_conversation(archive)};
    const std::string conversation = "/api/conversations/" + std::to_string(subject.conversation);
    register_route("InsightsRoute/archive", subject, "/api/insights");
    register_route("InsightsRoute/archive_floor", subject, "/api/all-activity", false, true);
    register_route("InsightsRoute/large_conversation", subject, conversation + "/insights");
    register_route("InsightsRoute/large_conversation_floor", subject, conversation + "/activity", false, true);
    register_route("InsightsRoute/archive_cached", subject, "/api/insights", true);
  });
}
