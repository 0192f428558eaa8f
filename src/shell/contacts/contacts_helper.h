// The ContactsHelper resolves telephone numbers and e-mail addresses to
// people's names through a ContactStore. It owns its store, which may be
// null when the platform has none or creating it failed. Two roads:
//  - lookup_contact_names: one enumeration of the whole store for a batch of
//    addresses; never asks for permission, reads only with access granted;
//  - find_contact_by_phone / find_contact_by_email: one predicate query for
//    a details record; asks for permission while none has been decided, and
//    waits for the answer at most access_wait.
// Failures never leave the helper: an empty map, nullopt, an empty record or
// false, with one diagnostic line on standard output for the details road.
// The process has one instance (_get_contacts_helper), used from the server
// thread; only an access completion runs elsewhere.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/json_text.h"
#include "shell/contacts/contact_store.h"
#include "store/contact_name_lookup.h"

namespace threadmere::contacts {

// The platform's contact store is part of this build.
inline constexpr bool CONTACTS_AVAILABLE = true;

// How long a details look-up waits for the user to answer the permission request.
inline constexpr std::chrono::milliseconds ACCESS_REQUEST_TIMEOUT{30'000};

class ContactsHelper {
 public:
  using StoreFactory = std::function<std::unique_ptr<ContactStore>()>;

  // A factory that throws leaves the store null, with one diagnostic line.
  explicit ContactsHelper(const StoreFactory& make_store,
                          std::chrono::milliseconds access_wait = ACCESS_REQUEST_TIMEOUT);
  ContactsHelper(const ContactsHelper&) = delete;
  ContactsHelper& operator=(const ContactsHelper&) = delete;

  // The process's one helper over the platform store, created at the first
  // call and never re-created, also when its store could not be made.
  static ContactsHelper& _get_contacts_helper();

  bool is_available() const;
  bool request_access();

  // A details record, or nullopt. The first contact the store's predicate
  // yields; a record that cannot be built comes back empty (no fields).
  std::optional<JsonValue> find_contact_by_phone(std::string_view phone_number);
  std::optional<JsonValue> find_contact_by_email(std::string_view email);

  // Names keyed by the identifiers exactly as passed; unresolved ones absent.
  ContactNames lookup_contact_names(const std::vector<std::string>& identifiers);

  static std::set<std::string> _phone_match_keys(std::string_view value);
  static std::string _contact_display_name(const StoredContact& contact);  // the batch name
  // display_name, given_name, family_name, nickname, organization,
  // phone_numbers, email_addresses; empty when a field is not valid UTF-8.
  static JsonValue _contact_to_dict(const StoredContact& contact);

 private:
  std::unique_ptr<ContactStore> store_;
  std::chrono::milliseconds access_wait_;
};

}  // namespace threadmere::contacts
