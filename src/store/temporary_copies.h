// The process-wide register of temporary database copies that still exist.
// A copy is registered when its directory is made and forgotten when it is
// removed; whatever is left when the process ends (normal exit, SIGINT,
// SIGTERM) is removed then, so no copy of the user's messages outlives us.
// Thread-safe. Also the two ways such a copy is made: a private directory
// and a copy that keeps the file's metadata.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

namespace threadmere {

// A new directory in parent (the temporary folder), readable and writable
// by this user only, named prefix + a unique suffix. Not registered. Throws
// std::filesystem::filesystem_error.
std::filesystem::path make_private_directory(std::string_view prefix, const std::filesystem::path& parent);

// Copies a file keeping its permission bits and its access and modification
// times. Throws std::filesystem::filesystem_error.
void copy_keeping_metadata(const std::filesystem::path& from, const std::filesystem::path& to);

// A registered private directory owned by one object: made when the object
// is, removed with everything in it when the object goes (or at process
// exit, should it never go). Move-only.
class PrivateDirectory {
 public:
  PrivateDirectory(std::string_view prefix, const std::filesystem::path& parent);
  ~PrivateDirectory();
  PrivateDirectory(PrivateDirectory&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  PrivateDirectory& operator=(PrivateDirectory&&) = delete;
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Removes the directory now. Throws std::filesystem::filesystem_error when
  // that fails; the directory then stays registered, for a later try.
  void remove();

 private:
  std::filesystem::path path_;
};

void register_temporary_copy(const std::filesystem::path& directory);
void forget_temporary_copy(const std::filesystem::path& directory);
// Removes every registered copy; ignores failures. Called at exit.
void remove_all_temporary_copies() noexcept;

}  // namespace threadmere
