// The people of an iPhone or iPad address book (AddressBook.sqlitedb, as a
// backup holds it): ABPerson has one row per person, ABMultiValue one row per
// telephone number, e-mail address or other labelled value of a person.
// read_address_book reads a private copy of it (or a connection on its image
// in memory) in one pass and returns plain values; matching them with
// participants is left to the contact look-up.
// A pure reader: safe from any thread on its own connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "store/sqlite_handle.h"

namespace threadmere {

// ABMultiValue.property of a telephone number and of an e-mail address.
inline constexpr int64_t ADDRESS_BOOK_PHONE_PROPERTY = 3;
inline constexpr int64_t ADDRESS_BOOK_EMAIL_PROPERTY = 4;

// A person's name parts as stored (empty when NULL), and their numbers and
// addresses in the order the address book keeps them.
struct AddressBookPerson {
  std::string first_name;
  std::string last_name;
  std::string nickname;
  std::string organization;
  std::vector<std::string> phone_numbers;
  std::vector<std::string> email_addresses;
  bool operator==(const AddressBookPerson&) const = default;
};

// Every person in ABPerson order (ROWID). A value that is not valid UTF-8 is
// left out; a missing optional column reads as empty. Throws DatabaseError
// when the file is not an address book SQLite can read.
std::vector<AddressBookPerson> read_address_book(const std::filesystem::path& path);
// The same on an open connection, which it closes.
std::vector<AddressBookPerson> read_address_book(Connection db);

}  // namespace threadmere
