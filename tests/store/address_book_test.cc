/*
 * Builds small SQLite files in a temporary folder and checks what read_address_book returns for
 * them. One schema script feeds the reading test, while the failure test uses a database without
 * the value table and a path with no file. Each database is written in an inner scope, so the
 * writer's connection is gone before the reader opens the path.
 */
#include "store/address_book.h"

#include <gtest/gtest.h>

#include "support/messages_fixture.h"

namespace threadmere {
namespace {

using testing::TemporaryDirectory;

// An address book of an older release: no Nickname column. Values are
// inserted out of their order in the contact, with rows a reader must skip.
constexpr const char* ADDRESS_BOOK = R"sql(
CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, First TEXT, Last TEXT, Organization TEXT);
CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER, identifier INTEGER,
  label INTEGER, value TEXT);
INSERT INTO ABPerson (ROWID, First, Last, Organization) VALUES
  (1, 'Ann', 'Lee', NULL), (2, NULL, NULL, 'Acme'), (4, ' ', 'Stone', '');
INSERT INTO ABMultiValue (UID, record_id, property, identifier, label, value) VALUES
  (10, 1, 3, 1, 1, '555-010-2030'),
  (11, 1, 3, 0, 1, '+1 (555) 010-9999'),
  (12, 1, 4, 0, 2, 'Ann@Example.org'),
  (13, 1, 5, 0, 2, 'https://example.org'),
  (14, 2, 3, 0, 1, '12345'),
  (15, 3, 3, 0, 1, '+15550100000'),
  (16, 4, 4, 0, 2, NULL),
  (17, 4, 4, 1, 2, CAST(x'C328' AS TEXT)),
  (18, 4, 4, 2, 2, 'bo@example.org');
)sql";

TEST(AddressBookTest, ReadsPeopleWithTheirNumbersAndAddresses) {
  TemporaryDirectory folder;
  const std::filesystem::path path = folder.path() / "AddressBook.sqlitedb";
  {
    Connection db = testing::open_writer(path);
    ASSERT_EQ(sqlite3_exec(db.get(), ADDRESS_BOOK, nullptr, nullptr, nullptr), SQLITE_OK);
  }
  // Numbers come in identifier order, not UID order: row 11 (identifier 0) stands before row 10
  // (identifier 1). Row 13 has a property that goes in neither list, row 15 names record 3, which
  // has no person, and rows 16 and 17 hold NULL and invalid UTF-8. NULL and '' both read as empty,
  // but a single space stays.
  const std::vector<AddressBookPerson> want = {
      {"Ann", "Lee", "", "", {"+1 (555) 010-9999", "555-010-2030"}, {"Ann@Example.org"}},
      {"", "", "", "Acme", {"12345"}, {}},
      {" ", "Stone", "", "", {}, {"bo@example.org"}},
  };
  EXPECT_EQ(read_address_book(path), want);
}

TEST(AddressBookTest, AFileThatIsNoAddressBookFails) {
  TemporaryDirectory folder;
  const std::filesystem::path path = folder.path() / "other.db";
  {
    Connection db = testing::open_writer(path);
    ASSERT_EQ(sqlite3_exec(db.get(), "CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY, First TEXT)", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
  }
  EXPECT_THROW(read_address_book(path), DatabaseError) << "no ABMultiValue";
  EXPECT_THROW(read_address_book(folder.path() / "missing.db"), DatabaseError);
}

}  // namespace
}  // namespace threadmere
