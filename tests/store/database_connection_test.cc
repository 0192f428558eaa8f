/*
 * Tests how an Archive opens its SQLite database for reading: in place where that works, from a
 * private copy where the folder refuses it, and with an error where neither is possible. A test
 * opens an Archive on a small chat.db or a MessagesFixture, then looks at open_readers(), the
 * copies left behind and the exception. Tests that depend on file permissions run their body in a
 * forked child without root's rights. A failed expectation there would be lost to the parent, so
 * the body returns a number that says where it stopped, and 0 when it got through.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "store/archive.h"
#include "support/fake_platform.h"
#include "support/messages_fixture.h"

namespace threadmere {
namespace {

using testing::MessagesFixture;
using testing::TemporaryDirectory;

constexpr uid_t NOBODY = 65534;

// A folder of its own for the copies one test makes, given to the archive as
// its environment's temporary folder, so that they are not confused with
// another test's running at the same time. The unprivileged child writes there too.
struct CopyRoot {
  CopyRoot() {
    std::filesystem::permissions(directory.path(), std::filesystem::perms::all);
    environment.temporary = directory.path();
  }
  // The copies in it now.
  std::vector<std::filesystem::path> copies() const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
      // Entries without the prefix are passed over, so an empty result means that no copy folder
      // is left, not that the folder is empty.
      if (entry.path().filename().string().starts_with(TEMPORARY_DIRECTORY_PREFIX)) found.push_back(entry.path());
    }
    return found;
  }
  TemporaryDirectory directory;
  testing::FakePlatform environment;
};

// One chat named "Copy" with one joined message, which is what the tests look for to know they
// read the right file. WAL mode is stored in the database file, so it still holds for connections
// opened later.
void make_chat_db(const std::filesystem::path& path, bool wal) {
  Connection db = testing::open_writer(path);
  const std::string sql = std::string(wal ? "PRAGMA journal_mode=WAL;" : "") +
                          "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);"
                          "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, style INTEGER, display_name TEXT);"
                          "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, handle_id INTEGER, "
                          "date INTEGER, is_from_me INTEGER);"
                          "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);"
                          "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER);"
                          "INSERT INTO chat VALUES (1, 45, 'Copy');"
                          "INSERT INTO message VALUES (1, 'hi', 0, 1000000000, 0);"
                          "INSERT INTO chat_message_join VALUES (1, 1);";
  // ASSERT_EQ needs a function that returns void, and on failure it leaves this function alone:
  // the calling test goes on.
  ASSERT_EQ(sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
}

// Runs body in a child process as an unprivileged user: as nobody when the
// tests run as root (root reads every file, so permission failures can only
// be shown without it), else as the tests' own user. The body's return value
// is the child's exit status.
int run_unprivileged(const std::function<int()>& body) {
  const pid_t child = ::fork();
  // The child leaves through _exit, so it neither runs the exit handlers nor flushes the output
  // buffers it inherited, which would print the parent's pending text twice.
  if (child == 0) {
    // The group has to change first: once the user is no longer root, setgid would be refused.
    if (::geteuid() == 0 && (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)) ::_exit(100);
    int status = 101;
    // An exception that got past here would unwind into the child's own copy of the test runner,
    // which would then carry on with the tests.
    try {
      status = body();
    } catch (...) {
      status = 102;
    }
    ::_exit(status);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal has no exit status and gives 103. The numbers from 100 up belong to
  // this function, so bodies use small ones: 100 means the rights could not be dropped, 102 that
  // the body threw.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 103;
}

// A database that an unprivileged reader can read but not open in place:
// in WAL mode it must create the -shm file beside it, which the folder
// (writable by no one but root) refuses. Copies go to a private temporary root.
struct DatabaseOutOfReach {
  explicit DatabaseOutOfReach(bool wal) {
    // The database is written before the folder loses its write permission, which creating the
    // file needs.
    make_chat_db(path, wal);
    std::filesystem::permissions(directory.path(), std::filesystem::perms(0555));
  }
  CopyRoot root;
  TemporaryDirectory directory;
  // Initialised from directory, so it must stay declared after it.
  const std::filesystem::path path = directory.path() / "chat.db";
};

// The time is compared along with the content, so writing the same bytes again would show as well.
struct FileState {
  std::string digest;
  int64_t mtime_ns = 0;
  bool operator==(const FileState&) const = default;
};

FileState state_of(const std::filesystem::path& path) {
  std::ifstream input(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(input)), {});
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  struct stat status {};
  ::stat(path.c_str(), &status);
  // The hash is kept as raw bytes, which may include zeros, so its length is passed explicitly. A
  // time of 2 s and 5 ns becomes 2000000005.
  return {std::string(reinterpret_cast<char*>(digest), sizeof digest),
          status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec};
}

TEST(DatabaseConnectionTest, MissingFileIsNotFoundAndOpensNothing) {
  CopyRoot root;
  TemporaryDirectory directory;
  const auto missing = directory.path() / "nowhere" / "chat.db";
  Archive archive(missing, {}, root.environment);
  try {
    archive.reader();
    FAIL() << "a reader was opened";
  } catch (const DatabaseNotFoundError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Database not found at " + missing.string() +
                  ". Grant Full Disk Access: System Settings \u2192 Privacy & Security \u2192 Full Disk Access "
                  "\u2192 Add Threadmere");
  }
  EXPECT_EQ(archive.open_readers(), 0);
  EXPECT_TRUE(root.copies().empty());
  // A query that opens its own reader must give the same kind of error as asking for a reader
  // directly.
  EXPECT_THROW(archive.get_conversations(), DatabaseNotFoundError);
}

TEST(DatabaseConnectionTest, ReadersOpenInPlaceSideBySide) {
  MessagesFixture fixture;
  fixture.finish();
  Archive archive(fixture.path());
  {
    Reader first = archive.reader();
    Reader second = archive.reader();
    EXPECT_TRUE(first.is_open() && second.is_open());
    EXPECT_NE(first.connection(), second.connection());
    // No copy directory means that the reader works on the database where it lies.
    EXPECT_FALSE(first.copy_directory());
    EXPECT_EQ(archive.open_readers(), 2);
    first.close();
    EXPECT_FALSE(first.is_open());
    EXPECT_EQ(archive.open_readers(), 1);
    first.close();  // closing twice is fine
    // The move hands the open connection over without counting it again, and the two objects
    // together take just one off the count when the block ends.
    Reader moved = std::move(second);
    EXPECT_EQ(archive.open_readers(), 1);
  }
  EXPECT_EQ(archive.open_readers(), 0);
  // A running total that closing does not lower: two readers were opened, and the move opened no
  // third.
  EXPECT_EQ(archive.connections_opened(), 2);
}

TEST(DatabaseConnectionTest, PathsWithUriCharactersOpenTheRightFile) {
  TemporaryDirectory directory;
  // In an SQLite URI a bare "?" would start the parameters, "#" would end the path, and "%20"
  // would turn into a space, so an unescaped path would name another file.
  for (const char* name : {"a?mode=rwc", "b#frag", "c%20d", "e f"}) {
    const auto folder = directory.path() / name;
    std::filesystem::create_directories(folder);
    make_chat_db(folder / "chat.db", false);
    Archive archive(folder / "chat.db");
    const auto records = archive.get_conversations();
    ASSERT_EQ(records.size(), 1u) << name;
    EXPECT_EQ(records[0].display_name, "Copy");
  }
}

TEST(DatabaseConnectionTest, NotADatabaseFailsWithoutFallback) {
  CopyRoot root;
  TemporaryDirectory directory;
  const auto path = directory.path() / "chat.db";
  std::ofstream(path) << "this is not a database, just text that is long enough to have a header";
  Archive archive(path, {}, root.environment);
  // SQLite looks at a file's content when it first reads from it, not when it opens it, so this
  // runs a query instead of just asking for a reader.
  EXPECT_THROW(archive.get_conversations(), DatabaseError);
  EXPECT_EQ(archive.open_readers(), 0);
  EXPECT_TRUE(root.copies().empty());
}

TEST(DatabaseConnectionTest, UnreadableInPlaceIsServedFromAPrivateCopy) {
  const DatabaseOutOfReach database(/*wal=*/true);
  const auto& path = database.path;
  const FileState before = state_of(path);
  ASSERT_TRUE(database.root.copies().empty());

  const int status = run_unprivileged([&] {
    Archive archive(path, {}, database.root.environment);
    Reader reader = archive.reader();
    if (!reader.copy_directory()) return 1;
    const auto copy = *reader.copy_directory();
    if (!std::filesystem::exists(copy / COPY_FILE_NAME)) return 2;
    struct stat status {};
    // The copy holds someone's messages, so its folder must be open to its owner alone.
    if (::stat(copy.c_str(), &status) != 0 || (status.st_mode & 0777) != 0700) return 3;
    reader.close();
    if (std::filesystem::exists(copy)) return 4;
    // The query makes a copy of its own and must have removed it by the time it returns.
    const auto records = archive.get_conversations();
    if (records.size() != 1 || records[0].display_name != "Copy") return 5;
    if (!database.root.copies().empty() || archive.open_readers() != 0) return 6;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(database.root.copies().empty());
  EXPECT_EQ(state_of(path), before);
}

TEST(DatabaseConnectionTest, NeitherOpenNorCopyGivesTheOpenFailure) {
  const DatabaseOutOfReach database(/*wal=*/false);
  const auto& path = database.path;
  // Without WAL no -shm file is needed, so it is the file's own missing permissions that stop both
  // opening it in place and reading it for a copy.
  std::filesystem::permissions(path, std::filesystem::perms::none);
  ASSERT_TRUE(database.root.copies().empty());
  const int status = run_unprivileged([&] {
    Archive archive(path, {}, database.root.environment);
    try {
      archive.reader();
    } catch (const DatabaseError& error) {
      if (std::string(error.what()) != "Unable to open Messages database. Grant Full Disk Access, or quit Messages.") {
        return 1;
      }
      // The conditional applies to the whole || expression: 2 if a copy or an open reader is left,
      // else 0.
      return !database.root.copies().empty() || archive.open_readers() != 0 ? 2 : 0;
    }
    return 3;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(database.root.copies().empty());
}

TEST(DatabaseConnectionTest, AFailedCloseIsReportedOnlyAfterAReadThatSucceeded) {
  const DatabaseOutOfReach database(/*wal=*/true);  // read from a private copy, whose removal is the close that fails
  const auto& path = database.path;
  const int status = run_unprivileged([&] {
    using std::filesystem::perms;
    Archive archive(path, {}, database.root.environment);
    // Without write permission on its folder the copy cannot be removed.
    const auto set_copy_folder = [](const std::filesystem::path& folder, perms permissions) {
      std::filesystem::permissions(folder, permissions);
    };
    // Declared outside the reads because the path is needed after the reader is gone, to give the
    // permissions back and remove the copy by hand.
    std::optional<std::filesystem::path> kept;
    try {
      with_reader(archive, [&](const Reader& reader) {
        kept = reader.copy_directory();
        set_copy_folder(*kept, perms::owner_read | perms::owner_exec);
        return 1;
      });
      return 1;  // the failed close went unreported
    } catch (const std::filesystem::filesystem_error&) {
    }
    set_copy_folder(*kept, perms::owner_all);
    std::filesystem::remove_all(*kept);
    try {
      // The return type is spelled out because the body has no return statement to take it from.
      with_reader(archive, [&](const Reader& reader) -> int {
        kept = reader.copy_directory();
        set_copy_folder(*kept, perms::owner_read | perms::owner_exec);
        throw std::range_error("the read failed");
      });
      return 2;
    } catch (const std::range_error&) {
    } catch (...) {
      return 3;  // the failed close replaced the read's own failure
    }
    // A close that could not remove its copy has still taken its reader off the count.
    if (archive.open_readers() != 0) return 4;
    set_copy_folder(*kept, perms::owner_all);
    std::filesystem::remove_all(*kept);
    // A reader whose copy stayed can be closed again once the copy can go.
    Reader reader = archive.reader();
    set_copy_folder(*reader.copy_directory(), perms::owner_read | perms::owner_exec);
    try {
      reader.close();
      return 5;
    } catch (const std::filesystem::filesystem_error&) {
    }
    // After the failed close the reader still knows its copy's folder, which lets the second close
    // try again.
    set_copy_folder(*reader.copy_directory(), perms::owner_all);
    reader.close();
    return reader.copy_directory() ? 6 : 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(database.root.copies().empty());
}

TEST(DatabaseConnectionTest, LockedDatabaseFailsAfterTheBusyTimeout) {
  CopyRoot root;
  MessagesFixture fixture;
  fixture.finish();
  Connection writer = testing::open_writer(fixture.path());
  ASSERT_EQ(
      sqlite3_exec(writer.get(), "BEGIN EXCLUSIVE; INSERT INTO chat (style) VALUES (1);", nullptr, nullptr, nullptr),
      SQLITE_OK);
  Archive archive(fixture.path(), {}, root.environment);
  try {
    archive.get_conversations();
    // Unlike FAIL, this does not leave the test, so the ROLLBACK at the end is still reached.
    ADD_FAILURE() << "read through an exclusive lock";
  } catch (const DatabaseError& error) {
    // The low byte of an extended result code is its primary code: SQLITE_BUSY_RECOVERY is 261,
    // and 261 & 0xFF is 5, SQLITE_BUSY.
    EXPECT_EQ(error.sqlite_code() & 0xFF, SQLITE_BUSY);
  }
  EXPECT_EQ(archive.open_readers(), 0);
  EXPECT_TRUE(root.copies().empty());
  sqlite3_exec(writer.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

TEST(DatabaseConnectionTest, ReadingNeverWritesTheDatabase) {
  TemporaryDirectory directory;
  const auto path = directory.path() / "chat.db";
  make_chat_db(path, true);
  // Keep a writer open so -wal and -shm exist beside the database, as on a Mac.
  Connection writer = testing::open_writer(path);
  // Without automatic checkpoints the new row stays in the -wal file. It is joined to no chat, so
  // the archive still lists one conversation.
  ASSERT_EQ(sqlite3_exec(writer.get(), "PRAGMA wal_autocheckpoint=0; INSERT INTO message VALUES (2, 'x', 0, 5, 1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const FileState database = state_of(path);
  // The -shm file is not compared, since readers in WAL mode record their read marks in it.
  const FileState wal = state_of(path.string() + "-wal");
  {
    // The block closes the archive before the files are compared, so what closing does is covered
    // too.
    Archive archive(path);
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(archive.get_conversations().size(), 1u);
      EXPECT_TRUE(archive.conversation_exists(1));
    }
  }
  EXPECT_EQ(state_of(path), database);
  EXPECT_EQ(state_of(path.string() + "-wal"), wal);
}

}  // namespace
}  // namespace threadmere
