#include "shell/process_restart.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace threadmere {
namespace {

struct Replaced {
  int status = -1;
  std::string output;
};

// Forks; the child leaves descriptor 9 open without close-on-exec, sends its
// output to a pipe and replaces itself with arguments. When exec fails it
// exits with the error number.
Replaced replace_child(const std::vector<std::string>& arguments, const SecretBytes* standard_input = nullptr) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    ::dup2(::open("/dev/null", O_RDONLY), 9);
    ::_exit(replace_process(arguments, standard_input).value());
  }
  ::close(pipe_ends[1]);
  Replaced replaced;
  char buffer[256];
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) replaced.output.append(buffer, got);
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  replaced.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return replaced;
}

TEST(ProcessRestartTest, TheNewRunKeepsTheEnvironmentAndStreamsButNoOtherDescriptor) {
  ::setenv("THREADMERE_RESTART_MARK", "kept", 1);
  const Replaced replaced =
      replace_child({"/bin/sh", "-c", "echo \"$THREADMERE_RESTART_MARK\"; (true <&9) 2>/dev/null && echo 9 open || echo 9 closed"});
  ::unsetenv("THREADMERE_RESTART_MARK");
  EXPECT_EQ(replaced.status, 0);
  EXPECT_EQ(replaced.output, "kept\n9 closed\n");
}

TEST(ProcessRestartTest, AFailedExecReturnsItsError) {
  EXPECT_EQ(replace_child({"/nonexistent/threadmere"}).status, ENOENT);
  EXPECT_EQ(replace_process({}), std::make_error_code(std::errc::invalid_argument));
}

// A password reaches the new run through its standard input only: the line,
// then the end, and nothing on its command line or in its environment.
TEST(ProcessRestartTest, APasswordIsTheNewRunsStandardInput) {
  const SecretBytes password = SecretBytes::copy_of("correct horse battery");
  const Replaced replaced = replace_child(
      {"/bin/sh", "-c", "IFS= read -r line; echo \"[$line]\"; cat; echo end; env | grep -c horse"}, &password);
  EXPECT_EQ(replaced.output, "[correct horse battery]\nend\n0\n");
}

// The new run must read back what this one meant, whatever the path looks like.
TEST(ProcessRestartTest, TheNewRunParsesTheArchiveAndThePlaceOfTheWindow) {
  for (const char* archive : {"/m/Backup", "-odd/Backup", "--help", "/m/with space/chat.db"}) {
    const WindowGeometry window{-8, 20, 1200, 800};
    const bool search_index = archive[1] == 'm';
    const std::vector<std::string> arguments = restart_arguments("/usr/bin/threadmere", archive, window, search_index);
    ASSERT_EQ(arguments.front(), "/usr/bin/threadmere");
    std::vector<const char*> rest;
    for (size_t index = 1; index < arguments.size(); ++index) rest.push_back(arguments[index].c_str());
    const CommandLine command = parse_command_line(std::span<const char* const>(rest.data(), rest.size()));
    EXPECT_EQ(command.action, CommandLine::Action::run) << archive;
    EXPECT_EQ(command.archive, std::filesystem::path(archive));
    EXPECT_EQ(command.window_geometry, window);
    EXPECT_EQ(command.search_index, search_index) << archive;
  }
}

}  // namespace
}  // namespace threadmere
