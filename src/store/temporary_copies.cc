/*
 * Creates private directories and file copies, and tracks the directories in one process-wide set
 * guarded by a mutex. A PrivateDirectory creates its directory and then registers it; it takes the
 * entry out only once the directory is gone. An empty path marks an object that no longer owns
 * anything.
 */
#include "store/temporary_copies.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

namespace threadmere {
namespace {

std::mutex& copies_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::set<std::filesystem::path>& copies() {
  static std::set<std::filesystem::path> registered;
  return registered;
}

void remove_at_exit() { remove_all_temporary_copies(); }

}  // namespace

std::filesystem::path make_private_directory(std::string_view prefix, const std::filesystem::path& parent) {
  // mkdtemp replaces the six X characters in place, so pattern ends up holding the real name.
  std::string pattern = (parent / std::string(prefix)).string() + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {  // mkdtemp makes it 0700
    throw std::filesystem::filesystem_error("mkdtemp", std::error_code(errno, std::generic_category()));
  }
  return pattern;
}

void copy_keeping_metadata(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  struct stat source {};
  if (::stat(from.c_str(), &source) != 0) {
    throw std::filesystem::filesystem_error("stat", from, std::error_code(errno, std::generic_category()));
  }
  // The mask drops the file type bits: a mode of 0100644 becomes 0644. The times are set last
  // because writing the contents changes the modification time.
  std::filesystem::permissions(to, static_cast<std::filesystem::perms>(source.st_mode & 07777));
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) {
    throw std::filesystem::filesystem_error("utimensat", to, std::error_code(errno, std::generic_category()));
  }
}

PrivateDirectory::PrivateDirectory(std::string_view prefix, const std::filesystem::path& parent)
    : path_(make_private_directory(prefix, parent)) {
  // The destructor does not run when a constructor throws, so a directory that could not be
  // registered is removed here.
  try {
    register_temporary_copy(path_);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    throw;
  }
}

PrivateDirectory::~PrivateDirectory() {
  // The path is empty after a move or a successful remove().
  if (path_.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(path_, error);
  // One that stays is tried again at exit.
  if (!error || error == std::errc::no_such_file_or_directory) forget_temporary_copy(path_);
}

void PrivateDirectory::remove() {
  if (path_.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(path_, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    throw std::filesystem::filesystem_error("remove_all", path_, error);
  }
  // Reached only when the directory is gone. Clearing the path afterwards makes a second remove()
  // and the destructor do nothing.
  forget_temporary_copy(path_);
  path_.clear();
}

void register_temporary_copy(const std::filesystem::path& directory) {
  static const bool hooked = [] { return std::atexit(remove_at_exit) == 0; }();
  (void)hooked;
  std::lock_guard lock(copies_mutex());
  copies().insert(directory);
}

void forget_temporary_copy(const std::filesystem::path& directory) {
  std::lock_guard lock(copies_mutex());
  // Erasing a path that is not in the set does nothing.
  copies().erase(directory);
}

void remove_all_temporary_copies() noexcept {
  std::unique_lock lock(copies_mutex(), std::try_to_lock);
  if (!lock.owns_lock()) return;  // a signal arrived mid-update; leaving beats deadlocking
  for (const auto& directory : copies()) {
    // A failure on one directory does not stop the others. The set is emptied afterwards either
    // way, so a later call does not retry it.
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
  copies().clear();
}

}  // namespace threadmere
