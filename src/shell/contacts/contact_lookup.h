// The contact look-ups the rest of the program calls, each through the
// ContactsHelper it is given (main makes one for the process). None of them
// ever fails: an unresolved address is simply absent, a missing contact is
// nullopt, an entry that cannot be enriched comes back unchanged. Server
// thread only, like the helper.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/json_text.h"
#include "shell/contacts/contacts_helper.h"
#include "store/contact_name_lookup.h"

namespace threadmere::contacts {

// The details record of the contact for one phone number or e-mail address
// (an address holds "@"); nullopt when there is none, no store or no access.
// May ask the user for access and wait for the answer.
std::optional<JsonValue> lookup_contact_info(ContactsHelper& helper, std::string_view identifier);

// Display names for a batch of addresses, keyed exactly as passed; never asks
// for access. The store's system lookup on this platform.
ContactNames lookup_contact_names(ContactsHelper& helper, const std::vector<std::string>& identifiers);

// For each contact that holds two or more of the addresses, those it holds,
// as passed; never asks for access. The store's system group lookup.
ContactGroups lookup_contact_groups(ContactsHelper& helper, const std::vector<std::string>& identifiers);

// A copy of a directory entry; when its "identifier" resolves to a contact
// with a display name, with contacts_name, given_name, family_name and
// organization appended in that order.
JsonValue enhance_contact_with_info(ContactsHelper& helper, const JsonValue& contact_data);

}  // namespace threadmere::contacts
