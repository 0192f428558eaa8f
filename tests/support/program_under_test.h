// Runs the real threadmere program as a child process in a world of its own:
// HOME, the temporary directory (TMPDIR) and a PATH whose only xdg-open is a
// stand-in that does nothing, TZ at UTC, no display and no controlling
// terminal (a session of its own), so that it serves in the background
// without opening or asking anything; its standard input is what the world
// gives, or nothing. For programs that end by
// themselves (refusals, --help) run_program collects what they wrote; a
// ProgramUnderTest keeps a server running until it is interrupted or dropped
// (then it is killed). Used from one thread at a time.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace threadmere::testing {

struct ProgramWorld {
  std::filesystem::path home;
  std::filesystem::path temporary;  // TMPDIR
  std::string standard_input;       // all the program reads there
};

struct ProgramResult {
  int status = -1;  // the exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs THREADMERE_PROGRAM with arguments to its end.
ProgramResult run_program(const std::vector<std::string>& arguments, const ProgramWorld& world);

class ProgramUnderTest {
 public:
  // Starts the program and waits for its "running at" line; throws
  // std::runtime_error when it ends first.
  ProgramUnderTest(const std::vector<std::string>& arguments, const ProgramWorld& world);
  ~ProgramUnderTest();
  ProgramUnderTest(const ProgramUnderTest&) = delete;
  ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // SIGINT, then the exit status once it has ended.
  int interrupt_and_wait();

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  int port_ = 0;
};

}  // namespace threadmere::testing
