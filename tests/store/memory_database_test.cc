/*
 * Builds a SQLite file of 5000 messages, takes its bytes into memory and queries that image
 * through readers. The tests follow one path: database_bytes makes the image, a MemoryDatabase
 * gets a SecretBytes copy, and single_integer runs a query on a reader. They cover sharing between
 * threads, refused writes, both journal modes and bad input.
 */
#include "store/memory_database.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/messages_fixture.h"
#include "support/table_contents.h"

namespace threadmere {
namespace {

using testing::file_contents;
using testing::TemporaryDirectory;

// A database file of rows enough to span many pages, in WAL mode as a
// phone leaves it, and its bytes.
std::string database_bytes(bool wal_mode = true) {
  TemporaryDirectory folder;
  const std::filesystem::path path = folder.path() / "image.db";
  {
    // The block ends the writer's connection before the bytes are read. In WAL mode new rows go to
    // a side file first, and closing the last connection moves them into the main file.
    Connection db = testing::open_writer(path);
    const std::string sql =
        std::string(wal_mode ? "PRAGMA journal_mode = WAL;" : "") +
        "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT);"
        "WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < 5000) "
        "INSERT INTO message SELECT v, printf('message %06d', v) FROM n;";
    EXPECT_EQ(sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  return file_contents(path);
}

int64_t single_integer(sqlite3* db, const char* sql) {
  Statement statement(db, sql);
  EXPECT_TRUE(statement.step()) << sql;
  return statement.integer(0);
}

TEST(MemoryDatabaseTest, EveryReaderOnEveryThreadReadsTheOneImage) {
  const std::string bytes = database_bytes();
  const auto database = std::make_shared<const MemoryDatabase>(SecretBytes::copy_of(bytes));
  EXPECT_EQ(database->size(), bytes.size());
  Connection first = database->open_reader();
  Connection second = database->open_reader();
  EXPECT_EQ(single_integer(first.get(), "SELECT COUNT(*) FROM message"), 5000);
  EXPECT_EQ(testing::table_contents(second.get()), testing::table_contents(first.get()));

  // Readers opened and used on threads of their own, all at once, while the
  // first two stay open.
  std::vector<int64_t> sums(4);
  std::vector<std::thread> threads;
  for (std::size_t index = 0; index < sums.size(); ++index) {
    // The index is captured by value because the loop changes it. Each thread writes its own
    // element of sums, whose size stays fixed, so no lock is needed before the joins.
    threads.emplace_back([&database, &sums, index] {
      Connection reader = database->open_reader();
      for (int round = 0; round < 20; ++round) {
        sums[index] = single_integer(reader.get(), "SELECT SUM(length(text) + ROWID) FROM message");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Texts such as 'message 000001' have 14 characters, so the sum is 5000 * 14 + 5000 * 5001 / 2 =
  // 12572500.
  const int64_t expected = single_integer(first.get(), "SELECT SUM(length(text) + ROWID) FROM message");
  EXPECT_EQ(sums, std::vector<int64_t>(4, expected));
}

TEST(MemoryDatabaseTest, ReadersNeitherWriteNorSpillToFiles) {
  TemporaryDirectory folder;
  const MemoryDatabase database(SecretBytes::copy_of(database_bytes()));
  Connection reader = database.open_reader();
  for (const char* sql : {"INSERT INTO message (text) VALUES ('new')", "CREATE TABLE other (x)",
                          "DELETE FROM message", "PRAGMA user_version = 3"}) {
    // The low byte is the primary result code; masking off the extended bits accepts any kind of
    // read-only refusal.
    EXPECT_EQ(sqlite3_exec(reader.get(), sql, nullptr, nullptr, nullptr) & 0xFF, SQLITE_READONLY) << sql;
  }
  const std::string attached = (folder.path() / "attached.db").string();
  // The result goes unchecked because the refusal may come here or at the CREATE TABLE below; what
  // counts is that no file appears.
  sqlite3_exec(reader.get(), ("ATTACH '" + attached + "' AS other").c_str(), nullptr, nullptr, nullptr);
  EXPECT_NE(sqlite3_exec(reader.get(), "CREATE TABLE other.t (x)", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_FALSE(std::filesystem::exists(attached));
  EXPECT_EQ(single_integer(reader.get(), "PRAGMA temp_store"), 2) << "sorts and temporary tables stay in memory";
  EXPECT_EQ(single_integer(reader.get(), "SELECT COUNT(*) FROM message"), 5000);
  EXPECT_EQ(single_integer(database.open_reader().get(), "SELECT COUNT(*) FROM message"), 5000)
      << "a refused write changed nothing";
}

TEST(MemoryDatabaseTest, ReadsImagesInEitherJournalMode) {
  for (const bool wal_mode : {true, false}) {
    const std::string bytes = database_bytes(wal_mode);
    // Byte 18 of the header tells the journal modes apart, so this proves that the loop covers
    // both.
    ASSERT_EQ(bytes[18], wal_mode ? 2 : 1);
    const MemoryDatabase database(SecretBytes::copy_of(bytes));
    EXPECT_EQ(single_integer(database.open_reader().get(), "SELECT MAX(ROWID) FROM message"), 5000) << wal_mode;
  }
}

TEST(MemoryDatabaseTest, RefusesWhatIsNoDatabaseAndSurvivesDamage) {
  for (const std::string& bytes : {std::string(), std::string("SQLite format 3"), std::string(4096, 'x')}) {
    try {
      MemoryDatabase database(SecretBytes::copy_of(bytes));
      ADD_FAILURE() << bytes.size() << " bytes accepted";
    } catch (const DatabaseError& error) {
      EXPECT_EQ(error.sqlite_code(), SQLITE_NOTADB);
    }
  }
  // A header and then noise: the reader reports it, nothing crashes.
  std::string damaged = database_bytes(false);
  // The 100-byte file header stays intact, so the constructor accepts the image and the error
  // waits for the query. Byte 100, where the first page's type belongs, becomes 100 * 37 = 3700,
  // which is 116 modulo 256 and no valid type.
  for (std::size_t index = 100; index < damaged.size(); ++index) damaged[index] = static_cast<char>(index * 37);
  const MemoryDatabase database(SecretBytes::copy_of(damaged));
  Connection reader = database.open_reader();
  EXPECT_THROW(single_integer(reader.get(), "SELECT COUNT(*) FROM message"), DatabaseError);
}

}  // namespace
}  // namespace threadmere
