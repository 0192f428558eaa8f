// The older API's two whole-archive reads end to end, over loopback as in
// routes_bench, set against the scope aggregate of the whole archive:
//
//   LegacyRoute/messages_unbounded   GET /api/messages with a limit past 64
//                                    bits, which the route takes as no bound:
//                                    every message as one JSON body
//   LegacyRoute/contacts             GET /api/contacts: the contact directory
//
// each with its NAME_floor, the scope aggregate of the whole archive, one
// pass of the canonical scan. The message list should take at most twice its
// floor (ratio_goal 2); the directory is reported without a verdict
// (ratio_goal 0). peak_rss_mb covers server and client together; the client
// keeps only the body's last bytes.
//
// The archive comes from THREADMERE_BENCH_ARCHIVE; without it the program
// says so and runs nothing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "analysis/scope_aggregate.h"
#include "bench_support.h"
#include "loopback_server.h"
#include "service/legacy_routes.h"
#include "store/archive.h"

namespace threadmere {
namespace {

constexpr double LIST_RATIO_GOAL = 2.0;
constexpr double REPORT_ONLY = 0.0;  // ratio_goal: print the ratio, judge nothing
// One past the largest 64-bit integer: qint clamps it, and the route reads every row.
constexpr const char* NO_BOUND = "9223372036854775808";

// The number after the body's last "count": (the messages route ends with it).
int64_t trailing_count(const std::string& tail) {
  const size_t at = tail.rfind("\"count\":");
  if (at == std::string::npos) return -1;
  return std::stoll(tail.substr(at + 8));
}

void legacy_route(benchmark::State& state, const std::filesystem::path& archive, const std::string& target) {
  bench::LoopbackServer server(archive, [](HttpApp& app) { register_legacy_routes(app); });
  httplib::Client client = server.client();
  bench::warm_page_cache(archive);
  bench::reset_peak_rss();
  bench::StreamedBody body;
  for (auto _ : state) {
    body = bench::stream_get(client, target);
    if (body.status != 200) {
      state.SkipWithError("the route did not answer 200");
      return;
    }
  }
  state.counters["body_mb"] = static_cast<double>(body.bytes) / (1024.0 * 1024.0);
  if (const int64_t count = trailing_count(body.tail); count >= 0) state.counters["rows"] = static_cast<double>(count);
  state.counters["peak_rss_mb"] = bench::peak_rss_mb();
}

void archive_aggregate_floor(benchmark::State& state, const std::filesystem::path& archive, double ratio_goal) {
  Archive source(archive);
  bench::warm_page_cache(archive);
  bench::reset_peak_rss();
  int64_t messages = 0;
  for (auto _ : state) {
    const ScopeAggregate aggregate = aggregate_scope(source, AnalysisScope());
    messages = aggregate.total;
    benchmark::DoNotOptimize(messages);
  }
  state.counters["messages"] = static_cast<double>(messages);
  state.counters["ratio_goal"] = ratio_goal;
  state.counters["peak_rss_mb"] = bench::peak_rss_mb();
}

void add_pair(const std::string& name, const std::filesystem::path& archive, const std::string& target,
              double ratio_goal) {
  // The server's thread does the work: the process's CPU time, rates per wall-clock second.
  bench::timed_across_threads(benchmark::RegisterBenchmark(name.c_str(), legacy_route, archive, target));
  bench::timed(benchmark::RegisterBenchmark((name + "_floor").c_str(), archive_aggregate_floor, archive, ratio_goal));
}

}  // namespace
}  // namespace threadmere

int main(int argc, char** argv) {
  using namespace threadmere;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::optional<std::filesystem::path> archive = bench::measured_archive("legacy_routes_bench");
  if (!archive) return 0;
  add_pair("LegacyRoute/messages_unbounded", *archive, std::string("/api/messages?limit=") + NO_BOUND, LIST_RATIO_GOAL);
  add_pair("LegacyRoute/contacts", *archive, "/api/contacts", REPORT_ONLY);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
