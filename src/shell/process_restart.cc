/*
 * Builds the argument list for a new run of the program and replaces the current process image
 * with it by exec. Optional bytes for the new run are put in a pipe that becomes standard input
 * before the exec. Descriptors from 3 up are marked close-on-exec rather than closed, so they
 * still work here if the exec fails.
 */
#include "shell/process_restart.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <string_view>

namespace threadmere {

std::vector<std::string> restart_arguments(const std::filesystem::path& executable,
                                           const std::filesystem::path& archive, const WindowGeometry& window,
                                           bool search_index) {
  std::vector<std::string> arguments = {executable.string(), "--archive", archive.string(), "--window-geometry",
                                        window_geometry_text(window)};
  if (search_index) arguments.emplace_back("--search-index");
  return arguments;
}

namespace {

// A pipe holding bytes and a line feed, made the standard input. The bytes
// fit in the pipe's buffer, so writing them never waits for a reader.
std::error_code feed_standard_input(const SecretBytes& bytes) {
  // The extra 1 is the line feed. With Linux's PIPE_BUF of 4096 the limit is 65536, a pipe's usual
  // capacity, so 65535 bytes still pass and 65536 are refused.
  if (bytes.size() + 1 > PIPE_BUF * 16) return std::make_error_code(std::errc::message_size);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::error_code(errno, std::generic_category());
  const std::string_view text = bytes.view();
  bool written = ::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                 ::write(ends[1], "\n", 1) == 1;
  // Saved at once, since the close that follows may overwrite errno.
  const int error = errno;
  ::close(ends[1]);
  // dup2 does not copy O_CLOEXEC, so standard input stays open across the exec while both original
  // ends do not.
  if (!written || ::dup2(ends[0], STDIN_FILENO) < 0) {
    ::close(ends[0]);
    return std::error_code(written ? errno : error, std::generic_category());
  }
  ::close(ends[0]);
  return {};
}

}  // namespace

std::error_code replace_process(const std::vector<std::string>& arguments, const SecretBytes* standard_input) {
  if (arguments.empty()) return std::make_error_code(std::errc::invalid_argument);
  if (standard_input != nullptr) {
    if (const std::error_code error = feed_standard_input(*standard_input)) return error;
  }
  // These pointers borrow from arguments, which must stay unchanged until execv; the closing null
  // marks the end of the list.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // Threads of other libraries open descriptors without O_CLOEXEC; mark them all.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    // Fallback when close_range fails, as on a kernel without it. fcntl merely fails on numbers
    // that are not open, so its result is ignored.
    for (int fd = 3, limit = static_cast<int>(::sysconf(_SC_OPEN_MAX)); fd < limit; ++fd) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  ::execv(argv[0], argv.data());
  return std::error_code(errno, std::generic_category());
}

}  // namespace threadmere
