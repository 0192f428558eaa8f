// What reactions cost, end to end as the page asks for them: the real server
// on a loopback port, against the floors they stand beside.
//
//   ReactionInsights/archive           GET /api/reactions, the cache emptied
//                                      before each request: one reaction pass
//   ReactionInsights/archive_floor     one bare SQLite pass over the reaction
//                                      rows joined to the messages they are
//                                      aimed at, every column the pass reads
//                                      fetched, nothing made of it (goal 1.3)
//   ReactionInsights/archive_cached    GET /api/reactions again: the record
//                                      from the cache, the ten texts read anew
//   MessagePage/includes               GET .../messages?include=reactions,
//                                      replies,edits of the chat with the most
//                                      messages, twenty pages down its cursors
//   MessagePage/includes_floor         the same page without include (goal 1.5)
//   MessagePage/includes_cold          the same page with include, the cache
//                                      emptied before each request (its count
//                                      is counted again); reported, no goal
//
// Pages are timed as they are read after the first: the chat's scan order
// and matching count are kept, for the page with include as for the one
// without. tools/bench.sh prints each NAME / NAME_floor against its goal.
//
// The archive comes from THREADMERE_BENCH_ARCHIVE (a WAL-mode copy is
// measured when it is not in WAL mode, as a real Messages database is);
// without one the program says so and runs nothing. Times are the whole
// process's (server and client).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "loopback_server.h"

namespace threadmere {
namespace {

constexpr double INSIGHTS_RATIO_GOAL = 1.3;
constexpr double PAGE_RATIO_GOAL = 1.5;
constexpr int PAGES_DOWN = 20;
constexpr const char* INCLUDES = "include=reactions,replies,edits";

// The pass the product makes, as bare SQL: reaction rows, their targets by
// guid, the columns both are read for.
constexpr const char* FLOOR_QUERY =
    "SELECT r.ROWID, r.associated_message_type, r.associated_message_guid, r.associated_message_emoji, "
    "r.is_from_me, r.handle_id, r.date, t.ROWID, t.text, t.attributedBody, t.date, t.is_from_me, t.handle_id, "
    "t.cache_has_attachments FROM message r JOIN message t ON t.guid = CASE WHEN substr(r.associated_message_guid, "
    "1, 3) = 'bp:' THEN substr(r.associated_message_guid, 4) ELSE substr(r.associated_message_guid, "
    "instr(r.associated_message_guid, '/') + 1) END WHERE r.associated_message_type BETWEEN 1000 AND 3007";

struct Subject {
  std::filesystem::path archive;
  int64_t conversation = 0;
  std::string page_cursor;  // where page PAGES_DOWN + 1 starts
};

void route(benchmark::State& state, const Subject& subject, std::string target, bool cached, double goal) {
  bench::time_route(state, subject.archive, target, cached);
  if (goal > 0) state.counters["ratio_goal"] = goal;
}

void floor_pass(benchmark::State& state, const Subject& subject) {
  bench::warm_page_cache(subject.archive);
  int64_t rows = 0;
  for (auto _ : state) {
    Connection db = bench::open_archive(subject.archive);
    Statement statement(db.get(), FLOOR_QUERY);
    sqlite3_stmt* raw = statement.get();
    const int columns = sqlite3_column_count(raw);
    rows = 0;
    int64_t bytes = 0;
    while (statement.step()) {
      ++rows;
      for (int column = 0; column < columns; ++column) bytes += sqlite3_column_bytes(raw, column);
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["ratio_goal"] = INSIGHTS_RATIO_GOAL;
}

// The cursor after PAGES_DOWN pages of the chat, followed once before timing.
std::string cursor_down(const Subject& subject) {
  bench::LoopbackServer server(subject.archive);
  httplib::Client client = server.client();
  std::string cursor;
  for (int page = 0; page < PAGES_DOWN; ++page) {
    const httplib::Result result =
        client.Get("/api/conversations/" + std::to_string(subject.conversation) + "/messages?cursor=" + cursor);
    if (!result || result->status != 200) throw std::runtime_error("a page of the chat did not come");
    const JsonValue next = JsonValue::parse(result->body)["messages"]["next_cursor"];
    if (!next.is_string()) break;
    cursor = next.get<std::string>();
  }
  return cursor;
}

}  // namespace
}  // namespace threadmere

int main(int argc, char** argv) {
  using namespace threadmere;
  // Registered benchmarks keep their Subject by value, so it may go out of scope here.
  return bench::run_on_wal_archive(argc, argv, "reactions_bench", [](const std::filesystem::path& archive) {
    Subject subject;
    subject.archive = archive;
    subject.conversation = bench::largest_conversation(archive);
    subject.page_cursor = cursor_down(subject);
    const std::string page = "/api/conversations/" + std::to_string(subject.conversation) +
                             "/messages?cursor=" + subject.page_cursor;
    const auto add = [&](const char* name, std::string target, bool cached, double goal = 0) {
      bench::timed_across_threads(benchmark::RegisterBenchmark(name, route, subject, std::move(target), cached, goal));
    };
    add("ReactionInsights/archive", "/api/reactions", false);
    bench::timed(benchmark::RegisterBenchmark("ReactionInsights/archive_floor", floor_pass, subject));
    add("ReactionInsights/archive_cached", "/api/reactions", true);
    add("MessagePage/includes", page + "&" + INCLUDES, true);
    add("MessagePage/includes_floor", page, true, PAGE_RATIO_GOAL);
    add("MessagePage/includes_cold", page + "&" + INCLUDES, false);
  });
}
