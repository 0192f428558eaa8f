#include "shell/process_restart.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>

namespace threadmere {

std::vector<std::string> restart_arguments(const std::filesystem::path& executable,
                                           const std::filesystem::path& archive, const WindowGeometry& window,
                                           bool search_index) {
  std::vector<std::string> arguments = {executable.string(), "--archive", archive.string(), "--window-geometry",
                                        window_geometry_text(window)};
  if (search_index) arguments.emplace_back("--search-index");
  return arguments;
}

std::error_code replace_process(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return std::make_error_code(std::errc::invalid_argument);
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // Threads of other libraries open descriptors without O_CLOEXEC; mark them all.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3, limit = static_cast<int>(::sysconf(_SC_OPEN_MAX)); fd < limit; ++fd) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  ::execv(argv[0], argv.data());
  return std::error_code(errno, std::generic_category());
}

}  // namespace threadmere
