// A ContactStore is the thin door to an address book: its authorization,
// the access request, one enumeration of every contact, and the two
// predicate queries by telephone number and by e-mail address. It hands out
// plain StoredContact values, so the look-up logic above it runs without any
// platform framework; tests put a fake in its place. The platform opens the
// user's (Platform::open_contact_store), which may combine several sources
// (combined_contact_store.h); here the one source is a vCard file
// (vcard_contact_store.h). The store is used from the server thread; only
// the access completion may run on a thread of the platform's own.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace threadmere::contacts {

// The look-ups compare only with authorized and not_determined.
enum class AuthorizationStatus { not_determined, restricted, denied, authorized };

// The six fields the look-ups read. A part the platform reports as null is
// empty here; names are kept exactly as stored, untrimmed.
struct StoredContact {
  std::string given_name;
  std::string family_name;
  std::string nickname;
  std::string organization;
  std::vector<std::string> phone_numbers;    // each number's text, in the contact's order
  std::vector<std::string> email_addresses;  // in the contact's order
};

class ContactStore {
 public:
  virtual ~ContactStore() = default;

  // False when the store has nothing behind it right now (the vCard file is
  // missing); the look-ups then behave as if there were no store at all.
  virtual bool is_reachable() const = 0;

  virtual AuthorizationStatus authorization_status() = 0;

  // Asks the user. The completion runs exactly once, maybe on another thread
  // and maybe long after the caller has stopped waiting, so it must own
  // whatever it touches.
  virtual void request_access(std::function<void(bool granted)> completion) = 0;

  // Calls visit once per contact, in the store's order; every call is over
  // when this returns. Throws when the store cannot be read.
  virtual void enumerate_contacts(const std::function<void(const StoredContact&)>& visit) = 0;

  // The platform's own predicates; the caller uses only the first contact.
  // The argument is passed exactly as the caller was given it. Throw when
  // the store cannot be read.
  virtual std::vector<StoredContact> contacts_matching_phone_number(std::string_view phone_number) = 0;
  virtual std::vector<StoredContact> contacts_matching_email_address(std::string_view email) = 0;
};

}  // namespace threadmere::contacts
