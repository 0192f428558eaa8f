// The store's one way to names: a function from addresses to display names,
// and beside it one from addresses to the groups of them that a single
// contact holds (what tells that two addresses are one person), both
// handed to the extractor when it is made. The system lookup (the user's own
// address book, which main passes down from the platform) is joined only to
// the live Messages database and to an archive the person opened explicitly,
// never to a file reached any other way; any other lookup is a
// replacement and is used wherever it is given. The lookup runs on the
// thread that asks for the conversation list.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace threadmere {

using ContactNames = std::unordered_map<std::string, std::string>;
using ContactNameLookup = std::function<ContactNames(const std::vector<std::string>& addresses)>;
// Each group: the addresses, as passed, that one contact matches, when it
// matches two or more of them. A contact matching one address is no group.
using ContactGroups = std::vector<std::vector<std::string>>;
using ContactGroupLookup = std::function<ContactGroups(const std::vector<std::string>& addresses)>;

// A lookup chosen by a caller: the system one or a replacement. An empty
// lookup resolves nothing.
struct ContactNameSource {
  ContactNameLookup lookup;
  bool is_system = false;  // what SYSTEM_CONTACT_NAME_LOOKUP records
  ContactGroupLookup groups;  // may be empty: no address is then tied to another

  static ContactNameSource system(ContactNameLookup lookup, ContactGroupLookup groups = {}) {
    return {std::move(lookup), true, std::move(groups)};
  }
  // For an archive the person chose: joined to it whatever its path.
  static ContactNameSource chosen(ContactNameLookup lookup, ContactGroupLookup groups = {}) {
    return {std::move(lookup), false, std::move(groups)};
  }
  static ContactNameSource replacement(ContactNameLookup lookup, ContactGroupLookup groups = {}) {
    return {std::move(lookup), false, std::move(groups)};
  }
};

}  // namespace threadmere
