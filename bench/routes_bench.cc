// The current API end to end: the real server on a loopback port, a
// cpp-httplib client in the same process.
//
//   ExportRoute/large_conversation   GET .../export of the chat that holds the
//                                    most messages, streamed and counted row
//                                    by row (items_per_second: rows/s)
//   QuickTake/large_conversation_warm  GET .../summary answered from the cache
//   QuickTake/large_conversation_cold  the same with the cache emptied before
//                                      each request: one aggregate pass
//
// The server works on a thread of its own: CPU times are the whole
// process's (server and client), rates are per wall-clock second, and
// peak_rss_mb covers both as well. The transcript is streamed, so the
// export's peak should stay near the server's resting size whatever the
// chat's length.
//
// The archive comes from THREADMERE_BENCH_ARCHIVE; without it the program
// says so and runs nothing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "analysis/message_pages.h"
#include "bench_support.h"
#include "loopback_server.h"
#include "store/imessage_extractor.h"

namespace threadmere {
namespace {


struct Subject {
  std::filesystem::path archive;
  int64_t conversation = 0;
  int64_t rows = 0;  // the chat's transcript rows, counted through the store
};

std::string conversation_path(const Subject& subject, std::string_view tail) {
  return "/api/conversations/" + std::to_string(subject.conversation) + "/" + std::string(tail);
}

void export_route(benchmark::State& state, const Subject& subject) {
  bench::LoopbackServer server(subject.archive);
  httplib::Client client = server.client();
  bench::warm_page_cache(subject.archive);
  bench::reset_peak_rss();
  int64_t rows = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    const bench::StreamedBody body = bench::stream_get(client, conversation_path(subject, "export"));
    if (body.status != 200) {
      state.SkipWithError("the export route did not answer 200");
      return;
    }
    rows = body.lines - 1;  // the header line
    bytes = body.bytes;
  }
  if (rows != subject.rows) state.SkipWithError("the export streamed another number of rows than the store holds");
  state.SetItemsProcessed(state.iterations() * rows);
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["peak_rss_mb"] = bench::peak_rss_mb();
}

void quick_take(benchmark::State& state, const Subject& subject, bool cold) {
  bench::LoopbackServer server(subject.archive);
  httplib::Client client = server.client();
  const std::string target = conversation_path(subject, "summary");
  bench::warm_page_cache(subject.archive);
  if (!cold) client.Get(target);  // the one pass that fills the cache
  bench::reset_peak_rss();
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      server.empty_cache();
      state.ResumeTiming();
    }
    const httplib::Result result = client.Get(target);
    if (!result || result->status != 200) {
      state.SkipWithError("the summary route did not answer 200");
      return;
    }
    benchmark::DoNotOptimize(result->body.size());
  }
  state.counters["peak_rss_mb"] = bench::peak_rss_mb();
}

Subject subject_of(const std::filesystem::path& archive) {
  Subject subject{archive, bench::largest_conversation(archive)};
  iMessageExtractor extractor(archive);
  MessageScan scan =
      iter_scoped_export_rows(extractor, bench::conversation_scope(subject.conversation));
  while (scan.next()) ++subject.rows;
  std::fprintf(stderr, "routes_bench: %s: largest conversation %lld, %lld transcript rows\n", archive.c_str(),
               static_cast<long long>(subject.conversation), static_cast<long long>(subject.rows));
  return subject;
}

}  // namespace
}  // namespace threadmere

int main(int argc, char** argv) {
  using namespace threadmere;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::optional<std::filesystem::path> archive = bench::measured_archive("routes_bench");
  if (!archive) return 0;
  Subject subject;
  try {
    subject = subject_of(*archive);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "routes_bench: cannot measure: %s\n", failure.what());
    return 1;
  }
  bench::timed_across_threads(benchmark::RegisterBenchmark("ExportRoute/large_conversation", export_route, subject));
  bench::timed_across_threads(
      benchmark::RegisterBenchmark("QuickTake/large_conversation_warm", quick_take, subject, false));
  bench::timed_across_threads(
      benchmark::RegisterBenchmark("QuickTake/large_conversation_cold", quick_take, subject, true));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
