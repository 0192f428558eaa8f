#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "shell/workspace.h"

extern char** environ;

namespace threadmere {
namespace {

// How long to wait for xdg-open to report a failure; a browser it starts in
// the foreground may keep it running far longer, which counts as opened.
constexpr auto OPENER_VERDICT_WAIT = std::chrono::seconds(3);

class OpenerFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class XdgWorkspace final : public Workspace {
 public:
  void open_url(std::string_view url) override {
    std::string argument(url);
    std::vector<char*> argv = {const_cast<char*>("xdg-open"), argument.data(), nullptr};
    pid_t child = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&child, "xdg-open", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::system_error(spawned, std::generic_category(), "xdg-open");

    const auto deadline = std::chrono::steady_clock::now() + OPENER_VERDICT_WAIT;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t done = ::waitpid(child, &status, WNOHANG);
      if (done == child) {
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
        throw OpenerFailed("xdg-open failed");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Still running: reap it in the background whenever it ends.
    std::thread([child] {
      int status = 0;
      ::waitpid(child, &status, 0);
    }).detach();
  }
};

}  // namespace

std::unique_ptr<Workspace> make_platform_workspace() { return std::make_unique<XdgWorkspace>(); }

}  // namespace threadmere
