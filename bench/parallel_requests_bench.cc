// What requests cost side by side against the same requests one after
// another, end to end over loopback on the real server, as the page asks:
//
//   HomePage/at_once            the home page's three requests (conversation
//                               list, archive overview, archive insights) sent
//                               together, the cache emptied before each round
//   HomePage/at_once_floor      the same three one after another: goal 0.6
//   TwoOverviews/at_once        the overviews of the two largest conversations,
//                               asked by two clients together, cold
//   TwoOverviews/at_once_floor  the same one after another: goal 0.6
//   HomePage/warm_list          each of the home page's requests answered from
//   HomePage/warm_overview      the cache, sent with a browser's request headers
//   HomePage/warm_insights      (Accept-Encoding among them): goal 20 ms each
//   HomePage/cold_list          each of the home page's requests alone, cold:
//   HomePage/cold_overview      the longest of them is the least the three can
//   HomePage/cold_insights      take side by side (reported, no goal)
//   Machine/two_passes_at_once  two bare SQLite passes over the messages in two
//   Machine/two_passes_at_once_floor  threads, then one after another: what
//                               this machine's cores give two independent
//                               passes (reported, no goal)
//
// tools/bench.sh prints NAME / NAME_floor against the floor's ratio_goal and
// judges the warm ones by their time_goal_ms. On two cores the best a pair
// or a trio of passes can do side by side is about half their time in a row,
// and no less than the longest alone; the machine's own pair tells how close
// to half its two cores come.
//
// The archive comes from THREADMERE_BENCH_ARCHIVE, measured in WAL mode (a
// copy when it is not); without it the program says so and runs nothing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "loopback_server.h"

