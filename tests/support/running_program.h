// Runs the real program as a child process: HOME at a given folder (where it
// finds its Messages database and writes its log), a folder of stand-in
// tools first on PATH (xdg-open, so no browser opens), TZ=UTC, and its
// standard output on a pipe. Killed and reaped on destruction.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace threadmere::testing {

class RunningProgram {
 public:
  RunningProgram(const std::filesystem::path& program, const std::filesystem::path& home,
                 const std::filesystem::path& bin);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  // One line of standard output, without its line feed; empty at its end.
  std::string read_line();
  // The port of the start line "Threadmere is running at http://127.0.0.1:<port>/";
  // throws std::runtime_error when the first line is another.
  int read_port();
  // Sends SIGINT and returns the exit status (-1 when it did not exit normally).
  int interrupt_and_wait();
  // The process's peak resident memory (VmHWM) in bytes, or -1 when unknown.
  long long peak_resident_bytes() const;

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

// Writes an executable stand-in for xdg-open into bin that records the URL
// it was asked to open into record (when given) and succeeds.
void write_stand_in_opener(const std::filesystem::path& bin, const std::filesystem::path& record = {});

}  // namespace threadmere::testing
