/*
 * Starts a program with posix_spawnp and follows it by process id until waitpid has collected its
 * end. The redirections and argument arrays are prepared first, so that a successful spawn needs
 * only to wrap the id in an object. Polling, blocking waits, signals and destruction all go by
 * pid_, which turns to -1 once there is no child left to collect; from then on each of them leaves
 * the system alone, because the number may by then belong to another process.
 */
#include "shell/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace threadmere {
namespace {

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(20);

class SpawnFileActions {
 public:
  SpawnFileActions() {
    if (const int error = posix_spawn_file_actions_init(&actions_); error != 0) {
      throw std::system_error(error, std::generic_category(), "posix_spawn_file_actions_init");
    }
  }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Pointers into the strings, null-terminated, as exec wants them. The strings must outlive the result.
std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const std::string& text : strings) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildProcess ChildProcess::start(const std::vector<std::string>& arguments, const SpawnOptions& options) {
  if (arguments.empty()) throw std::invalid_argument("no program to start");
  SpawnFileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (options.output != nullptr && *options.output) {
    posix_spawn_file_actions_adddup2(actions.get(), options.output->get(), STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::vector<char*> argv = c_strings(arguments);
  std::vector<char*> envp;
  // An environment that is present but empty still yields the closing null, so the child gets no
  // variables at all; only an absent one falls back to environ.
  if (options.environment) envp = c_strings(*options.environment);
  pid_t child = -1;
  const int spawned =
      posix_spawnp(&child, argv[0], actions.get(), nullptr, argv.data(), options.environment ? envp.data() : environ);
  // posix_spawnp returns the error number instead of setting errno, so the exception is built from
  // the result.
  if (spawned != 0) throw std::system_error(spawned, std::generic_category(), "posix_spawn");
  return ChildProcess(child);
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  // Detached: the process may end first, and then nobody needs to reap.
  std::thread([child = pid_] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Polls with WNOHANG and looks at the clock only after a poll, so a wait of zero still checks the
// child once. The sleep is not cut to the time left: a wait of 50 ms polls at about 0, 20, 40 and
// 60 ms and gives up at the last.
ProgramOutcome ChildProcess::wait_for(std::chrono::milliseconds wait) {
  if (pid_ <= 0) return ProgramOutcome::still_running;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      // A child ended by a signal has no exit status and counts as failed, like a nonzero status.
      return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ProgramOutcome::succeeded : ProgramOutcome::failed;
    }
    if (done < 0 && errno != EINTR) {
      pid_ = -1;
      return ProgramOutcome::still_running;
    }
    if (std::chrono::steady_clock::now() >= deadline) return ProgramOutcome::still_running;
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
}

int ChildProcess::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t done = -1;
  while ((done = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ChildProcess::send_signal(int signal) const noexcept {
  // The check matters beyond a reaped child: kill with -1 would signal every process the user may
  // signal.
  if (pid_ > 0) ::kill(pid_, signal);
}

}  // namespace threadmere
