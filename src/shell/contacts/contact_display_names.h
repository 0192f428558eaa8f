// The two ways a contact's name parts become one display name. Both prefer,
// in this order: given and family name together, the given name, the family
// name, the nickname, the organisation. The batch name (conversation list)
// trims each part first, so a part of only white space counts as missing;
// the details name (contact directory) uses the parts as stored, and a part
// counts as present whenever it is not empty. Pure functions.
#pragma once

#include <string>

#include "shell/contacts/contact_store.h"

namespace threadmere::contacts {

std::string batch_display_name(const StoredContact& contact);    // may be empty
std::string details_display_name(const StoredContact& contact);  // may be empty

}  // namespace threadmere::contacts
