/*
 * Checks how open_archive turns an archive on disk into a private temporary copy, and what it says
 * when it refuses. Tests point TMPDIR at a path they control, then open a folder, a backup or a
 * file built on the spot, so the copy's place, permissions and removal can be inspected. The copy
 * lives as long as the OpenedArchive object, so database() and address_book() are read before that
 * object goes. Refusals arrive as ArchiveRefused, and their wording is part of what is checked.
 */
#include "store/opened_archive.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "store/address_book.h"
#include "store/archive.h"
#include "support/demo_archive.h"
#include "support/messages_fixture.h"

namespace threadmere {
namespace {

using testing::MessagesFixture;
using testing::ScopedEnvironment;
using testing::TemporaryDirectory;

// Every name in folder, recursively.
std::vector<std::filesystem::path> entries_of(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) entries.push_back(entry.path());
  // Directory iteration has no fixed order; sorting lets two listings of an unchanged folder
  // compare equal.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// A Messages folder holding chat.db in WAL mode and its -wal, as copied from
// a Mac while Messages ran: the chat "Only in the log" has not reached
// chat.db yet. No -shm: it is not copied along.
std::filesystem::path copied_messages_folder(const std::filesystem::path& root) {
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat("In the file");
  fixture.add_chat_message(chat, {.text = "checkpointed", .date = 700000000000000000});
  fixture.execute("PRAGMA journal_mode = WAL");
  Connection writer = testing::open_writer(fixture.path());
  fixture.finish();
  // Without this setting SQLite would fold the log into chat.db and delete it when the last
  // connection closes.
  sqlite3_db_config(writer.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  const char* late =
      "INSERT INTO chat (ROWID, display_name, style) VALUES (7, 'Only in the log', 45);"
      "INSERT INTO message (ROWID, text, date) VALUES (70, 'still in the log', 710000000000000000);"
      "INSERT INTO chat_message_join (chat_id, message_id) VALUES (7, 70);";
  EXPECT_EQ(sqlite3_exec(writer.get(), late, nullptr, nullptr, nullptr), SQLITE_OK);
  const std::filesystem::path folder = root / "Messages";
  std::filesystem::create_directories(folder);
  // Both files are copied while writer is open and the log still holds the late rows: three small
  // inserts are far below SQLite's default automatic checkpoint at 1000 pages.
  std::filesystem::copy_file(fixture.path(), folder / "chat.db");
  std::filesystem::copy_file(fixture.path().string() + "-wal", folder / "chat.db-wal");
  writer.reset();
  return folder;
}

TEST(OpenedArchiveTest, ReadsAPrivateCopyWithItsLogAndRemovesItWhenDone) {
  TemporaryDirectory root, temporary;
  const ScopedEnvironment tmpdir("TMPDIR", temporary.path().string());
  const std::filesystem::path folder = copied_messages_folder(root.path());
  // Taken before opening, because reading a WAL database in place would make SQLite create a -shm
  // file beside it.
  const auto before = entries_of(root.path());

  std::unique_ptr<OpenedArchive> opened = open_archive(folder);
  EXPECT_EQ(opened->location().kind, ArchiveKind::messages_folder);
  // The copy sits one folder below TMPDIR, so two steps up from the database file lead back to it.
  EXPECT_EQ(opened->database().parent_path().parent_path(), temporary.path());
  EXPECT_TRUE(opened->database().parent_path().filename().string().starts_with(ARCHIVE_COPY_PREFIX));
  // Masking with perms::all drops the set-id and sticky bits; what remains must be 0700, so a
  // single group or other bit fails the test.
  EXPECT_EQ((std::filesystem::status(opened->database().parent_path()).permissions() &
             std::filesystem::perms::all),
            std::filesystem::perms::owner_all);
  {
    // The block ends the Archive before the copy under it is removed.
    Archive archive(opened->database());
    std::vector<std::string> names;
    for (const ConversationRecord& record : archive.get_conversations()) names.push_back(record.display_name);
    // The log's chat comes first because its message has the later date, 710000000000000000
    // against 700000000000000000. A copy without the log would list one name.
    EXPECT_EQ(names, (std::vector<std::string>{"Only in the log", "In the file"}));
  }
  EXPECT_EQ(entries_of(root.path()), before) << "nothing is created beside the archive";
  opened.reset();
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

TEST(OpenedArchiveTest, CopiesTheBackupsAddressBook) {
  TemporaryDirectory root, temporary;
  const ScopedEnvironment tmpdir("TMPDIR", temporary.path().string());
  testing::run_demo_tool({"--messages", "300", "--seed", "5", "--ios-backup", (root.path() / "backup").string()});
  const std::unique_ptr<OpenedArchive> opened = open_archive(root.path() / "backup");
  ASSERT_TRUE(opened->address_book().has_value());
  EXPECT_EQ(opened->address_book()->parent_path(), opened->database().parent_path());
  // location() still names the address book in the backup, so this compares the copy with its
  // source. The next line keeps two empty results from passing as equal.
  EXPECT_EQ(read_address_book(*opened->address_book()), read_address_book(*opened->location().address_book));
  EXPECT_FALSE(read_address_book(*opened->address_book()).empty());
}

// Refused after copying: the copy goes at once, and the line names the file.
TEST(OpenedArchiveTest, RefusesACopyThatIsNoMessagesDatabase) {
  TemporaryDirectory root, temporary;
  const ScopedEnvironment tmpdir("TMPDIR", temporary.path().string());
  // The second database has message and chat but no chat_message_join, so it gets past the check
  // for a message table and meets a different refusal.
  const struct {
    const char* file;
    const char* sql;
    std::string line;
  } cases[] = {
      {"notes.db", "CREATE TABLE notes (body TEXT)",
       " is a SQLite database without a message table, not a Messages database; name a chat.db or sms.db file, a "
       "copied Messages folder, or an iPhone or iPad backup folder"},
      {"old-sms.db", "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT); CREATE TABLE chat (ROWID INTEGER)",
       " has a message table but no chat_message_join table: it comes from an older Messages that this program "
       "cannot read"},
  };
  for (const auto& c : cases) {
    const std::filesystem::path file = root.path() / c.file;
    {
      Connection db = testing::open_writer(file);
      ASSERT_EQ(sqlite3_exec(db.get(), c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // Caught by hand instead of with EXPECT_THROW, because the whole text is compared.
    try {
      open_archive(file);
      ADD_FAILURE() << c.file << " was opened";
    } catch (const ArchiveRefused& refusal) {
      EXPECT_EQ(refusal.what(), "threadmere: " + file.string() + c.line);
    }
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path())) << c.file;
  }
}

TEST(OpenedArchiveTest, NoRoomForTheCopyIsARefusal) {
  TemporaryDirectory root;
  MessagesFixture fixture;
  fixture.finish();
  // TMPDIR names a folder that was never created, so there is nowhere to put the copy. The fixture
  // is finished before this changes.
  const ScopedEnvironment tmpdir("TMPDIR", (root.path() / "missing").string());
  try {
    open_archive(fixture.path());
    ADD_FAILURE() << "opened without a temporary folder";
  } catch (const ArchiveRefused& refusal) {
    // Only the start is compared; the reason in brackets is left open.
    EXPECT_TRUE(std::string(refusal.what()).starts_with("threadmere: could not copy " + fixture.path().string() +
                                                        " to a private temporary folder ("))
        << refusal.what();
  }
}

}  // namespace
}  // namespace threadmere
