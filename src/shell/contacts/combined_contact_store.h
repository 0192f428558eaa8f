// A CombinedContactStore is one ContactStore over several address books (its
// sources), in a fixed order: a contact of an earlier source comes before
// any of a later one, in enumeration and in the predicate queries alike, so
// an earlier source wins a match. A source is read only while it is
// reachable and has granted access; the others are passed over. It owns its
// sources; like them, it is used from the server thread, and only an access
// completion may run elsewhere.
#pragma once

#include <memory>
#include <vector>

#include "shell/contacts/contact_store.h"

namespace threadmere::contacts {

class CombinedContactStore final : public ContactStore {
 public:
  explicit CombinedContactStore(std::vector<std::unique_ptr<ContactStore>> sources);

  // Whether any source is reachable.
  bool is_reachable() const override;
  // Over the reachable sources: authorized when one is; else not_determined
  // when one still has to be asked; else that of the first (denied without any).
  AuthorizationStatus authorization_status() override;
  // Asks every reachable source that has not been asked yet, and answers once
  // all have: granted when any source granted or had already. Without a
  // source to ask it answers at once.
  void request_access(std::function<void(bool granted)> completion) override;
  void enumerate_contacts(const std::function<void(const StoredContact&)>& visit) override;
  std::vector<StoredContact> contacts_matching_phone_number(std::string_view phone_number) override;
  std::vector<StoredContact> contacts_matching_email_address(std::string_view email) override;

 private:
  // The sources that may be read now, in order.
  std::vector<ContactStore*> readable_sources();
  // What the query finds in each readable source, in source order.
  std::vector<StoredContact> gather(const std::function<std::vector<StoredContact>(ContactStore&)>& query);

  std::vector<std::unique_ptr<ContactStore>> sources_;
};

}  // namespace threadmere::contacts
