/*
 * Reads the whole address book into memory at the first look-up and answers every later one from
 * that list. Each query goes through contacts(), which fills the cache under the mutex and hands
 * out shared ownership of an immutable vector, so the matching itself runs without the lock. A
 * DatabaseError is cached as an empty list, whereas another exception leaves the cache null and
 * the next call opens the database again.
 */
#include "shell/contacts/address_book_contact_store.h"

#include <utility>

#include "shell/contacts/contact_matching.h"
#include "store/address_book.h"
#include "store/sqlite_handle.h"

namespace threadmere::contacts {

AddressBookContactStore::AddressBookContactStore(std::filesystem::path address_book)
    : open_([path = std::move(address_book)] { return open_read_only(path); }) {}

AddressBookContactStore::AddressBookContactStore(std::function<Connection()> open) : open_(std::move(open)) {}

std::shared_ptr<const AddressBookContactStore::Contacts> AddressBookContactStore::contacts() {
  // Held during the read as well, so that two first look-ups on different threads do not both open
  // the database.
  std::lock_guard lock(mutex_);
  if (contacts_) return contacts_;
  Contacts read;
  try {
    for (AddressBookPerson& person : read_address_book(open_())) {
      read.push_back({std::move(person.first_name), std::move(person.last_name), std::move(person.nickname),
                      std::move(person.organization), std::move(person.phone_numbers),
                      std::move(person.email_addresses)});
    }
  } catch (const DatabaseError&) {
    read.clear();  // a copy that cannot be read now will not be readable later
  }
  contacts_ = std::make_shared<const Contacts>(std::move(read));
  return contacts_;
}

void AddressBookContactStore::enumerate_contacts(const std::function<void(const StoredContact&)>& visit) {
  const std::shared_ptr<const Contacts> all = contacts();
  for (const StoredContact& contact : *all) visit(contact);
}

std::vector<StoredContact> AddressBookContactStore::contacts_matching_phone_number(std::string_view phone_number) {
  std::vector<StoredContact> found;
  // A text without digits can match nothing, so it does not trigger the first read.
  if (phone_match_keys(phone_number).empty()) return found;
  for (const StoredContact& contact : *contacts()) {
    for (const std::string& number : contact.phone_numbers) {
      if (phone_numbers_match(phone_number, number)) {
        found.push_back(contact);
        // One matching number is enough; going on would list a contact with two matching numbers
        // twice.
        break;
      }
    }
  }
  return found;
}

std::vector<StoredContact> AddressBookContactStore::contacts_matching_email_address(std::string_view email) {
  std::vector<StoredContact> found;
  if (email_match_key(email).empty()) return found;
  for (const StoredContact& contact : *contacts()) {
    for (const std::string& address : contact.email_addresses) {
      if (email_addresses_match(email, address)) {
        found.push_back(contact);
        break;
      }
    }
  }
  return found;
}

}  // namespace threadmere::contacts
