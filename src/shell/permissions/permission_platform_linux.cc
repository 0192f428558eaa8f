#include "shell/permissions/permission_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace threadmere {
namespace {

// How long a started program has to report failure. One still running after
// this has most likely done its job (a file manager kept in the foreground)
// and counts as started.
constexpr auto CHILD_VERDICT_WAIT = std::chrono::seconds(3);
constexpr auto CHILD_POLL_INTERVAL = std::chrono::milliseconds(20);

// Schemes a desktop always has a sensible opener for; any other goes to
// xdg-open only when a handler is registered, or it would land in a browser.
constexpr std::string_view DIRECTLY_OPENED_SCHEMES[] = {"http", "https", "file"};

class ChildProcessFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class SpawnFileActions {
 public:
  SpawnFileActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Starts the program without a shell, its input and error output on
// /dev/null and its output on output_fd (or /dev/null when negative).
pid_t start_child(const std::vector<std::string>& arguments, bool search_path, int output_fd = -1) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  SpawnFileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (output_fd >= 0) {
    posix_spawn_file_actions_adddup2(actions.get(), output_fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = search_path
                          ? posix_spawnp(&child, argv[0], actions.get(), nullptr, argv.data(), environ)
                          : posix_spawn(&child, argv[0], actions.get(), nullptr, argv.data(), environ);
  if (spawned != 0) throw std::system_error(spawned, std::generic_category(), "posix_spawn");
  return child;
}

enum class ChildOutcome { succeeded, failed, still_running };

// Waits up to CHILD_VERDICT_WAIT for the child's exit; a child still running
// then is reaped in the background whenever it ends.
ChildOutcome await_outcome(pid_t child) {
  const auto deadline = std::chrono::steady_clock::now() + CHILD_VERDICT_WAIT;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) {
      return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ChildOutcome::succeeded : ChildOutcome::failed;
    }
    // Reaped elsewhere (SIGCHLD ignored): the outcome cannot be known, so it counts as started.
    if (done < 0 && errno != EINTR) return ChildOutcome::still_running;
    std::this_thread::sleep_for(CHILD_POLL_INTERVAL);
  }
  std::thread([child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return ChildOutcome::still_running;
}

// The output of a short query program, or "" when it fails. A query that has
// not finished within the verdict wait is killed.
std::string query_output(const std::vector<std::string>& arguments) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  FileDescriptor read_end(ends[0]);
  FileDescriptor write_end(ends[1]);
  const pid_t child = start_child(arguments, true, write_end.get());
  write_end.reset();  // so that the read sees end-of-file when the child exits

  std::string output;
  bool finished = false;
  const auto deadline = std::chrono::steady_clock::now() + CHILD_VERDICT_WAIT;
  while (!finished) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd readable{read_end.get(), POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[512];
    const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      finished = true;
    } else {
      output.append(buffer, static_cast<size_t>(got));
    }
  }
  if (!finished) ::kill(child, SIGKILL);
  return await_outcome(child) == ChildOutcome::succeeded ? output : std::string();
}

// The URL's scheme in lower case, or "" when it has none.
std::string url_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme(url.substr(0, colon));
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return {};
  for (char& c : scheme) {
    const auto byte = static_cast<unsigned char>(c);
    if (!std::isalnum(byte) && c != '+' && c != '-' && c != '.') return {};
    c = static_cast<char>(std::tolower(byte));
  }
  return scheme;
}

bool has_scheme_handler(const std::string& scheme) {
  const std::string handler = query_output({"xdg-mime", "query", "default", "x-scheme-handler/" + scheme});
  return handler.find_first_not_of(" \t\r\n") != std::string::npos;
}

// Throws when xdg-open cannot be started; false when it reports failure.
bool open_on_desktop(const std::string& target) {
  return await_outcome(start_child({"xdg-open", target}, true)) != ChildOutcome::failed;
}

class XdgPermissionWorkspace final : public PermissionWorkspace {
 public:
  bool open_url(std::string_view url) override {
    const std::string scheme = url_scheme(url);
    if (scheme.empty()) return false;
    const bool direct = std::find(std::begin(DIRECTLY_OPENED_SCHEMES), std::end(DIRECTLY_OPENED_SCHEMES), scheme) !=
                        std::end(DIRECTLY_OPENED_SCHEMES);
    if (!direct && !has_scheme_handler(scheme)) return false;
    return open_on_desktop(std::string(url));
  }

  bool path_exists(const std::filesystem::path& path) override {
    std::error_code error;
    return std::filesystem::exists(path, error);
  }

  bool open_application(const std::filesystem::path& path) override { return open_on_desktop(path.string()); }

  // File managers here take a folder, not an item to select: show the one that holds it.
  void reveal(const std::filesystem::path& path) override {
    const std::filesystem::path folder = path.has_relative_path() ? path.parent_path() : path;
    if (!open_on_desktop(folder.string())) throw ChildProcessFailed("the file manager did not open");
  }
};

std::mutex& terminator_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void()>& installed_terminator() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

std::unique_ptr<PermissionWorkspace> make_platform_permission_workspace() {
  return std::make_unique<XdgPermissionWorkspace>();
}

std::filesystem::path running_executable() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : executable;
}

void schedule_once(double delay_seconds, std::function<void()> task) {
  const std::chrono::duration<double> delay(std::isfinite(delay_seconds) && delay_seconds > 0 ? delay_seconds : 0.0);
  // Detached: the process may end while it sleeps, and then the task never runs.
  std::thread([delay, task = std::move(task)] {
    std::this_thread::sleep_for(delay);
    try {
      task();
    } catch (...) {
      // A failure escaping a detached thread would end the whole process.
    }
  }).detach();
}

void launch_new_instance(const std::filesystem::path& bundle_path, const std::filesystem::path& program) {
  const pid_t child =
      start_child({program.string(), std::string(LAUNCH_NEW_INSTANCE_OPTION), bundle_path.string()}, false);
  if (await_outcome(child) == ChildOutcome::failed) throw ChildProcessFailed("the new instance did not start");
}

void install_application_terminator(std::function<void()> hook) {
  const std::lock_guard lock(terminator_mutex());
  installed_terminator() = std::move(hook);
}

void terminate_application() {
  std::function<void()> hook;
  {
    const std::lock_guard lock(terminator_mutex());
    hook = installed_terminator();
  }
  if (!hook) throw TerminatorUnavailable("no application terminator installed");
  hook();
}

}  // namespace threadmere
