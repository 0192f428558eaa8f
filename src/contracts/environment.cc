/*
 * Answers each question from the running process: environment variables, stat, the system clock
 * and the /proc link. One stateless object, made on first use, serves every caller.
 */
#include "contracts/environment.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace threadmere {
namespace {

class ProcessEnvironment final : public Environment {
 public:
  std::filesystem::path home_directory() const override {
    const char* home = std::getenv("HOME");
    return home != nullptr ? std::filesystem::path(home) : std::filesystem::path();
  }

  // As given, even when it is not there: making a folder in it then fails and says so.
  std::filesystem::path temporary_directory() const override {
    // An empty TMPDIR counts as unset, as an empty path would put folders relative to the working
    // directory.
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? std::filesystem::path(folder) : std::filesystem::path("/tmp");
  }

  std::optional<FileStatus> file_status(const std::filesystem::path& path) const override {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
      throw std::filesystem::filesystem_error("stat", path, std::error_code(errno, std::generic_category()));
    }
    // Widened to 64 bits before multiplying, so the product is not cut short: 2 s and 5 ns give
    // 2000000005.
    return FileStatus{static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
                      static_cast<int64_t>(status.st_size)};
  }

  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }

  std::filesystem::path running_executable() const override {
    // The error_code overload turns a missing /proc into an empty path instead of an exception.
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : executable;
  }
};

}  // namespace

const Environment& Environment::process() {
  static const ProcessEnvironment environment;
  return environment;
}

}  // namespace threadmere
