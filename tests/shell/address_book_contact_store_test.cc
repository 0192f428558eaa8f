/*
 * Checks the contact store that reads the address book of an iOS backup by setting it beside the
 * vCard store. One run of the demo tool writes the same people in both forms; the participants
 * found in the backup's message database are then looked up through a ContactsHelper over each
 * store, and the answers must agree. A second test gives the store a database without contacts in
 * it.
 */
#include "shell/contacts/address_book_contact_store.h"

#include <gtest/gtest.h>

#include "shell/contacts/contacts_helper.h"
#include "shell/contacts/vcard_contact_store.h"
#include "store/archive_location.h"
#include "store/participant_address.h"
#include "store/sqlite_handle.h"
#include "support/demo_archive.h"
#include "support/messages_fixture.h"

namespace threadmere::contacts {
namespace {

using testing::TemporaryDirectory;

// A backup keeps each file in a folder named after the first two characters of its id, so an id of
// ab12 is found at ab/ab12.
std::filesystem::path hashed(const std::filesystem::path& backup, std::string_view file_id) {
  return backup / std::string(file_id.substr(0, 2)) / std::string(file_id);
}

// The same people as a backup's address book and as a vCard file, written by
// the demo generator: the two sources name every participant alike, for the
// conversation list and for the contact directory.
TEST(AddressBookContactStoreTest, NamesEveryoneAsTheSamePeopleInAVcardFileDo) {
  TemporaryDirectory root;
  const std::filesystem::path backup = root.path() / "backup";
  const std::filesystem::path vcard = root.path() / "contacts.vcf";
  testing::run_demo_tool({"--messages", "3000", "--seed", "8", "--ios-backup", backup.string(), "--vcard",
                          vcard.string()});
  // Read from a copy: the backup itself holds its databases in WAL mode.
  const std::filesystem::path messages = root.path() / "sms.db";
  std::filesystem::copy_file(hashed(backup, BACKUP_MESSAGES_FILE_ID), messages);
  // Each handle goes in twice, as stored and normalized, so both spellings are looked up. The two
  // can be equal, which leaves duplicates in the list.
  std::vector<std::string> identifiers;
  {
    Connection db = open_read_only(messages);
    Statement handles(db.get(), "SELECT id FROM handle ORDER BY ROWID");
    while (handles.step()) {
      // Copied into a string because SQLite's column text is valid only until the next step.
      const std::string id(handles.text_view(0));
      identifiers.push_back(id);
      identifiers.push_back(normalize_participant_address(id));
    }
  }
  const std::filesystem::path address_book = hashed(backup, BACKUP_ADDRESS_BOOK_FILE_ID);
  ContactsHelper from_book([&] { return std::make_unique<AddressBookContactStore>(address_book); });
  ContactsHelper from_vcard([&] { return std::make_unique<VcardContactStore>(vcard); });

  const ContactNames names = from_book.lookup_contact_names(identifiers);
  EXPECT_EQ(names, from_vcard.lookup_contact_names(identifiers));
  // These bounds keep the comparison above from passing on two empty results, or on a lookup that
  // names everyone.
  EXPECT_GT(names.size(), identifiers.size() / 3) << "most people are in the address book";
  EXPECT_LT(names.size(), identifiers.size()) << "and some are not";
  for (const std::string& identifier : identifiers) {
    const bool email = identifier.find('@') != std::string::npos;
    // The @ decides which lookup applies. A failure prints the identifier's position in the list,
    // worked out from its address.
    EXPECT_EQ(email ? from_book.find_contact_by_email(identifier) : from_book.find_contact_by_phone(identifier),
              email ? from_vcard.find_contact_by_email(identifier) : from_vcard.find_contact_by_phone(identifier))
        << "identifier " << &identifier - identifiers.data();
  }
}

// The file is a valid SQLite database whose only table is an unrelated one. Neither the store nor
// the helper may throw: enumeration visits nobody and lookups come back empty.
TEST(AddressBookContactStoreTest, AnUnreadableAddressBookHasNobody) {
  TemporaryDirectory root;
  const std::filesystem::path file = root.path() / "AddressBook.sqlitedb";
  {
    Connection db = testing::open_writer(file);
    ASSERT_EQ(sqlite3_exec(db.get(), "CREATE TABLE other (x)", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  AddressBookContactStore store(file);
  int visited = 0;
  store.enumerate_contacts([&](const StoredContact&) { ++visited; });
  EXPECT_EQ(visited, 0);
  EXPECT_TRUE(store.contacts_matching_phone_number("+15550102030").empty());
  ContactsHelper helper([&] { return std::make_unique<AddressBookContactStore>(file); });
  EXPECT_TRUE(helper.lookup_contact_names({"+15550102030"}).empty());
}

}  // namespace
}  // namespace threadmere::contacts
