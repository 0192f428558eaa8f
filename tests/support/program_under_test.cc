/*
 * Runs the built program as a child process, either to its end with its output captured or as a
 * server that a test talks to. spawn() gives it a fixed environment, standard input through a pipe
 * and the output descriptors its caller supplies. ProgramUnderTest returns from its constructor
 * once the banner line has given the port, and its destructor kills a child that has not been
 * waited for.
 */
#include "support/program_under_test.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

extern char** environ;

namespace threadmere::testing {
namespace {

// The environment of the child: nothing of ours but what is named here.
std::vector<std::string> child_environment(const ProgramWorld& world) {
  const std::filesystem::path bin = world.home / ".test-bin";
  std::filesystem::create_directories(bin);
  // The stub's folder comes first on PATH, so a program looking up xdg-open there runs this and
  // opens nothing. It is written once per home.
  if (!std::filesystem::exists(bin / "xdg-open")) {
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms(0755));
  }
  return {"HOME=" + world.home.string(), "TMPDIR=" + world.temporary.string(),
          "PATH=" + bin.string() + ":/usr/bin:/bin", "TZ=UTC", "LC_ALL=C.UTF-8"};
}

// Has no destructor: whoever holds an end closes it, and ProgramUnderTest keeps the read end as
// output_.
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    read = fds[0];
    write = fds[1];
  }
};

pid_t spawn(const std::vector<std::string>& arguments, const ProgramWorld& world, int out, int err) {
  // What the program reads fits in the pipe's buffer: written whole before it starts.
  Pipe in;
  // Closing the write end before the spawn lets the child meet end of file right after the text,
  // or at once when there is none.
  const bool fed = ::write(in.write, world.standard_input.data(), world.standard_input.size()) ==
                   static_cast<ssize_t>(world.standard_input.size());
  ::close(in.write);
  if (!fed) {
    ::close(in.read);
    throw std::runtime_error("standard input too long for a pipe");
  }
  const std::vector<std::string> environment = child_environment(world);
  std::vector<char*> env;
  // These pointers lead into the strings of environment, which must stay unchanged until
  // posix_spawn returns.
  for (const std::string& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(THREADMERE_PROGRAM)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // In a session of its own the child does not get a terminal's Ctrl-C meant for the tests.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, THREADMERE_PROGRAM, &actions, &attributes, argv.data(), env.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in.read);
  if (spawned != 0) throw std::runtime_error("spawn failed");
  return pid;
}

// Reaps the child. -1 stands for an end by signal or a failed wait, and cannot be mistaken for an
// exit code, which is 0 to 255.
int exit_status_of(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ProgramResult run_program(const std::vector<std::string>& arguments, const ProgramWorld& world) {
  Pipe out, err;
  // The parent's write ends must be closed after this, or the reads would never meet end of file.
  const pid_t pid = spawn(arguments, world, out.write, err.write);
  ::close(out.write);
  ::close(err.write);
  ProgramResult result;
  pollfd streams[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
  std::string* texts[2] = {&result.out, &result.err};
  int open_streams = 2;
  // Both pipes are watched together, since a child blocked on a full one would never finish the
  // other. The minute starts anew with each poll, so it limits silence, not the whole run.
  while (open_streams > 0 && ::poll(streams, 2, 60'000) > 0) {
    for (int index = 0; index < 2; ++index) {
      // A closed stream has fd -1, which poll skips. A hang-up also sets revents, and the read of
      // 0 bytes then closes the stream.
      if (streams[index].fd < 0 || streams[index].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(streams[index].fd, buffer, sizeof buffer);
      if (got > 0) {
        texts[index]->append(buffer, static_cast<size_t>(got));
      } else {
        ::close(streams[index].fd);
        streams[index].fd = -1;
        --open_streams;
      }
    }
  }
  for (const pollfd& stream : streams) {
    if (stream.fd >= 0) ::close(stream.fd);
  }
  if (open_streams > 0) ::kill(pid, SIGKILL);  // still writing after a minute: it is not ending by itself
  result.status = exit_status_of(pid);
  return result;
}

ProgramUnderTest::ProgramUnderTest(const std::vector<std::string>& arguments, const ProgramWorld& world) {
  Pipe out;
  pid_ = spawn(arguments, world, out.write, STDERR_FILENO);
  ::close(out.write);
  output_ = out.read;
  const std::string banner = "Threadmere is running at http://127.0.0.1:";
  std::string line;
  char character = 0;
  while (::read(output_, &character, 1) == 1) {
    if (character != '\n') {
      line += character;
      continue;
    }
    if (line.starts_with(banner)) {
      // stoi stops at the first character that is not a digit, so text after the port does not
      // matter.
      port_ = std::stoi(line.substr(banner.size()));
      return;
    }
    line.clear();
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  ::close(output_);
  throw std::runtime_error("the program ended before it served");
}

ProgramUnderTest::~ProgramUnderTest() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (output_ >= 0) ::close(output_);
}

int ProgramUnderTest::interrupt_and_wait() {
  ::kill(pid_, SIGINT);
  const int status = exit_status_of(pid_);
  // Tells the destructor that the child is already reaped; its number may by then belong to
  // another process.
  pid_ = -1;
  return status;
}

}  // namespace threadmere::testing
