#include "store/write_ahead_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "store/backup_format_error.h"
#include "store/memory_database.h"
#include "support/messages_fixture.h"
#include "support/table_contents.h"

namespace threadmere {
namespace {

using testing::file_contents;
using testing::TemporaryDirectory;

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void execute(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << (message != nullptr ? message : "");
  }
  sqlite3_free(message);
}

// A database in WAL mode written by SQLite itself, whose log is checkpointed
// only when the test says so: what a backup copies while the phone writes.
class LoggedDatabase {
 public:
  explicit LoggedDatabase(int page_size = 4096) : path_(folder_.path() / "messages.db") {
    writer_ = testing::open_writer(path_);
    sqlite3_db_config(writer_.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    execute("PRAGMA page_size = " + std::to_string(page_size));
    execute("PRAGMA journal_mode = WAL");
    execute("PRAGMA wal_autocheckpoint = 0");
    execute("CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, date INTEGER)");
    execute("CREATE INDEX message_date ON message (date)");
  }

  void execute(const std::string& sql) { threadmere::execute(writer_.get(), sql); }
  // Folds the log into the file and starts the next one from its beginning.
  void checkpoint() { execute("PRAGMA wal_checkpoint(TRUNCATE)"); }
  // n rows of some length, numbered from first.
  void insert(int first, int count, int text_bytes = 100) {
    execute("WITH RECURSIVE number(value) AS (SELECT " + std::to_string(first) +
            " UNION ALL SELECT value + 1 FROM number WHERE value < " + std::to_string(first + count - 1) +
            ") INSERT INTO message (ROWID, text, date) SELECT value, printf('%0" + std::to_string(text_bytes) +
            "d', value), value * 7 FROM number");
  }
  std::string file() const { return file_contents(path_); }
  std::string log() const { return file_contents(path_.string() + "-wal"); }
  sqlite3* writer() const { return writer_.get(); }

 private:
  TemporaryDirectory folder_;
  std::filesystem::path path_;
  Connection writer_;
};

// A database's rows and its size in bytes.
struct Contents {
  std::map<std::string, testing::TableRows> tables;
  std::size_t bytes = 0;
  bool operator==(const Contents&) const = default;
};

int64_t pragma(sqlite3* db, const char* name) {
  Statement statement(db, std::string("PRAGMA ") + name);
  EXPECT_TRUE(statement.step());
  return statement.integer(0);
}

// What SQLite itself reads from this database file and log.
Contents what_sqlite_reads(std::string_view file, std::string_view log) {
  TemporaryDirectory folder;
  write_bytes(folder.path() / "copy.db", file);
  if (!log.empty()) write_bytes(folder.path() / "copy.db-wal", log);
  Connection db = testing::open_writer(folder.path() / "copy.db");
  Contents contents{testing::table_contents(db.get()), 0};
  contents.bytes = static_cast<std::size_t>(pragma(db.get(), "page_count") * pragma(db.get(), "page_size"));
  return contents;
}

// What an image of the file with the log folded in holds.
Contents what_the_image_holds(std::string_view file, std::string_view log) {
  SecretBytes image = SecretBytes::copy_of(file);
  apply_write_ahead_log(image, log);
  EXPECT_EQ(image.data()[DATABASE_WRITE_VERSION_OFFSET], 1);
  EXPECT_EQ(image.data()[DATABASE_READ_VERSION_OFFSET], 1);
  const std::size_t bytes = image.size();
  const MemoryDatabase database(std::move(image));
  Connection reader = database.open_reader();
  return {testing::table_contents(reader.get()), bytes};
}

std::size_t message_count(const Contents& contents) {
  const auto found = contents.tables.find("message");
  return found == contents.tables.end() ? 0 : found->second.size();
}

// Where the last frame of a log of 4096-byte pages begins.
std::size_t last_frame(const std::string& log) { return log.size() - (WAL_FRAME_HEADER_BYTES + 4096); }

// Each case writes with SQLite, takes the file and log as a backup would,
// and may then damage the log; the image must hold what SQLite reads.
TEST(WriteAheadLogTest, HoldsWhatSqliteReadsFromTheFileAndLog) {
  const struct {
    const char* what;
    std::function<void(LoggedDatabase&)> write;
    std::function<void(std::string& log)> damage;
    std::size_t messages;  // what SQLite reads, to show the case does what it says
  } cases[] = {
      {"commits only in the log",
       [](LoggedDatabase& db) {
         db.insert(1, 50);
         db.checkpoint();
         db.insert(51, 10);
         db.execute("UPDATE message SET text = 'changed' WHERE ROWID = 3");
         db.execute("DELETE FROM message WHERE ROWID BETWEEN 10 AND 19");
       },
       nullptr, 50},
      {"a database that grows in the log",
       [](LoggedDatabase& db) {
         db.insert(1, 20);
         db.checkpoint();
         db.insert(21, 3000, 300);
       },
       nullptr, 3020},
      {"a database that shrinks in the log",
       [](LoggedDatabase& db) {
         db.insert(1, 3000, 300);
         db.checkpoint();
         db.execute("DELETE FROM message WHERE ROWID > 5");
         db.execute("VACUUM");
       },
       nullptr, 5},
      {"a log begun again over older frames",
       [](LoggedDatabase& db) {
         db.insert(1, 2000, 200);
         db.execute("PRAGMA wal_checkpoint(PASSIVE)");
         db.execute("DELETE FROM message WHERE ROWID > 100");
       },
       nullptr, 100},
      {"the last transaction cut short",
       [](LoggedDatabase& db) {
         db.insert(1, 10);
         db.checkpoint();
         db.insert(11, 10);
         db.insert(21, 2000, 200);
       },
       [](std::string& log) { log.resize(log.size() - 3 * (WAL_FRAME_HEADER_BYTES + 4096) - 100); }, 20},
      {"a damaged frame ends what counts",
       [](LoggedDatabase& db) {
         db.insert(1, 10);
         db.checkpoint();
         db.insert(11, 10);
         db.insert(21, 10);
       },
       [](std::string& log) {
         // A byte of the last frame's page: its transaction no longer counts.
         log[log.size() - 10] = static_cast<char>(log[log.size() - 10] ^ 1);
       },
       20},
      {"a frame whose salt is not the log's",
       [](LoggedDatabase& db) {
         db.insert(1, 10);
         db.checkpoint();
         db.insert(11, 10);
         db.insert(21, 10);
       },
       [](std::string& log) {
         // The checksum does not cover the salts; the frame must still not count.
         const std::size_t salt = last_frame(log) + 8;
         log[salt] = static_cast<char>(log[salt] ^ 1);
       },
       20},
      {"a damaged log header: the log holds nothing",
       [](LoggedDatabase& db) {
         db.insert(1, 10);
         db.checkpoint();
         db.insert(11, 10);
       },
       [](std::string& log) { log[12] = static_cast<char>(log[12] ^ 1); }, 10},
      {"an empty log",
       [](LoggedDatabase& db) {
         db.insert(1, 10);
         db.checkpoint();
       },
       nullptr, 10},
  };
  for (const auto& c : cases) {
    LoggedDatabase db;
    c.write(db);
    const std::string file = db.file();
    std::string log = db.log();
    if (c.damage) c.damage(log);
    const auto expected = what_sqlite_reads(file, log);
    EXPECT_EQ(message_count(expected), c.messages) << c.what << ": the case is not what it says";
    EXPECT_EQ(what_the_image_holds(file, log), expected) << c.what;
  }
}

// A transaction still open when the backup was taken: its pages spilled to
// the log, but no commit frame follows them.
TEST(WriteAheadLogTest, LeavesOutFramesAfterTheLastCommit) {
  LoggedDatabase db;
  db.insert(1, 10);
  db.checkpoint();
  db.insert(11, 10);
  db.execute("PRAGMA cache_size = 2");
  db.execute("BEGIN");
  db.insert(21, 3000, 300);
  const std::string file = db.file();
  const std::string log = db.log();
  db.execute("ROLLBACK");
  ASSERT_GT(log.size(), WAL_HEADER_BYTES + 20 * (WAL_FRAME_HEADER_BYTES + 4096)) << "the open transaction spilled";
  const auto expected = what_sqlite_reads(file, log);
  EXPECT_EQ(message_count(expected), 20u);
  EXPECT_EQ(what_the_image_holds(file, log), expected);
}

TEST(WriteAheadLogTest, RefusesALogThatCannotBelongToTheDatabase) {
  // A large database whose log changes only its last pages.
  LoggedDatabase large(4096);
  large.insert(1, 3000, 300);
  large.checkpoint();
  large.execute("UPDATE message SET date = 1 WHERE ROWID = 3000");
  LoggedDatabase small_pages(1024);
  small_pages.checkpoint();
  LoggedDatabase small(4096);
  small.checkpoint();
  const struct {
    const char* what;
    std::string file;
    std::string error;
  } cases[] = {
      {"another page size", small_pages.file(), "its write-ahead log's page size (4096) is not the database's (1024)"},
      {"pages far past the database's end", small.file(), "its write-ahead log puts page "},
  };
  for (const auto& c : cases) {
    SecretBytes image = SecretBytes::copy_of(c.file);
    try {
      apply_write_ahead_log(image, large.log());
      ADD_FAILURE() << c.what << ": applied";
    } catch (const BackupFormatError& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with(c.error)) << c.what << ": " << error.what();
    }
  }
}

// Without a log, an image SQLite left in WAL mode is still read: it is
// marked as a rollback-journal database.
TEST(WriteAheadLogTest, MarksTheImageForReadingWithoutALog) {
  LoggedDatabase db;
  db.insert(1, 5);
  db.checkpoint();
  SecretBytes image = SecretBytes::copy_of(db.file());
  ASSERT_EQ(image.data()[DATABASE_READ_VERSION_OFFSET], 2);
  apply_write_ahead_log(image, "");
  EXPECT_EQ(image.data()[DATABASE_WRITE_VERSION_OFFSET], 1);
  EXPECT_EQ(image.data()[DATABASE_READ_VERSION_OFFSET], 1);
  EXPECT_EQ(image.view(), db.file().replace(18, 2, "\x01\x01"));
}

}  // namespace
}  // namespace threadmere
