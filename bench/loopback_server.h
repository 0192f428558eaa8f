// The real service on a free loopback port inside a benchmark program, as the
// launcher runs it: the application with its guard on our own authority, the
// HTTP server on its own thread, requests run side by side on its workers. The
// archive and the analysis are the server's: between requests, use them
// only through a route. Stopped and joined on destruction.
#pragma once

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "bench_support.h"
#include "service/http_app.h"
#include "service/heap_limits.h"
#include "service/http_server.h"
#include "service/launcher.h"
#include "service/responses.h"
#include "store/archive.h"

namespace threadmere::bench {

// Not a route of the product: lets a benchmark empty the server's analysis
// cache between two timed requests without touching the extractor from its
// own thread.
inline constexpr const char* EMPTY_CACHE_PATH = "/bench/empty-cache";

class LoopbackServer {
 public:
  // add_routes: extra routes for the application, such as the legacy ones.
  template <typename AddRoutes>
  LoopbackServer(const std::filesystem::path& database, AddRoutes&& add_routes)
      : archive_(database), analysis_(archive_) {
    // The program's allocator settings, which it makes at start-up.
    limit_heap_growth();
    port_ = find_available_port(SERVER_HOST);
    app_ = create_app(analysis_, authority());
    add_routes(*app_);
    ConversationAnalysis& analysis = analysis_;
    app_->add_route("POST", EMPTY_CACHE_PATH, [&analysis](const HttpRequest&) {
      empty_aggregate_cache(analysis);
      return json_response(JsonValue::object());
    });
    server_ = std::make_unique<HttpServer>(*app_);
    server_->bind(SERVER_HOST, port_);
    thread_ = std::thread([this] { server_->listen(); });
    if (!wait_for_server(SERVER_HOST, port_, 30.0)) throw std::runtime_error("the server did not start");
    // The port accepts as soon as it is bound; stop() works only once the accept loop runs.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  explicit LoopbackServer(const std::filesystem::path& database) : LoopbackServer(database, [](HttpApp&) {}) {}
  ~LoopbackServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string authority() const { return std::string(SERVER_HOST) + ":" + std::to_string(port_); }

  // A client that waits as long as a whole-archive response can take.
  httplib::Client client() const {
    httplib::Client client(SERVER_HOST, port_);
    client.set_read_timeout(600, 0);
    return client;
  }

  void empty_cache() const {
    httplib::Client client = this->client();
    const httplib::Result result = client.Post(EMPTY_CACHE_PATH);
    if (!result || result->status != 200) throw std::runtime_error("the server did not empty its cache");
  }

 private:
  Archive archive_;
  ConversationAnalysis analysis_;
  std::unique_ptr<HttpApp> app_;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
  std::thread thread_;
};

// Times GET target through the real server on archive. cached: one request
// fills the cache first and it is never emptied; otherwise it is emptied
// before each timed request. Reports body_bytes and peak_rss_mb.
inline void time_route(benchmark::State& state, const std::filesystem::path& archive, const std::string& target,
                       bool cached) {
  LoopbackServer server(archive);
  httplib::Client client = server.client();
  warm_page_cache(archive);
  if (cached) client.Get(target);
  reset_peak_rss();
  size_t bytes = 0;
  for (auto _ : state) {
    if (!cached) {
      state.PauseTiming();
      server.empty_cache();
      state.ResumeTiming();
    }
    const httplib::Result result = client.Get(target);
    if (!result || result->status != 200) {
      state.SkipWithError(("no 200 from " + target).c_str());
      return;
    }
    bytes = result->body.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

// What a streamed GET brought: its status, its size, and the lines of a CSV
// body (line feeds outside quoted fields).
struct StreamedBody {
  int status = 0;
  int64_t bytes = 0;
  int64_t lines = 0;
  std::string tail;  // the last bytes, for a total written at the end of a JSON body
};

// Reads the body as it arrives and keeps none of it beyond its last bytes.
inline StreamedBody stream_get(httplib::Client& client, const std::string& target) {
  constexpr size_t TAIL_BYTES = 256;
  StreamedBody body;
  bool quoted = false;
  const httplib::Result result = client.Get(target, [&](const char* data, size_t length) {
    body.bytes += static_cast<int64_t>(length);
    for (const char c : std::string_view(data, length)) {
      if (c == '"') quoted = !quoted;  // a doubled quote flips twice
      if (c == '\n' && !quoted) ++body.lines;
    }
    body.tail.append(data, length);
    if (body.tail.size() > TAIL_BYTES) body.tail.erase(0, body.tail.size() - TAIL_BYTES);
    return true;
  });
  if (!result) throw std::runtime_error("GET " + target + " failed: " + httplib::to_string(result.error()));
  body.status = result->status;
  return body;
}

}  // namespace threadmere::bench
