// The address book of an iPhone or iPad backup as a ContactStore: the people
// of AddressBook.sqlitedb (read from the archive's private copy or its image
// in memory, once, at the first look-up) handed out as StoredContact values, so that the same
// matching and display-name rules as for the vCard file apply. The person
// chose the backup, so access counts as granted; an address book that cannot
// be read yields no contacts. The predicates match as the vCard store's do
// (contact_matching.h). Thread-safe.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "shell/contacts/contact_store.h"
#include "store/sqlite_handle.h"

namespace threadmere::contacts {

class AddressBookContactStore final : public ContactStore {
 public:
  explicit AddressBookContactStore(std::filesystem::path address_book);
  // open: a read-only connection on the address book, asked for at the first look-up.
  explicit AddressBookContactStore(std::function<Connection()> open);

  bool is_reachable() const override { return true; }
  AuthorizationStatus authorization_status() override { return AuthorizationStatus::authorized; }
  void request_access(std::function<void(bool granted)> completion) override { completion(true); }
  void enumerate_contacts(const std::function<void(const StoredContact&)>& visit) override;
  std::vector<StoredContact> contacts_matching_phone_number(std::string_view phone_number) override;
  std::vector<StoredContact> contacts_matching_email_address(std::string_view email) override;

 private:
  using Contacts = std::vector<StoredContact>;
  std::shared_ptr<const Contacts> contacts();

  std::function<Connection()> open_;
  std::mutex mutex_;
  std::shared_ptr<const Contacts> contacts_;  // null until first read
};

}  // namespace threadmere::contacts