namespace threadmere {
namespace {

constexpr double RATIO_GOAL = 0.6;
constexpr double WARM_GOAL_MS = 20;

// What a browser sends with a fetch from the page.
const httplib::Headers BROWSER_HEADERS = {
    {"Accept", "*/*"},
    {"Accept-Encoding", "gzip, deflate, br, zstd"},
    {"Accept-Language", "en-US,en;q=0.9"},
    {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Safari/537.36"},
    {"Sec-Fetch-Site", "same-origin"},
    {"Sec-Fetch-Mode", "cors"},
    {"Sec-Fetch-Dest", "empty"},
};

struct Subject {
  std::filesystem::path archive;
  std::vector<int64_t> largest;  // the two conversations with the most messages
};

std::vector<int64_t> largest_conversations(const std::filesystem::path& archive, int count) {
  Connection db = bench::open_archive(archive);
  Statement statement(db.get(),
                      "SELECT chat_id FROM chat_message_join GROUP BY chat_id ORDER BY COUNT(*) DESC, chat_id LIMIT ?");
  statement.bind(1, static_cast<int64_t>(count));
  std::vector<int64_t> ids;
  while (statement.step()) ids.push_back(statement.integer(0));
  if (static_cast<int>(ids.size()) < count) throw std::runtime_error("the archive holds too few conversations");
  return ids;
}

void get(const bench::LoopbackServer& server, const std::string& target, const httplib::Headers& headers = {}) {
  httplib::Client client = server.client();
  const httplib::Result result = client.Get(target, headers);
  if (!result || result->status != 200) throw std::runtime_error("no 200 from " + target);
}

// The targets together, one client each, or one after another.
void ask(const bench::LoopbackServer& server, const std::vector<std::string>& targets, bool at_once) {
  if (!at_once) {
    for (const std::string& target : targets) get(server, target);
    return;
  }
  std::vector<std::exception_ptr> failures(targets.size());
  std::vector<std::thread> clients;
  for (size_t index = 0; index < targets.size(); ++index) {
    clients.emplace_back([&, index] {
      try {
        get(server, targets[index]);
      } catch (...) {
        failures[index] = std::current_exception();
      }
    });
  }
  for (std::thread& client : clients) client.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

void cold(benchmark::State& state, const Subject& subject, std::vector<std::string> targets, bool at_once,
          bool floor) {
  bench::LoopbackServer server(subject.archive);
  bench::warm_page_cache(subject.archive);
  try {
    for (auto _ : state) {
      state.PauseTiming();
      server.empty_cache();
      state.ResumeTiming();
      ask(server, targets, at_once);
    }
  } catch (const std::exception& failure) {
    state.SkipWithError(failure.what());
    return;
  }
  if (floor) state.counters["ratio_goal"] = RATIO_GOAL;
}

void warm(benchmark::State& state, const Subject& subject, std::string target) {
  bench::LoopbackServer server(subject.archive);
  try {
    get(server, target);  // the pass that fills the cache
    for (auto _ : state) get(server, target, BROWSER_HEADERS);
  } catch (const std::exception& failure) {
    state.SkipWithError(failure.what());
    return;
  }
  state.counters["time_goal_ms"] = WARM_GOAL_MS;
}

// One bare pass over the messages, reading what the scan reads, as sqlite3 would.
void bare_pass(const std::filesystem::path& archive) {
  Connection db = bench::open_archive(archive);
  sqlite3_busy_timeout(db.get(), 5000);  // two readers opening a WAL archive at once may meet its lock
  Statement statement(db.get(),
                      "SELECT count(*), sum(length(text)), sum(length(attributedBody)), total(date), "
                      "sum(is_from_me), sum(handle_id), sum(associated_message_type) FROM message");
  if (!statement.step()) throw std::runtime_error("the bare pass read nothing");
  benchmark::DoNotOptimize(statement.integer(0));
}

void machine_passes(benchmark::State& state, const Subject& subject, bool at_once) {
  bench::warm_page_cache(subject.archive);
  for (auto _ : state) {
    if (!at_once) {
      bare_pass(subject.archive);
      bare_pass(subject.archive);
      continue;
    }
    std::exception_ptr failure;
    std::thread other([&] {
      try {
        bare_pass(subject.archive);
      } catch (...) {
        failure = std::current_exception();
      }
    });
    try {
      bare_pass(subject.archive);
    } catch (const std::exception& error) {
      other.join();
      state.SkipWithError(error.what());
      return;
    }
    other.join();
    if (failure) {
      state.SkipWithError("the other pass failed");
      return;
    }
  }
  if (!at_once) state.counters["ratio_goal"] = 0;  // reported only
}

void register_cold(const std::string& name, const Subject& subject, const std::vector<std::string>& targets) {
  bench::timed_across_threads(benchmark::RegisterBenchmark(name.c_str(), cold, subject, targets, true, false));
  bench::timed_across_threads(
      benchmark::RegisterBenchmark((name + "_floor").c_str(), cold, subject, targets, false, true));
}

}  // namespace
}  // namespace threadmere

int main(int argc, char** argv) {
  using namespace threadmere;
  return bench::run_on_wal_archive(argc, argv, "parallel_requests_bench", [](const std::filesystem::path& archive) {
    const Subject subject{archive, largest_conversations(archive, 2)};
    const std::vector<std::string> home = {"/api/conversations", "/api/all-activity", "/api/insights"};
    register_cold("HomePage/at_once", subject, home);
    std::vector<std::string> overviews;
    for (const int64_t id : subject.largest) overviews.push_back("/api/conversations/" + std::to_string(id) + "/overview");
    register_cold("TwoOverviews/at_once", subject, overviews);
    const char* warm_names[] = {"HomePage/warm_list", "HomePage/warm_overview", "HomePage/warm_insights"};
    const char* cold_names[] = {"HomePage/cold_list", "HomePage/cold_overview", "HomePage/cold_insights"};
    for (size_t index = 0; index < home.size(); ++index) {
      bench::timed_across_threads(benchmark::RegisterBenchmark(warm_names[index], warm, subject, home[index]));
      bench::timed_across_threads(benchmark::RegisterBenchmark(cold_names[index], cold, subject,
                                                               std::vector<std::string>{home[index]}, false, false));
    }
    bench::timed_across_threads(
        benchmark::RegisterBenchmark("Machine/two_passes_at_once", machine_passes, subject, true));
    bench::timed_across_threads(
        benchmark::RegisterBenchmark("Machine/two_passes_at_once_floor", machine_passes, subject, false));
  });
}
