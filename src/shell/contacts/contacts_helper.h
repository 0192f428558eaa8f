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
// main makes the process's one helper over the platform's store and hands it
// to the look-ups (contact_lookup.h). Requests call it from several threads:
// one call at a time uses the store, which need not be thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/json_text.h"
#include "shell/contacts/contact_store.h"
#include "store/contact_name_lookup.h"

namespace threadmere::contacts {

// How long a details look-up waits for the user to answer the permission request.
inline constexpr std::chrono::milliseconds ACCESS_REQUEST_TIMEOUT{30'000};

class ContactsHelper {
 public:
  using StoreFactory = std::function<std::unique_ptr<ContactStore>()>;

  // A factory that throws leaves the store null, with one diagnostic line;
  // the store is never made again.
  explicit ContactsHelper(const StoreFactory& make_store,
                          std::chrono::milliseconds access_wait = ACCESS_REQUEST_TIMEOUT);
  ContactsHelper(const ContactsHelper&) = delete;
  ContactsHelper& operator=(const ContactsHelper&) = delete;

  bool is_available() const;
  bool request_access();

  // A details record, or nullopt. The first contact the store's predicate
  // yields; a record that cannot be built comes back empty (no fields).
  std::optional<JsonValue> find_contact_by_phone(std::string_view phone_number);
  std::optional<JsonValue> find_contact_by_email(std::string_view email);

  // Names keyed by the identifiers exactly as passed; unresolved ones absent.
  ContactNames lookup_contact_names(const std::vector<std::string>& identifiers);
  // For each contact that matches two or more of the identifiers, those it
  // matches, as passed; the same access rule and failures as the names.
  ContactGroups lookup_contact_groups(const std::vector<std::string>& identifiers);

 private:
  // Recursive: a details look-up settles access through request_access().
  mutable std::recursive_mutex store_mutex_;
  std::unique_ptr<ContactStore> store_;
  std::chrono::milliseconds access_wait_;
};

// The details record of a contact: display_name (by the details rule of
// contact_display_names.h), given_name, family_name, nickname, organization,
// phone_numbers, email_addresses. Empty, with one diagnostic line, when a
// field is not valid UTF-8.
JsonValue contact_record(const StoredContact& contact);

}  // namespace threadmere::contacts
