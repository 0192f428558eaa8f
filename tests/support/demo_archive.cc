/*
 * Both functions build one shell command line, run it with std::system, drop the generator's
 * standard output and turn a non-zero status into an exception that quotes the command. Paths and
 * arguments go through shell_quoted first, so spaces and quotes in them reach the generator
 * unchanged.
 */
#include "support/demo_archive.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace threadmere::testing {
namespace {

// Single quotes can't be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and reopens it: a'b becomes 'a'\''b'.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char character : text) {
    if (character == '\'') {
      quoted += "'\\''";
    } else {
      quoted += character;
    }
  }
  return quoted + "'";
}

}  // namespace

void run_demo_tool(const std::vector<std::string>& arguments) {
  std::string command = shell_quoted(THREADMERE_DEMO_TOOL);
  for (const std::string& argument : arguments) command += " " + shell_quoted(argument);
  command += " >/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("the demo archive generator failed: " + command);
}

std::filesystem::path demo_archive() {
  // A variable set to nothing counts as unset.
  if (const char* named = std::getenv("THREADMERE_TEST_ARCHIVE"); named != nullptr && *named != '\0') {
    if (!std::filesystem::exists(named)) {
      throw std::runtime_error(std::string("THREADMERE_TEST_ARCHIVE names no file: ") + named);
    }
    return named;
  }
  const std::filesystem::path archive = std::filesystem::path(THREADMERE_BINARY_DIR) / "archives" / "test-archive.db";
  // An existing file is taken as it is, so a new seed or message count below takes effect only
  // once the old file is deleted.
  if (std::filesystem::exists(archive)) return archive;

  std::filesystem::create_directories(archive.parent_path());
  std::filesystem::path fresh = archive;
  // The process id keeps concurrent writers apart, and staying in the archive's own folder lets
  // the rename swap in a finished file in one step.
  fresh += "." + std::to_string(::getpid()) + ".new";
  const std::string command = shell_quoted(THREADMERE_DEMO_TOOL) + " --messages 20000 --seed 11 --force --output " +
                              shell_quoted(fresh.string()) + " >/dev/null";
  if (std::system(command.c_str()) != 0) {
    // With an error_code, a failed removal can't throw in place of the generator's failure.
    std::error_code ignored;
    std::filesystem::remove(fresh, ignored);
    throw std::runtime_error("the demo archive generator failed: " + command);
  }
  std::filesystem::rename(fresh, archive);
  return archive;
}

}  // namespace threadmere::testing
