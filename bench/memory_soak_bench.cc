// The server's peak memory under load, measured on the real program in a
// process of its own (so the clients' memory does not count), on the demo
// archive:
//
//   ServerMemory/soak_then_unbounded_lists
//       eight clients for 60 s over every current and legacy route (half of
//       them keeping their connections, as a browser does), then ten
//       unbounded GET /api/messages one after another.
//
// Counters: soak_peak_mb (VmHWM after the soak), first_list_peak_mb (after
// the first unbounded list), peak_rss_mb (after all ten: flat means equal to
// the first), largest_response_mb (the largest body any request got) and
// beyond_largest_response_mb (peak_rss_mb less that body: the goal is under
// 150 MB), soak_requests, and unbounded_list_seconds (the mean of the ten).
// One run: each takes minutes on the large archive.
//
// The archive comes from THREADMERE_BENCH_ARCHIVE; without it the program
// says so and runs nothing.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "loopback_server.h"

// Starts the real program as a child process on a temporary home folder, loads it over HTTP and
// reads its peak resident set from /proc. ProgramHome builds the folders, Program spawns the child
// on them, and read_port must return before a client can connect, since the child's first output
// line gives the port. One benchmark iteration then builds the target list, runs the client
// threads through it until a deadline, joins them, and sends the unbounded lists over a single
// client. The peak is read after the soak, after the first list and after the last; because it is
// a high-water mark, each reading is at least the one before.
extern char** environ;

namespace threadmere {
namespace {

constexpr auto SOAK_DURATION = std::chrono::seconds(60);
constexpr int SOAK_CLIENTS = 8;
constexpr int UNBOUNDED_LISTS = 10;
// 2^63, one past the largest signed 64-bit integer, which the messages route takes as no limit.
constexpr const char* NO_BOUND = "9223372036854775808";
constexpr double MB = 1024.0 * 1024.0;

// A home folder whose Messages database is a link to the archive, and a
// stand-in xdg-open so that no browser opens. Removed on destruction.
class ProgramHome {
 public:
  explicit ProgramHome(const std::filesystem::path& archive) {
    // mkdtemp replaces the six X in place, so the template has to be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "threadmere_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    const std::filesystem::path messages = home() / "Library" / "Messages";
    std::filesystem::create_directories(messages);
    std::filesystem::create_directories(bin());
    // The link needs an absolute target: a relative one would be resolved against the folder that
    // holds the link, not the working directory.
    const std::filesystem::path real = std::filesystem::canonical(archive);
    std::filesystem::create_symlink(real, messages / "chat.db");
    // A WAL-mode archive may have these files beside it; only those present now are linked, under
    // the name chat.db.
    for (const char* suffix : {"-wal", "-shm"}) {
      const std::filesystem::path side = real.string() + suffix;
      if (std::filesystem::exists(side)) std::filesystem::create_symlink(side, messages.string() + "/chat.db" + suffix);
    }
    // The temporary stream closes at the end of the statement, so the script is complete before it
    // is made executable.
    std::ofstream(bin() / "xdg-open") << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(bin() / "xdg-open", std::filesystem::perms(0755));
  }
  ~ProgramHome() {
    std::error_code ignored;
    // remove_all deletes the symbolic links themselves and does not follow them, so the archive
    // stays. The error_code overload keeps the destructor from throwing on a filesystem error.
    std::filesystem::remove_all(root_, ignored);
  }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path bin() const { return root_ / "bin"; }

 private:
  std::filesystem::path root_;
};

// The real program with HOME and PATH pointed at the folders above.
class Program {
 public:
  explicit Program(const ProgramHome& folders) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, from which read_port takes the
    // start line.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<std::string> variables = {"HOME=" + folders.home().string(),
                                          "PATH=" + folders.bin().string() + ":/usr/bin:/bin"};
    if (const char* zone = std::getenv("TZ")) variables.push_back(std::string("TZ=") + zone);
    std::vector<char*> env;
    // These pointers reach into the strings of variables, so that vector must be complete before
    // this loop and outlive the spawn.
    for (std::string& variable : variables) env.push_back(variable.data());
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(THREADMERE_PROGRAM), nullptr};
    const int spawned = posix_spawn(&pid_, THREADMERE_PROGRAM, &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    output_ = pipe_fds[0];
    if (spawned != 0) throw std::runtime_error("cannot start " + std::string(THREADMERE_PROGRAM));
  }
  // Waits without a time limit until the child has exited, so it no longer uses its home folder
  // when ProgramHome removes it.
  ~Program() {
    ::kill(pid_, SIGINT);
    ::waitpid(pid_, nullptr, 0);
    ::close(output_);
  }

  // Blocks until the child prints a full line or closes its output. Reading byte by byte takes
  // nothing beyond the line feed. If the child exits early, the line is cut short and the prefix
  // check throws.
  int read_port() {
    std::string line;
    char c = 0;
    while (::read(output_, &c, 1) == 1 && c != '\n') line += c;
    const std::string prefix = "Threadmere is running at http://127.0.0.1:";
    if (!line.starts_with(prefix)) throw std::runtime_error("unexpected start line: " + line);
    return std::stoi(line.substr(prefix.size()));
  }

