// The process-wide register of temporary database copies that still exist.
// A copy is registered when its directory is made and forgotten when it is
// removed; whatever is left when the process ends (normal exit, SIGINT,
// SIGTERM) is removed then, so no copy of the user's messages outlives us.
// Thread-safe.
#pragma once

#include <filesystem>

namespace threadmere {

void register_temporary_copy(const std::filesystem::path& directory);
void forget_temporary_copy(const std::filesystem::path& directory);
// Removes every registered copy; ignores failures. Called at exit.
void remove_all_temporary_copies() noexcept;

}  // namespace threadmere
