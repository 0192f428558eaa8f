#include "support/running_program.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

extern char** environ;

namespace threadmere::testing {

RunningProgram::RunningProgram(const std::filesystem::path& program, const std::filesystem::path& home,
                               const std::filesystem::path& bin) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  const std::string home_var = "HOME=" + home.string();
  const std::string path_var = "PATH=" + bin.string() + ":/usr/bin:/bin";
  char* env[] = {const_cast<char*>(home_var.c_str()), const_cast<char*>(path_var.c_str()),
                 const_cast<char*>("TZ=UTC"), nullptr};
  const std::string program_text = program.string();
  char* argv[] = {const_cast<char*>(program_text.c_str()), nullptr};
  const int spawned = posix_spawn(&pid_, program_text.c_str(), &actions, nullptr, argv, env);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  output_ = pipe_fds[0];
  if (spawned != 0) {
    pid_ = -1;
    throw std::runtime_error("spawn");
  }
}

RunningProgram::~RunningProgram() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(output_);
}

std::string RunningProgram::read_line() {
  std::string line;
  char c = 0;
  while (::read(output_, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

int RunningProgram::read_port() {
  const std::string banner = read_line();
  const std::string prefix = "Threadmere is running at http://127.0.0.1:";
  if (!banner.starts_with(prefix)) throw std::runtime_error("unexpected start line: " + banner);
  return std::stoi(banner.substr(prefix.size()));
}

int RunningProgram::interrupt_and_wait() {
  ::kill(pid_, SIGINT);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long long RunningProgram::peak_resident_bytes() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6)) * 1024;  // "VmHWM:   12345 kB"
  }
  return -1;
}

void write_stand_in_opener(const std::filesystem::path& bin, const std::filesystem::path& record) {
  const std::filesystem::path opener = bin / "xdg-open";
  {
    std::ofstream script(opener);
    script << "#!/bin/sh\n";
    if (!record.empty()) script << "printf '%s' \"$1\" > '" << record.string() << "'\n";
    script << "exit 0\n";
  }
  std::filesystem::permissions(opener, std::filesystem::perms(0755));
}

}  // namespace threadmere::testing
