// The store's one way to names: a function from addresses to display names,
// handed to the extractor when it is made. The system lookup (the user's own
// address book, which main passes down from the platform) is joined only to
// the live Messages database, never to another file; any other lookup is a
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

// A lookup chosen by a caller: the system one or a replacement. An empty
// lookup resolves nothing.
struct ContactNameSource {
  ContactNameLookup lookup;
  bool is_system = false;  // what SYSTEM_CONTACT_NAME_LOOKUP records

  static ContactNameSource system(ContactNameLookup lookup) { return {std::move(lookup), true}; }
  static ContactNameSource replacement(ContactNameLookup lookup) { return {std::move(lookup), false}; }
};

}  // namespace threadmere
