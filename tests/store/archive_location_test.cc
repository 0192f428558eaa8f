/*
 * Checks how locate_archive turns a path into an ArchiveLocation: a bare database file, a Messages
 * folder, a backup, or a folder of backups. The demo tool generates whole backups, and the tests
 * then edit the manifest, remove files or set times before locating again. Table-driven tests copy
 * one generated backup per case, so a change made for one case cannot reach the next. Expected
 * places inside a backup are worked out by hashed, from the backup's folder and a fileID.
 */
#include "store/archive_location.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "support/demo_archive.h"
#include "support/messages_fixture.h"

namespace threadmere {
namespace {

using testing::MessagesFixture;
using testing::TemporaryDirectory;

// A backup keeps a file in a subfolder named by the first two characters of its fileID, so
// 0123...4567 lies at backup/01/0123...4567.
std::filesystem::path hashed(const std::filesystem::path& backup, std::string_view file_id) {
  return backup / std::string(file_id.substr(0, 2)) / std::string(file_id);
}

// Parent folders are created first because opening an ofstream does not make them. The stream is a
// temporary, so the text is flushed and the file closed when the statement ends, before a test
// looks at it.
void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A small generated backup at folder.
void make_backup(const std::filesystem::path& folder, std::string seed = "5") {
  testing::run_demo_tool({"--messages", "300", "--seed", seed, "--ios-backup", folder.string()});
}

// The string_view is copied into a std::string because sqlite3_exec needs a terminating null,
// which a view does not promise. The connection is local, so it is closed before the caller goes
// on to locate the backup.
void change_manifest(const std::filesystem::path& backup, std::string_view sql) {
  Connection db = testing::open_writer(backup / "Manifest.db");
  ASSERT_EQ(sqlite3_exec(db.get(), std::string(sql).c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
}

TEST(ArchiveLocationTest, DatabaseFilesAndMessagesFolders) {
  TemporaryDirectory root;
  MessagesFixture fixture;
  fixture.finish();
  std::filesystem::create_directories(root.path() / "Messages");
  std::filesystem::copy_file(fixture.path(), root.path() / "Messages" / "chat.db");
  // An empty log is enough: the location reports that chat.db-wal is there, whatever it holds. The
  // copy named "sms copy.db" gets no log beside it, so its database_wal must be empty.
  write_text(root.path() / "Messages" / "chat.db-wal", "");
  std::filesystem::copy_file(fixture.path(), root.path() / "sms copy.db");

  const ArchiveLocation file = locate_archive(root.path() / "sms copy.db");
  EXPECT_EQ(file.kind, ArchiveKind::database_file);
  EXPECT_EQ(file.database, root.path() / "sms copy.db");
  EXPECT_EQ(file.database_wal, std::nullopt);
  EXPECT_EQ(file.name(), "sms copy.db");
  EXPECT_EQ(file.backup, std::nullopt);

  // Three spellings of one folder must give the same normalised path. The path is joined as text,
  // so the trailing slash and the ".." reach locate_archive as written.
  for (const std::string folder_name : {"Messages", "Messages/", "Messages/../Messages"}) {
    const ArchiveLocation folder = locate_archive(root.path().string() + "/" + folder_name);
    EXPECT_EQ(folder.kind, ArchiveKind::messages_folder) << folder_name;
    EXPECT_EQ(folder.named, root.path() / "Messages") << folder_name;
    EXPECT_EQ(folder.database, root.path() / "Messages" / "chat.db") << folder_name;
    EXPECT_EQ(folder.database_wal, root.path() / "Messages" / "chat.db-wal") << folder_name;
    EXPECT_EQ(folder.name(), "Messages") << folder_name;
  }
  // Naming chat.db itself changes the kind to database_file, yet the log beside it is still found.
  const ArchiveLocation named_file = locate_archive(root.path() / "Messages" / "chat.db");
  EXPECT_EQ(named_file.kind, ArchiveKind::database_file);
  EXPECT_EQ(named_file.database_wal, root.path() / "Messages" / "chat.db-wal");
}

TEST(ArchiveLocationTest, BackupFolder) {
  TemporaryDirectory root;
  const std::filesystem::path backup = root.path() / "00008110-0011";
  make_backup(backup);
  // A backup may be named by its folder or by the Manifest.db in it, and both must give the same
  // location, with the folder as the backup and as the source of its name.
  for (const std::filesystem::path& named : {backup, backup / "Manifest.db"}) {
    const ArchiveLocation location = locate_archive(named);
    EXPECT_EQ(location.kind, ArchiveKind::ios_backup) << named;
    EXPECT_EQ(location.backup, backup) << named;
    EXPECT_EQ(location.name(), "00008110-0011") << named;
    EXPECT_EQ(location.database, hashed(backup, BACKUP_MESSAGES_FILE_ID)) << named;
    EXPECT_EQ(location.database_wal, std::nullopt) << named;
    EXPECT_EQ(location.address_book, hashed(backup, BACKUP_ADDRESS_BOOK_FILE_ID)) << named;
    EXPECT_EQ(location.device_name, "Demo iPhone") << named;
    EXPECT_EQ(location.backup_date, "2025-06-30T21:14:05Z") << named;
    // Zero means the backup was named directly; a count is given when it was picked from a folder
    // of backups.
    EXPECT_EQ(location.backups_in_folder, 0u) << named;
    EXPECT_FALSE(location.encrypted) << named;
  }
}

// Its Manifest.db is ciphertext: the files are where their fileIDs put them,
// and nothing is read through a copy.
TEST(ArchiveLocationTest, EncryptedBackupIsLocatedWithoutItsPassword) {
  TemporaryDirectory root, temporary;
  // Temporary files are sent to an empty folder of their own, so the is_empty check below would
  // reveal a copy left there. This has to be in place before locate_archive runs.
  const testing::ScopedEnvironment tmpdir("TMPDIR", temporary.path().string());
  const std::filesystem::path backup = root.path() / "encrypted";
  write_text(root.path() / "password", "demo password\n");
  // One round each keeps the key derivation short. The last option puts some messages in a
  // write-ahead log, which is why database_wal is expected here and not for the plain backup.
  testing::run_demo_tool({"--messages", "300", "--seed", "5", "--ios-backup", backup.string(), "--ios-password-file",
                          (root.path() / "password").string(), "--ios-rounds", "1,1", "--ios-messages-in-log", "5"});
  const ArchiveLocation location = locate_archive(backup);
  EXPECT_TRUE(location.encrypted);
  EXPECT_EQ(location.kind, ArchiveKind::ios_backup);
  EXPECT_EQ(location.database, hashed(backup, BACKUP_MESSAGES_FILE_ID));
  EXPECT_EQ(location.database_wal, hashed(backup, BACKUP_MESSAGES_WAL_FILE_ID));
  EXPECT_EQ(location.address_book, hashed(backup, BACKUP_ADDRESS_BOOK_FILE_ID));
  EXPECT_EQ(location.device_name, "Demo iPhone");
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));

  // With the messages file gone the location must be refused even though the manifest cannot be
  // read, and the whole text is compared because users see it.
  std::filesystem::remove(hashed(backup, BACKUP_MESSAGES_FILE_ID));
  try {
    locate_archive(backup);
    ADD_FAILURE() << "located without its messages database";
  } catch (const ArchiveRefused& refusal) {
    EXPECT_EQ(refusal.what(), "threadmere: " + backup.string() +
                                  " is a backup without a messages database (HomeDomain Library/SMS/sms.db); make a "
                                  "full backup (idevicebackup2 backup --full DIR)");
  }
}

// What Manifest.db lists decides where each file is; the fileIDs known in
// advance stand in only where it lists nothing usable.
TEST(ArchiveLocationTest, BackupFilesAsTheManifestListsThem) {
  TemporaryDirectory root;
  const std::filesystem::path original = root.path() / "original";
  make_backup(original);
  const std::string other_id = "0123456789abcdef0123456789abcdef01234567";
  // Each case pairs a manifest change with the disk changes that go with it. Where the messages
  // file stays put, as with the climbing fileID, the expected database is the place given by the
  // well-known fileID.
  const struct {
    const char* what;
    std::string sql;
    bool move_messages;  // to the other fileID's place
    bool add_wal;        // a listed sms.db-wal beside
    bool listed_at_other_id;
  } cases[] = {
      {"a fileID of its own", "UPDATE Files SET fileID = '" + other_id + "' WHERE relativePath = 'Library/SMS/sms.db'",
       true, false, true},
      {"no rows at all", "DELETE FROM Files", false, false, false},
      {"no Files table", "DROP TABLE Files", false, false, false},
      {"a fileID that climbs out of the backup",
       "UPDATE Files SET fileID = '../../../etc/passwd' WHERE relativePath = 'Library/SMS/sms.db'", false, false, false},
      {"a listed write-ahead log",
       "INSERT INTO Files VALUES ('" + other_id + "', 'HomeDomain', 'Library/SMS/sms.db-wal', 1, NULL)", false, true,
       false},
  };
  int serial = 0;
  for (const auto& c : cases) {
    const std::filesystem::path backup = root.path() / ("case" + std::to_string(++serial));
    std::filesystem::copy(original, backup, std::filesystem::copy_options::recursive);
    change_manifest(backup, c.sql);
    // The file is moved to where the changed row now points. Its two-character folder, "01" here,
    // must be made first, since rename does not create folders.
    if (c.move_messages) {
      std::filesystem::create_directories(hashed(backup, other_id).parent_path());
      std::filesystem::rename(hashed(backup, BACKUP_MESSAGES_FILE_ID), hashed(backup, other_id));
    }
    if (c.add_wal) write_text(hashed(backup, other_id), "");
    const ArchiveLocation location = locate_archive(backup);
    EXPECT_EQ(location.database, hashed(backup, c.listed_at_other_id ? other_id : BACKUP_MESSAGES_FILE_ID)) << c.what;
    // The log is expected only when a row lists it and its file exists. In that case other_id
    // names the log, while the messages database keeps its usual fileID.
    EXPECT_EQ(location.database_wal, c.add_wal ? std::optional(hashed(backup, other_id)) : std::nullopt) << c.what;
    EXPECT_EQ(location.address_book, hashed(backup, BACKUP_ADDRESS_BOOK_FILE_ID)) << c.what;
  }
}

// The device's name and the backup's date come from Info.plist, else from
// Manifest.plist; a description file that cannot be read costs only what it says.
TEST(ArchiveLocationTest, DescriptionFiles) {
  TemporaryDirectory root;
  const std::filesystem::path original = root.path() / "original";
  make_backup(original);
  // Each field falls back by itself: with only a display name in Info.plist, the name is "Tablet"
  // while the date still comes from Manifest.plist. With both files gone, both fields are empty
  // but the backup is still located.
  const struct {
    const char* what;
    bool remove_info;
    const char* info_text;  // written over Info.plist when not null
    bool remove_manifest_plist;
    bool remove_address_book;
    std::optional<std::string> device_name, backup_date;
  } cases[] = {
      {"no Info.plist", true, nullptr, false, false, "Demo iPhone", "2025-06-30T21:14:05Z"},
      {"Info.plist that is no property list", false, "Device Name = Ann", false, false, "Demo iPhone",
       "2025-06-30T21:14:05Z"},
      {"Info.plist with a display name only", false,
       "<plist><dict><key>Display Name</key><string>Tablet</string></dict></plist>", false, false, "Tablet",
       "2025-06-30T21:14:05Z"},
      {"neither description file", true, nullptr, true, false, std::nullopt, std::nullopt},
      {"no address book", false, nullptr, false, true, "Demo iPhone", "2025-06-30T21:14:05Z"},
  };
  int serial = 0;
  for (const auto& c : cases) {
    const std::filesystem::path backup = root.path() / ("case" + std::to_string(++serial));
    std::filesystem::copy(original, backup, std::filesystem::copy_options::recursive);
    if (c.remove_info) std::filesystem::remove(backup / "Info.plist");
    if (c.info_text != nullptr) write_text(backup / "Info.plist", c.info_text);
    if (c.remove_manifest_plist) std::filesystem::remove(backup / "Manifest.plist");
    if (c.remove_address_book) std::filesystem::remove(hashed(backup, BACKUP_ADDRESS_BOOK_FILE_ID));
    const ArchiveLocation location = locate_archive(backup);
    EXPECT_EQ(location.device_name, c.device_name) << c.what;
    EXPECT_EQ(location.backup_date, c.backup_date) << c.what;
    // Only the address book's file is removed and the manifest is left as it was, so the field
    // depends on the file being on disk.
    EXPECT_EQ(location.address_book.has_value(), !c.remove_address_book) << c.what;
  }
}

// A folder of backups, as a backup tool keeps them: the one whose manifest
// was written last is taken, whatever the order of the names.
TEST(ArchiveLocationTest, FolderOfBackupsTakesTheNewest) {
  TemporaryDirectory root;
  const std::filesystem::path folder = root.path() / "Backup";
  make_backup(folder / "a-newer", "5");
  make_backup(folder / "b-older", "6");
  std::filesystem::create_directories(folder / "c-not-a-backup");
  write_text(folder / "notes.txt", "not a backup");
  // Set explicitly because a-newer is generated first, so its manifest would otherwise be the
  // older one. The names also sort the other way from b-older's later turn as the newest, so
  // neither order of names nor order of making decides.
  const auto now = std::filesystem::file_time_type::clock::now();
  std::filesystem::last_write_time(folder / "b-older" / "Manifest.db", now - std::chrono::hours(48));
  std::filesystem::last_write_time(folder / "a-newer" / "Manifest.db", now - std::chrono::hours(1));

  const ArchiveLocation location = locate_archive(folder);
  EXPECT_EQ(location.kind, ArchiveKind::ios_backup);
  EXPECT_EQ(location.backup, folder / "a-newer");
  // The folder the caller named is kept apart from the backup chosen in it. The count is 2 because
  // the subfolder without a manifest and the text file are not backups.
  EXPECT_EQ(location.named, folder);
  EXPECT_EQ(location.backups_in_folder, 2u);
  EXPECT_EQ(location.name(), "a-newer");

  // Moves b-older from 48 hours ago to now, past a-newer at one hour ago, so a second call must
  // choose again from the current times.
  std::filesystem::last_write_time(folder / "b-older" / "Manifest.db", now);
  EXPECT_EQ(locate_archive(folder).backup, folder / "b-older") << "a backup made since is the newest";
}

}  // namespace
}  // namespace threadmere
