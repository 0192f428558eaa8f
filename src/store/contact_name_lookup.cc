/*
 * Keeps one process-wide lookup behind a mutex: installing replaces it, and a query copies it out,
 * then runs the copy.
 */
#include "store/contact_name_lookup.h"

#include <mutex>
#include <utility>

namespace threadmere {
namespace {

std::mutex& lookup_mutex() {
  static std::mutex mutex;
  return mutex;
}

ContactNameLookup& installed_lookup() {
  static ContactNameLookup lookup;
  return lookup;
}

}  // namespace

ContactNames lookup_contact_names(const std::vector<std::string>& addresses) {
  ContactNameLookup lookup;
  {
    // Only the copy is made under the lock, so a slow lookup does not hold up an install.
    std::lock_guard lock(lookup_mutex());
    lookup = installed_lookup();
  }
  if (!lookup) return {};
  return lookup(addresses);
}

void install_system_contact_name_lookup(ContactNameLookup lookup) {
  std::lock_guard lock(lookup_mutex());
  installed_lookup() = std::move(lookup);
}

}  // namespace threadmere
