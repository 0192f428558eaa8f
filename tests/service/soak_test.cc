// The real program on the 20,000-message demo archive under a bounded soak:
// eight clients over every current and legacy route, some keeping their
// connections and some opening one per request, then ten unbounded legacy
// message lists. Every answer under load must equal the answer the same
// request got alone. The peak resident memory is printed for the reader;
// its goal is checked by bench/memory_soak_bench.cc, not here.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/demo_archive.h"
#include "support/messages_fixture.h"
#include "support/running_program.h"

namespace threadmere {
namespace {

using testing::RunningProgram;
using testing::TemporaryDirectory;

// Long enough for every client to pass every route several times; the
// memory figures of a full soak are the benchmark's (bench/memory_soak_bench.cc).
constexpr auto SOAK_DURATION = std::chrono::seconds(15);
constexpr int SOAK_CLIENTS = 8;
constexpr int UNBOUNDED_LISTS = 10;
// One past the largest 64-bit integer: the legacy routes read it as no bound.
constexpr const char* NO_BOUND = "9223372036854775808";

struct Target {
  std::string method;
  std::string path;
};

struct Answer {
  int status = 0;
  std::string body;
  bool operator==(const Answer&) const = default;
};

Answer ask(httplib::Client& client, const Target& target) {
  const httplib::Result result =
      target.method == "POST" ? client.Post(target.path, "", "text/plain") : client.Get(target.path);
  if (!result) return {-1, httplib::to_string(result.error())};
  return {result->status, result->body};
}

httplib::Client client_for(int port, bool keep_alive) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(std::chrono::minutes(5));
  client.set_keep_alive(keep_alive);
  return client;
}

// Every route with the parameters the page and the older clients send,
// over a large conversation, a group and the first one listed.
std::vector<Target> every_route(httplib::Client& client) {
  const httplib::Result list = client.Get("/api/conversations");
  if (!list || list->status != 200) throw std::runtime_error("the conversation list failed");
  std::vector<std::string> ids;
  const std::string key = "\"conversation_id\": ";
  for (size_t at = list->body.find(key); at != std::string::npos; at = list->body.find(key, at + 1)) {
    ids.push_back(std::to_string(std::stoll(list->body.substr(at + key.size()))));
  }
  if (ids.size() < 3) throw std::runtime_error("the demo archive lists too few conversations");
  std::vector<Target> targets = {
      {"GET", "/"},
      {"GET", "/static/app.js"},
      {"GET", "/static/vendor/chart.umd.min.js"},
      {"GET", "/api/conversations"},
      {"GET", "/api/all-activity"},
      {"POST", "/api/system/full-disk-access"},
      {"POST", "/api/system/reveal-app"},
      {"GET", "/api/db-status"},
      {"GET", "/api/contacts"},
      {"GET", "/api/messages"},
      {"GET", "/api/messages?limit=2000&direction=sent"},
      {"GET", "/api/messages?handle_id=1&search=the"},
      {"GET", "/api/sentiment"},
      {"GET", "/api/stats"},
      {"GET", "/api/stats?handle_id=2"},
      {"GET", "/api/word-frequency"},
      {"GET", "/api/word-frequency?search=you&top_n=20"},
      {"GET", "/api/export"},
      {"GET", "/api/quick-stats"},
      {"GET", "/api/contact-timeline"},
      {"GET", "/api/contact-timeline?handle_id=1&group_by=day"},
      {"GET", std::string("/api/messages?limit=") + NO_BOUND},
  };
  for (const std::string& id : {ids[0], ids[1], ids[ids.size() / 2]}) {
    const std::string base = "/api/conversations/" + id + "/";
    for (const std::string tail :
         {"summary", "overview", "activity", "language", "messages", "messages?page_size=250", "export",
          "summary?direction=sent&limit=200", "activity?search=the", "language?content_scope=messages-only",
          "export?start_date=2023-01-01"}) {
      targets.push_back({"GET", base + tail});
    }
  }
  return targets;
}

TEST(SoakTest, AnswersUnderLoadEqualAnswersAlone) {
  TemporaryDirectory home;
  TemporaryDirectory bin;
  std::filesystem::create_directories(home.path() / "Library" / "Messages");
  std::filesystem::copy_file(testing::demo_archive(), home.path() / "Library" / "Messages" / "chat.db");
  testing::write_stand_in_opener(bin.path());
  RunningProgram program(THREADMERE_PROGRAM, home.path(), bin.path());
  const int port = program.read_port();

  httplib::Client alone = client_for(port, true);
  const std::vector<Target> targets = every_route(alone);
  std::map<std::string, Answer> answers_alone;
  for (const Target& target : targets) {
    const Answer answer = ask(alone, target);
    ASSERT_TRUE(answer.status == 200 || (target.method == "POST" && answer.status == 409))
        << target.method << " " << target.path << " -> " << answer.status;
    answers_alone[target.method + " " + target.path] = answer;
  }

  std::atomic<int> requests{0};
  std::mutex mismatches_mutex;
  std::vector<std::string> mismatches;
  const auto until = std::chrono::steady_clock::now() + SOAK_DURATION;
  std::vector<std::thread> clients;
  for (int client_index = 0; client_index < SOAK_CLIENTS; ++client_index) {
    clients.emplace_back([&, client_index] {
      // Half the clients keep their connection, as a browser does; half open one per request.
      const bool keep_alive = client_index % 2 == 0;
      httplib::Client client = client_for(port, keep_alive);
      for (size_t step = static_cast<size_t>(client_index) * 5; std::chrono::steady_clock::now() < until; ++step) {
        const Target& target = targets[step % targets.size()];
        const Answer answer = ask(client, target);
        requests.fetch_add(1);
        const std::string key = target.method + " " + target.path;
        if (!(answer == answers_alone.at(key))) {
          std::lock_guard lock(mismatches_mutex);
          mismatches.push_back(key + " -> " + std::to_string(answer.status));
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  const long long peak_after_soak = program.peak_resident_bytes();

  const Target unbounded{"GET", std::string("/api/messages?limit=") + NO_BOUND};
  for (int round = 0; round < UNBOUNDED_LISTS; ++round) {
    EXPECT_TRUE(ask(alone, unbounded) == answers_alone.at("GET " + unbounded.path)) << "unbounded list " << round;
  }
  const long long peak_after_lists = program.peak_resident_bytes();

  EXPECT_EQ(mismatches, std::vector<std::string>());
  EXPECT_GT(requests.load(), static_cast<int>(targets.size()));
  std::printf("soak: %d requests by %d clients in %lld s; peak resident %.1f MB after the soak, %.1f MB after %d "
              "unbounded lists\n",
              requests.load(), SOAK_CLIENTS, static_cast<long long>(SOAK_DURATION.count()),
              static_cast<double>(peak_after_soak) / (1024 * 1024), static_cast<double>(peak_after_lists) / (1024 * 1024),
              UNBOUNDED_LISTS);
  EXPECT_EQ(program.interrupt_and_wait(), 0);
}

}  // namespace
}  // namespace threadmere