  double peak_resident_mb() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      // The kernel gives the value in kB: 204800 becomes 200.0. Without such a line the result is
      // -1.
      if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;  // kB
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

struct Target {
  bool post = false;
  std::string path;
};

std::vector<Target> every_route(httplib::Client& client, int64_t largest) {
  const httplib::Result list = client.Get("/api/conversations");
  if (!list || list->status != 200) throw std::runtime_error("the conversation list failed");
  std::vector<std::string> ids = {std::to_string(largest)};
  const std::string key = "\"conversation_id\": ";
  // Adds up to two ids from the list to the largest one, in the order listed; an id may repeat.
  // The key must match the server's JSON spacing exactly, and stoll stops at the first character
  // after the digits.
  for (size_t at = list->body.find(key); at != std::string::npos && ids.size() < 3; at = list->body.find(key, at + 1)) {
    ids.push_back(std::to_string(std::stoll(list->body.substr(at + key.size()))));
  }
  std::vector<Target> targets = {
      {false, "/"},
      {false, "/static/app.js"},
      {false, "/api/conversations"},
      {false, "/api/all-activity"},
      {true, "/api/system/full-disk-access"},
      {true, "/api/system/reveal-app"},
      {false, "/api/db-status"},
      {false, "/api/contacts"},
      {false, "/api/messages"},
      {false, "/api/messages?handle_id=1&search=the"},
      {false, "/api/sentiment"},
      {false, "/api/stats"},
      {false, "/api/word-frequency?search=you"},
      {false, "/api/export"},
      {false, "/api/quick-stats"},
      {false, "/api/contact-timeline?handle_id=1"},
      {false, std::string("/api/messages?limit=") + NO_BOUND},
  };
  // Six routes for each id: with three ids, 18 join the 17 fixed targets, making 35.
  for (const std::string& id : ids) {
    for (const char* tail : {"summary", "overview", "activity", "language", "messages", "export"}) {
      targets.push_back({false, "/api/conversations/" + id + "/" + tail});
    }
  }
  return targets;
}

httplib::Client client_for(int port, bool keep_alive) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(std::chrono::minutes(30));
  client.set_keep_alive(keep_alive);
  return client;
}

void soak_then_unbounded_lists(benchmark::State& state, const std::filesystem::path& archive) {
  const int64_t largest = bench::largest_conversation(archive);
  bench::warm_page_cache(archive);
  for (auto _ : state) {
    // Declared before the program so that it is destroyed after it.
    ProgramHome folders(archive);
    Program program(folders);
    const int port = program.read_port();
    httplib::Client alone = client_for(port, true);
    const std::vector<Target> targets = every_route(alone, largest);

    std::atomic<int> requests{0};
    std::atomic<int> failures{0};
    std::atomic<int64_t> largest_body{0};
    const auto until = std::chrono::steady_clock::now() + SOAK_DURATION;
    std::vector<std::thread> clients;
    for (int client_index = 0; client_index < SOAK_CLIENTS; ++client_index) {
      clients.emplace_back([&, client_index] {
        httplib::Client client = client_for(port, client_index % 2 == 0);
        // Clients start three targets apart (0, 3, up to 21) so they do not all ask for the same
        // route at once. The deadline is checked only between requests, so one already under way
        // runs to its end.
        for (size_t step = static_cast<size_t>(client_index) * 3; std::chrono::steady_clock::now() < until; ++step) {
          const Target& target = targets[step % targets.size()];
          int status = 0;
          int64_t bytes = 0;
          if (target.post) {
            const httplib::Result result = client.Post(target.path, "", "text/plain");
            status = result ? result->status : -1;
          } else {
            const bench::StreamedBody body = bench::stream_get(client, target.path);
            status = body.status;
            bytes = body.bytes;
          }
          requests.fetch_add(1);
          // A 409 counts as an answer; a POST without a response has status -1 and counts as a
          // failure.
          if (status != 200 && status != 409) failures.fetch_add(1);
          int64_t seen = largest_body.load();
          // Raises the shared maximum without a lock. A failed exchange reloads seen: with bytes 9
          // and seen 5, if another thread stores 12 first, seen becomes 12 and the loop ends.
          while (bytes > seen && !largest_body.compare_exchange_weak(seen, bytes)) {
          }
        }
      });
    }
    // The threads hold references to the locals above, and their totals are final only after the
    // join.
    for (std::thread& client : clients) client.join();
    const double soak_peak = program.peak_resident_mb();

    double first_list_peak = 0;
    double list_seconds = 0;
    for (int round = 0; round < UNBOUNDED_LISTS; ++round) {
      const auto started = std::chrono::steady_clock::now();
      const bench::StreamedBody body = bench::stream_get(alone, std::string("/api/messages?limit=") + NO_BOUND);
      list_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      if (body.status != 200) failures.fetch_add(1);
      largest_body = std::max<int64_t>(largest_body.load(), body.bytes);
      if (round == 0) first_list_peak = program.peak_resident_mb();
    }
    const double peak = program.peak_resident_mb();
    if (failures.load() > 0) state.SkipWithError("some requests failed");

    state.counters["soak_requests"] = requests.load();
    state.counters["soak_peak_mb"] = soak_peak;
    state.counters["first_list_peak_mb"] = first_list_peak;
    state.counters["peak_rss_mb"] = peak;
    state.counters["largest_response_mb"] = static_cast<double>(largest_body.load()) / MB;
    // For example, a peak of 600 MB with a largest body of 480 MB leaves 120.
    state.counters["beyond_largest_response_mb"] = peak - static_cast<double>(largest_body.load()) / MB;
    state.counters["unbounded_list_seconds"] = list_seconds / UNBOUNDED_LISTS;
  }
}

}  // namespace
}  // namespace threadmere

int main(int argc, char** argv) {
  using namespace threadmere;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::optional<std::filesystem::path> archive = bench::measured_archive("memory_soak_bench");
  if (!archive) return 0;
  // Wall-clock time is used because the work happens in the child process and the client threads,
  // not in the thread that runs the benchmark.
  benchmark::RegisterBenchmark("ServerMemory/soak_then_unbounded_lists", soak_then_unbounded_lists, *archive)
      ->Iterations(1)
      ->Repetitions(1)
      ->Unit(benchmark::kSecond)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
