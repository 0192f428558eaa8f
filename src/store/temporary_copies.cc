#include "store/temporary_copies.h"

#include <cstdlib>
#include <mutex>
#include <set>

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

void register_temporary_copy(const std::filesystem::path& directory) {
  static const bool hooked = [] { return std::atexit(remove_at_exit) == 0; }();
  (void)hooked;
  std::lock_guard lock(copies_mutex());
  copies().insert(directory);
}

void forget_temporary_copy(const std::filesystem::path& directory) {
  std::lock_guard lock(copies_mutex());
  copies().erase(directory);
}

void remove_all_temporary_copies() noexcept {
  std::unique_lock lock(copies_mutex(), std::try_to_lock);
  if (!lock.owns_lock()) return;  // a signal arrived mid-update; leaving beats deadlocking
  for (const auto& directory : copies()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
  copies().clear();
}

}  // namespace threadmere
