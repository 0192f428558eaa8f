// The Environment is what the program's portable layers read of the system
// around them: the user's home folder, the temporary folder, the status of a
// file, the clock and the running program's own file. Nothing below the
// shell reaches these another way, so a test hands its own Environment (a
// fake in tests/support) instead of changing the process's. The Platform
// (shell/platform.h) is an Environment; Environment::process() is the
// process's own, for code that runs without a platform (tools, tests of the
// real thing). Implementations are thread-safe and live as long as their users.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace threadmere {

struct FileStatus {
  int64_t modified_ns = 0;  // since the Unix epoch
  int64_t size = 0;
  bool operator==(const FileStatus&) const = default;
};

class Environment {
 public:
  virtual ~Environment() = default;

  // $HOME; empty when it is not set.
  virtual std::filesystem::path home_directory() const = 0;
  // Where private temporary folders are made: $TMPDIR, else /tmp.
  virtual std::filesystem::path temporary_directory() const = 0;
  // nullopt when nothing is at the path (or a folder on the way is not one);
  // throws std::filesystem::filesystem_error for any other failure.
  virtual std::optional<FileStatus> file_status(const std::filesystem::path& path) const = 0;
  virtual std::chrono::system_clock::time_point now() const = 0;
  // The running program's file, links resolved; empty when unknown.
  virtual std::filesystem::path running_executable() const = 0;

  // The process's own environment: stateless, reads the system on each call.
  static const Environment& process();
};

}  // namespace threadmere
