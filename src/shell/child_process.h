// A ChildProcess is a program started from an argument vector with
// posix_spawn, never through a shell; it is the one way the program starts
// another. The object owns the child until the child is reaped: dropping it
// while the child still runs leaves a background thread that reaps it
// whenever it ends, so no zombie stays behind and nothing waits for it.
// Use one object from one thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "service/unique_fd.h"
#include "shell/platform.h"

namespace threadmere {

struct SpawnOptions {
  // Receives the child's standard output; /dev/null when null. Its input and
  // error output are always /dev/null.
  const UniqueFd* output = nullptr;
  // The child's whole environment, "NAME=value" each; the parent's when absent.
  std::optional<std::vector<std::string>> environment = std::nullopt;
};

class ChildProcess {
 public:
  // Starts arguments[0], looked up on PATH when it names no folder, with the
  // rest as its arguments. Throws std::system_error when it cannot start.
  static ChildProcess start(const std::vector<std::string>& arguments, const SpawnOptions& options = {});

  ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Waits up to `wait` for the child to exit. A child reaped elsewhere (with
  // SIGCHLD ignored) cannot tell its outcome and counts as still running.
  ProgramOutcome wait_for(std::chrono::milliseconds wait);
  // Waits as long as it takes: the exit status, or -1 when the child did
  // not exit normally or was already reaped.
  int wait();
  // Sends the signal to the child unless it has been reaped.
  void send_signal(int signal) const noexcept;

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}

  pid_t pid_;  // -1 once reaped or moved from
};

}  // namespace threadmere
