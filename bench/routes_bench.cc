// The current API end to end: the real server on a loopback port, a
// cpp-httplib client in the same process.
//
//   ExportRoute/large_conversation   GET .../export of the chat that holds the
//                                    most messages, streamed and counted row
//                                    by row (items_per_second: rows/s)
//   QuickTake/large_conversation_warm  GET .../summary answered from the cache
//   QuickTake/large_conversation_cold  the same with the cache emptied before
//                                      each request: one aggregate pass
//   StalledExport/db_status_latency  a client asks for the same export with a
//                                    small receive buffer and stops reading
//                                    once its first rows came; meanwhile GET
//                                    /api/db-status is timed twenty times
//                                    (counters max_ms and median_ms; the goal
//                                    is at most 100 ms)
//   Overview/large_conversation_cold   GET .../overview from an empty cache, the
//                                      same aggregate pass without the sample
//                                      and its tone: the cold Quick Take
//                                      should stay within 1.2 times it
//   ConversationList/cold, /warm       GET /api/conversations from an empty
//                                      cache, and answered from it
//   ConversationEntry/large_conversation_cold  GET /api/conversations/<id> of
//                                      that chat from an empty cache: the
//                                      list's record read for one chat alone
//
// The server works on a thread of its own: CPU times are the whole
// process's (server and client), rates are per wall-clock second, and
// peak_rss_mb covers both as well. The transcript is streamed, so the
// export's peak should stay near the server's resting size whatever the
// chat's length.
//
// The archive comes from THREADMERE_BENCH_ARCHIVE; without it the program
// says so and runs nothing.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "analysis/message_pages.h"
#include "bench_support.h"
#include "loopback_server.h"
#include "service/legacy_routes.h"
#include "store/archive.h"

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

// GET target, answered from the cache (warm: one request fills it first) or
// from an empty one (cold: emptied before each timed request).
void cached_route(benchmark::State& state, const Subject& subject, const std::string& target, bool cold) {
  bench::LoopbackServer server(subject.archive);
  httplib::Client client = server.client();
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
      state.SkipWithError(("GET " + target + " did not answer 200").c_str());
      return;
    }
    benchmark::DoNotOptimize(result->body.size());
  }
  state.counters["peak_rss_mb"] = bench::peak_rss_mb();
}

// A loopback client that asks for one export and then reads no more than
// the bytes it is told to, as a reader that has stopped would.
class StalledReader {
 public:
  static constexpr size_t ROWS_FLOWING_BYTES = 16 * 1024;
  StalledReader(int port, const std::string& request) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    const int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, SERVER_HOST, &address.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("connect failed");
    }
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      throw std::runtime_error("send failed");
    }
    // Past the head and the CSV header: rows are flowing when the reader stops,
    // so what is timed is the stall, not the export's first query.
    char first[4096];
    for (size_t received = 0; received < ROWS_FLOWING_BYTES;) {
      const ssize_t got = ::recv(fd_, first, sizeof first, 0);
      if (got <= 0) throw std::runtime_error("no answer");
      received += static_cast<size_t>(got);
    }
  }
  ~StalledReader() { ::close(fd_); }
  StalledReader(const StalledReader&) = delete;
  StalledReader& operator=(const StalledReader&) = delete;

 private:
  int fd_;
};

void stalled_export(benchmark::State& state, const Subject& subject) {
  constexpr int REQUESTS = 20;
  bench::LoopbackServer server(subject.archive, [](HttpApp& app) { register_legacy_routes(app); });
  httplib::Client client = server.client();
  bench::warm_page_cache(subject.archive);
  std::vector<double> all_ms;
  for (auto _ : state) {
    StalledReader stalled(server.port(), "GET " + conversation_path(subject, "export") + " HTTP/1.1\r\nHost: " +
                                             server.authority() + "\r\n\r\n");
    for (int request = 0; request < REQUESTS; ++request) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      const auto started = std::chrono::steady_clock::now();
      const httplib::Result result = client.Get("/api/db-status");
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      if (!result || result->status != 200) {
        const std::string why = result ? "status " + std::to_string(result->status) + ": " + result->body
                                       : httplib::to_string(result.error());
        state.SkipWithError(("db-status failed beside a stalled export: " + why).c_str());
        return;
      }
      all_ms.push_back(ms);
    }
  }
  std::sort(all_ms.begin(), all_ms.end());
  state.counters["max_ms"] = all_ms.back();
  state.counters["median_ms"] = all_ms[all_ms.size() / 2];
}

Subject subject_of(const std::filesystem::path& archive) {
  Subject subject{archive, bench::largest_conversation(archive)};
  Archive source(archive);
  MessageScan scan =
      iter_scoped_export_rows(source, bench::conversation_scope(subject.conversation));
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
  const std::string conversation = "/api/conversations/" + std::to_string(subject.conversation);
  const struct { const char* name; std::string target; bool cold; } routes[] = {
      {"QuickTake/large_conversation_warm", conversation + "/summary", false},
      {"QuickTake/large_conversation_cold", conversation + "/summary", true},
      {"Overview/large_conversation_cold", conversation + "/overview", true},
      {"ConversationList/cold", "/api/conversations", true},
      {"ConversationList/warm", "/api/conversations", false},
      {"ConversationEntry/large_conversation_cold", conversation, true},
  };
  for (const auto& route : routes) {
    bench::timed_across_threads(
        benchmark::RegisterBenchmark(route.name, cached_route, subject, route.target, route.cold));
  }
  benchmark::RegisterBenchmark("StalledExport/db_status_latency", stalled_export, subject)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
