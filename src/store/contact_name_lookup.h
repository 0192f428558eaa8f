// The store's one way to names: a function from addresses to display names.
// The platform installs its source once at start-up (the system lookup);
// anything else put in its place is a replacement. The store joins the system
// lookup only to the live Messages database, never to another file. The
// installed lookup is swapped and read under a lock, so any thread may call
// these; the lookup itself runs on the caller's thread.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace threadmere {

using ContactNames = std::unordered_map<std::string, std::string>;
using ContactNameLookup = std::function<ContactNames(const std::vector<std::string>& addresses)>;

// The platform's lookup, as installed by main; until then (and on platforms
// without an address book) it resolves nothing.
ContactNames lookup_contact_names(const std::vector<std::string>& addresses);
void install_system_contact_name_lookup(ContactNameLookup lookup);

// A lookup chosen by a caller: either the system one or a replacement.
struct ContactNameSource {
  ContactNameLookup lookup;
  bool is_system = false;  // what SYSTEM_CONTACT_NAME_LOOKUP records

  static ContactNameSource system() { return {lookup_contact_names, true}; }
  static ContactNameSource replacement(ContactNameLookup lookup) { return {std::move(lookup), false}; }
};

}  // namespace threadmere
