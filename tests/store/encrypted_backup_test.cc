/*
 * Tests reading an encrypted iOS backup, using backups that the demo tool writes from a fixed
 * seed. The rows must equal those of the clear databases, nothing decrypted may reach a file, and
 * a damaged backup must be refused with an exact line. Refusals come in two stages: locate_archive
 * turns down an unusable key bag or manifest key without a password, and OpenedArchive::open
 * reports what shows only once the password is used. The damage is done to copies: records_of and
 * bag_of take a key bag apart and rebuild it, while ManifestEditor decrypts Manifest.db, changes
 * it and encrypts it again.
 */
#include "store/encrypted_backup.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "demo/backup_encryption.h"
#include "demo/property_list_writer.h"
#include "store/backup_cipher.h"
#include "store/backup_file_record.h"
#include "store/backup_keys.h"
#include "store/opened_archive.h"
#include "store/property_list.h"
#include "support/demo_archive.h"
#include "support/messages_fixture.h"
#include "support/table_contents.h"

namespace threadmere {
namespace {

using testing::file_contents;
using testing::ScopedEnvironment;
using testing::TemporaryDirectory;

// A test fixture's password, not anyone's secret; it still travels in a file.
constexpr std::string_view PASSWORD = "correct horse battery";
// The ending of those refusals that a new backup would cure. A wrong or missing password and an
// unreadable Manifest.db end differently.
constexpr std::string_view MAKE_AGAIN = "; make the backup again (idevicebackup2 backup --full DIR)";
// Part of the 300 messages, so a reader that ignored the log would come up short against chat.db.
constexpr int MESSAGES_IN_LOG = 25;

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A backup keeps a file in a folder named after the first two characters of its ID: "ab12..." lies
// at ab/ab12....
std::filesystem::path hashed(const std::filesystem::path& backup, std::string_view file_id) {
  return backup / std::string(file_id.substr(0, 2)) / std::string(file_id);
}

SecretBytes password() { return SecretBytes::copy_of(PASSWORD); }

// The same 300 messages (seed 5) in every form the tests compare: chat.db,
// an unencrypted backup and an encrypted one, both with their last messages
// still in sms.db-wal. Encrypted with few rounds, so opening is quick.
class DemoBackups {
 public:
  DemoBackups() {
    const std::filesystem::path password_file = root_.path() / "password";
    // The newline ends the line in the file and is not part of the password: the tests open the
    // backup with PASSWORD alone.
    write_bytes(password_file, std::string(PASSWORD) + "\n");
    testing::run_demo_tool({"--messages", "300", "--seed", "5", "--output", chat_db().string()});
    const std::vector<std::string> common = {"--messages", "300", "--seed", "5", "--ios-messages-in-log",
                                             std::to_string(MESSAGES_IN_LOG)};
    // Starts from a fresh copy of the common arguments on each call, so the options of one backup
    // do not carry over to the next.
    auto with = [&](std::vector<std::string> more) {
      std::vector<std::string> arguments = common;
      arguments.insert(arguments.end(), more.begin(), more.end());
      return arguments;
    };
    testing::run_demo_tool(with({"--ios-backup", plain().string()}));
    testing::run_demo_tool(with({"--ios-backup", encrypted().string(), "--ios-password-file", password_file.string(),
                                 "--ios-rounds", "10,10"}));
  }

  std::filesystem::path chat_db() const { return root_.path() / "chat.db"; }
  std::filesystem::path plain() const { return root_.path() / "plain"; }
  std::filesystem::path encrypted() const { return root_.path() / "encrypted"; }

  // A copy of the encrypted backup to damage.
  std::filesystem::path copy(const std::string& name) const {
    const std::filesystem::path copy = root_.path() / name;
    // Use a name once per object: with no overwrite option given, copying onto files that already
    // exist throws. The tests below number their copies for this reason.
    std::filesystem::copy(encrypted(), copy, std::filesystem::copy_options::recursive);
    return copy;
  }

 private:
  TemporaryDirectory root_;
};

// Takes the connection over, so it is closed by the time the rows are compared.
std::map<std::string, testing::TableRows> contents_of(Connection db) { return testing::table_contents(db.get()); }

// The refusal's line, or what happened instead.
std::string refusal_of(const std::function<void()>& open) {
  // Any other exception passes through and fails the test. A backup that opens gives "opened", so
  // a missing refusal shows up as a plain difference between two texts.
  try {
    open();
    return "opened";
  } catch (const ArchiveRefused& refusal) {
    return refusal.what();
  }
}

std::string open_refusal(const std::filesystem::path& backup) {
  // Locating is done inside the callback too, so a refusal at either stage is caught.
  return refusal_of([&] { OpenedArchive::open(locate_archive(backup), password()); });
}

TEST(EncryptedBackupTest, RightPasswordGivesTheRowsOfTheSameDemo) {
  const DemoBackups demos;
  // Locating needs no password: the kind, the device name and the place of the messages file are
  // known before anything is decrypted.
  const ArchiveLocation location = locate_archive(demos.encrypted());
  EXPECT_TRUE(location.encrypted);
  EXPECT_EQ(location.kind, ArchiveKind::ios_backup);
  EXPECT_EQ(location.device_name, "Demo iPhone");
  EXPECT_EQ(location.database, hashed(demos.encrypted(), BACKUP_MESSAGES_FILE_ID));

  const std::unique_ptr<OpenedArchive> archive = OpenedArchive::open(location, password());
  ASSERT_TRUE(archive->in_memory());
  // The clear database exists in memory alone, so there is no path to give. The same goes for the
  // address book, which is reached through its image instead.
  EXPECT_TRUE(archive->database().empty());
  EXPECT_EQ(archive->address_book(), std::nullopt);
  // Once opened, the location names the log and the address book too, as the encrypted files in
  // the backup and not as clear copies.
  EXPECT_EQ(archive->location().database_wal, hashed(demos.encrypted(), BACKUP_MESSAGES_WAL_FILE_ID))
      << "the log Manifest.db lists";
  EXPECT_EQ(archive->location().address_book, hashed(demos.encrypted(), BACKUP_ADDRESS_BOOK_FILE_ID));

  // chat.db holds every message in its file; the backup's last ones were only in the log.
  const auto expected = contents_of(open_read_only(demos.chat_db()));
  // Makes sure that the comparisons below are not between empty tables.
  EXPECT_EQ(expected.at("message").size(), 300u);
  EXPECT_EQ(contents_of(archive->open_messages_reader()), expected);
  // The image must hand out the same rows as the archive's own reader.
  EXPECT_EQ(contents_of(archive->messages_image()->open_reader()), expected);

  const std::unique_ptr<OpenedArchive> plain = OpenedArchive::open(locate_archive(demos.plain()));
  ASSERT_TRUE(plain->address_book().has_value());
  ASSERT_NE(archive->address_book_image(), nullptr);
  const auto people = contents_of(archive->address_book_image()->open_reader());
  EXPECT_EQ(people, contents_of(open_read_only(*plain->address_book())));
  // Two empty address books would be equal as well, so at least one person has to be there.
  EXPECT_FALSE(people.at("ABPerson").empty());
  EXPECT_EQ(contents_of(plain->open_messages_reader()), expected) << "the unencrypted backup, read from its copy";
}

TEST(EncryptedBackupTest, RefusesAWrongPasswordAndOneNeverGiven) {
  const DemoBackups demos;
  const std::string backup = demos.encrypted().string();
  // One character short, one letter in the other case, one leading space: nothing may be trimmed,
  // folded or completed on the way to the key.
  for (const std::string wrong : {"correct horse batter", "Correct horse battery", " correct horse battery"}) {
    EXPECT_EQ(refusal_of([&] { OpenedArchive::open(locate_archive(backup), SecretBytes::copy_of(wrong)); }),
              "threadmere: the password does not open this backup (" + backup + ")")
        << wrong;
  }
  const std::string without = "threadmere: " + backup + " is an encrypted backup, and no password was given for it";
  // Leaving the password out must give the same line through both ways of opening.
  EXPECT_EQ(refusal_of([&] { open_archive(backup); }), without);
  EXPECT_EQ(refusal_of([&] { OpenedArchive::open(locate_archive(backup)); }), without);
}

// Every name, size, time and content hash under a folder.
std::map<std::string, std::string> fingerprint(const std::filesystem::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string line = entry.is_regular_file() ? "file " + std::to_string(entry.file_size()) : "folder";
    // A folder's time changes when something is created or removed in it, so even a file that was
    // made in a subfolder and deleted again leaves a trace. The time of root itself is not among
    // the entries.
    line += " " + std::to_string(entry.last_write_time().time_since_epoch().count());
    if (entry.is_regular_file()) {
      const std::string bytes = file_contents(entry.path());
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int length = 0;
      EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
      line += " " + std::string(reinterpret_cast<char*>(digest), length);
    }
    // Names are kept relative to root, and the map sorts them, so the order in which the folder is
    // walked does not matter.
    entries[std::filesystem::relative(entry.path(), root).string()] = line;
  }
  return entries;
}

// Files under root holding text; the clear databases begin with the SQLite
// header, which no ciphertext does.
std::vector<std::filesystem::path> files_holding(const std::filesystem::path& root, std::string_view text) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && file_contents(entry.path()).find(text) != std::string::npos) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// Descriptors of this process on files that were removed while open, as
// SQLite's temporary files are.
std::vector<std::string> open_removed_files() {
  std::vector<std::string> removed;
#ifdef __linux__
  // Linux shows each descriptor as a link, and adds " (deleted)" to the target once the file's
  // name is gone. Elsewhere the list stays empty and comparing two of them says nothing.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // A descriptor may be closed between listing and reading it; with an error code such an entry
    // is skipped instead of throwing.
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.ends_with(" (deleted)")) removed.push_back(target);
  }
#endif
  return removed;
}

TEST(EncryptedBackupTest, NothingDecryptedReachesAFileAndTheBackupStaysAsItWas) {
  const DemoBackups demos;
  TemporaryDirectory temporary;
  // Set before the archive is opened, so that temporary files made anywhere along the way would
  // land in a folder this test watches.
  const ScopedEnvironment tmpdir("TMPDIR", temporary.path().string());
  // The header's 15 visible characters, without the zero byte that follows them in a database
  // file.
  const std::string sqlite_header("SQLite format 3", 15);
  // The longest message is the one least likely to turn up in ciphertext by chance. It comes from
  // chat.db, which holds the same messages as the backup.
  const std::string some_text = [&] {
    Connection db = open_read_only(demos.chat_db());
    Statement longest(db.get(), "SELECT text FROM message WHERE text IS NOT NULL ORDER BY length(text) DESC LIMIT 1");
    EXPECT_TRUE(longest.step());
    return std::string(longest.text_view(0));
  }();
  ASSERT_GT(some_text.size(), 20u);
  const auto before = fingerprint(demos.encrypted());
  // The process may already hold removed files of its own, so the later list is compared with this
  // one and not with an empty one.
  const auto removed_before = open_removed_files();

  std::unique_ptr<OpenedArchive> archive = OpenedArchive::open(locate_archive(demos.encrypted()), password());
  {
    // A sort of some megabytes, more than SQLite sorts in memory by default,
    // stopped after a few rows with its statement open: with temporary files
    // on disk this is when one would exist.
    Connection reader = archive->open_messages_reader();
    // Pairing 300 messages with 300 gives 90000 rows, ordered by a joined text that no index can
    // supply, so SQLite has to sort them itself before it returns the first.
    Statement sorted(reader.get(), "SELECT a.guid || b.guid || a.text AS pair FROM message a, message b "
                                   "ORDER BY pair DESC");
    for (int row = 0; row < 10 && sorted.step(); ++row) {
    }
    EXPECT_EQ(open_removed_files(), removed_before);
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
  }
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
  for (const std::string& clear : {sqlite_header, some_text}) {
    EXPECT_EQ(files_holding(demos.encrypted(), clear), std::vector<std::filesystem::path>()) << clear;
  }
  // Closes the archive before the second fingerprint, so that a change made on closing would show
  // as well.
  archive.reset();
  EXPECT_EQ(fingerprint(demos.encrypted()), before) << "nothing inside the backup is created or changed";
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

// A bag's records, to damage one and put them back together.
struct KeybagRecord {
  std::string tag, value;
};

// Expects a well-formed bag, since a length is followed without checking it against what is left.
// It is used on the demo's own bag, before the damage is done.
std::vector<KeybagRecord> records_of(std::string_view bag) {
  std::vector<KeybagRecord> records;
  while (bag.size() >= 8) {
    // Going through unsigned char keeps bytes from 0x80 up from turning negative. Length bytes 00
    // 00 01 04 give 260.
    const auto length = static_cast<std::size_t>((static_cast<unsigned char>(bag[4]) << 24) |
                                                 (static_cast<unsigned char>(bag[5]) << 16) |
                                                 (static_cast<unsigned char>(bag[6]) << 8) |
                                                 static_cast<unsigned char>(bag[7]));
    records.push_back({std::string(bag.substr(0, 4)), std::string(bag.substr(8, length))});
    bag.remove_prefix(8 + length);
  }
  return records;
}

// The reverse of records_of. Lengths are worked out from the values, so a bag with records changed
// or left out is still well formed and is refused for its content, not its layout.
std::string bag_of(const std::vector<KeybagRecord>& records) {
  std::string bag;
  for (const KeybagRecord& record : records) {
    const auto length = static_cast<uint32_t>(record.value.size());
    bag += record.tag;
    bag += {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
            static_cast<char>(length)};
    bag += record.value;
  }
  return bag;
}

// Four bytes, high byte first, as the bag stores its numbers: 20000000 is 0x01312D00 and becomes
// 01 31 2D 00.
std::string number(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

// Writes Manifest.plist again with this key bag and manifest key (either
// left out when nullopt).
void write_manifest_plist(const std::filesystem::path& backup, const std::optional<std::string>& keybag,
                          const std::optional<std::string>& manifest_key) {
  // The new file holds at most these three entries; whatever else the demo wrote is dropped.
  // IsEncrypted has to stay, or the backup would not be treated as an encrypted one.
  demo::PlistDictionary manifest{{"IsEncrypted", demo::PlistValue{true}}};
  if (keybag) manifest.push_back({"BackupKeyBag", demo::PlistValue{demo::PlistData{*keybag}}});
  if (manifest_key) manifest.push_back({"ManifestKey", demo::PlistValue{demo::PlistData{*manifest_key}}});
  write_bytes(backup / "Manifest.plist", demo::write_binary_plist(demo::PlistValue{std::move(manifest)}));
}

// Refused while the backup is located, before a password is asked for.
TEST(EncryptedBackupTest, RefusesADamagedOrHostileKeyBagOrManifestKeyAtOnce) {
  const DemoBackups demos;
  const PropertyList plist = parse_property_list(file_contents(demos.encrypted() / "Manifest.plist"));
  const std::string keybag(*plist.find("BackupKeyBag")->data());
  const std::string manifest_key(*plist.find("ManifestKey")->data());
  const auto changed = [&](const std::function<void(std::vector<KeybagRecord>&)>& change) {
    std::vector<KeybagRecord> records = records_of(keybag);
    change(records);
    return bag_of(records);
  };
  const auto without = [&](const std::string& tag) {
    // Removes the record wherever it occurs. WPKY belongs to a class, so all classes lose theirs
    // and the refusal names class 1.
    return changed([&](auto& records) { std::erase_if(records, [&](const auto& r) { return r.tag == tag; }); });
  };
  const auto set = [&](const std::string& tag, std::string value) {
    return changed([&, value](auto& records) {
      for (auto& record : records) {
        if (record.tag == tag) record.value = value;
      }
    });
  };
  std::string length_past_end = keybag;
  // Done on the bytes themselves, because bag_of would write the right length again. Adding 4
  // steps over the tag to the length that follows it.
  length_past_end.replace(length_past_end.find("DPSL") + 4, 4, number(0x7FFFFFFF));
  std::string unknown_class = manifest_key;
  // The manifest key begins with the number of its class, low byte first, so changing the first
  // byte is enough to name class 5.
  unknown_class[0] = 5;  // the one class a phone's bag leaves out

  // The problem is the middle of the expected line, between "whose" and the advice. Twenty million
  // ITER rounds are fewer than the 100000000 allowed for DPIC, so that case shows that the two
  // counts have separate limits.
  const struct {
    const char* what;
    std::optional<std::string> keybag, manifest_key;
    std::string problem;
  } cases[] = {
      {"a bag cut in a record's head", keybag.substr(0, keybag.size() - 46), manifest_key,
       "key bag cannot be used: its last record is cut short"},
      {"a length past the end", length_past_end, manifest_key,
       "key bag cannot be used: its DPSL record runs past the end"},
      {"no DPSL", without("DPSL"), manifest_key, "key bag cannot be used: it has no DPSL record"},
      {"no WPKY", without("WPKY"), manifest_key, "key bag cannot be used: class 1 has no WPKY record"},
      {"a thousand million DPIC rounds", set("DPIC", number(1'000'000'000)), manifest_key,
       "key bag cannot be used: it asks for 1000000000 rounds of DPIC, more than any phone uses (at most "
       "100000000)"},
      {"twenty million ITER rounds", set("ITER", number(20'000'000)), manifest_key,
       "key bag cannot be used: it asks for 20000000 rounds of ITER, more than any phone uses (at most 10000000)"},
      {"no key bag", std::nullopt, manifest_key, "Manifest.plist holds no BackupKeyBag"},
      {"no manifest key", keybag, std::nullopt, "Manifest.plist holds no ManifestKey"},
      {"a manifest key of a class the bag lacks", keybag, unknown_class,
       "ManifestKey is damaged: it names protection class 5, which the key bag holds no key for"},
      {"a manifest key cut short", keybag, manifest_key.substr(0, 43),
       "ManifestKey is damaged: it is 43 bytes long instead of 44"},
  };
  int serial = 0;
  for (const auto& c : cases) {
    const std::filesystem::path backup = demos.copy("keybag" + std::to_string(++serial));
    write_manifest_plist(backup, c.keybag, c.manifest_key);
    // No password appears here, so these refusals come from what Manifest.plist shows by itself.
    EXPECT_EQ(refusal_of([&] { locate_archive(backup); }),
              "threadmere: " + backup.string() + " is an encrypted backup whose " + c.problem + std::string(MAKE_AGAIN))
        << c.what;
  }
}

// Manifest.db decrypted into the test's folder, changed with SQLite and
// encrypted again with its own key: hostile manifests for the tests only.
class ManifestEditor {
 public:
  // Follows the path a real opening takes: the password unlocks the class keys in the bag, one of
  // them unwraps the manifest key, and that key decrypts Manifest.db. The clear copy is then
  // opened for writing in a folder apart from the backup.
  explicit ManifestEditor(const std::filesystem::path& backup) : backup_(backup) {
    const EncryptedBackup encrypted = EncryptedBackup::read(backup);
    keys_.emplace(unlock_backup_keybag(encrypted.keybag(), password()));
    const PropertyList plist = parse_property_list(file_contents(backup / "Manifest.plist"));
    key_ = keys_->unwrap_protected_key(*plist.find("ManifestKey")->data());
    // No size is passed, as Manifest.db has no record that would give one.
    write_bytes(clear_path(), decrypt_backup_file(backup / "Manifest.db", key_, std::nullopt).view());
    db_ = testing::open_writer(clear_path());
  }

  void execute(const std::string& sql) {
    EXPECT_EQ(sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }

  BackupFileRecord record(std::string_view relative_path) {
    Statement lookup(db_.get(), "SELECT file FROM Files WHERE relativePath = ?");
    lookup.bind(1, relative_path);
    EXPECT_TRUE(lookup.step()) << relative_path;
    // Parsed before returning, because the blob belongs to the statement's current row and goes
    // with it.
    return parse_backup_file_record(lookup.blob_view(0));
  }

  void set_record(std::string_view relative_path, const demo::MbFile& file) {
    const std::string blob = demo::keyed_archive_of(file);
    Statement update(db_.get(), "UPDATE Files SET file = ? WHERE relativePath = ?");
    // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes.
    sqlite3_bind_blob(update.get(), 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    update.bind(2, relative_path);
    update.step();
  }

  // Encrypts the changed manifest into the backup.
  void save() {
    // The connection is closed first, so that the changes are in the file when it is read back.
    // After this the editor can make no more changes.
    db_.reset();
    // Encrypting with the same key leaves the ManifestKey in Manifest.plist valid, so the changed
    // manifest still decrypts and its content is what gets refused.
    write_bytes(backup_ / "Manifest.db", demo::encrypt_cbc(file_contents(clear_path()), std::string(key_.view())));
  }

 private:
  std::filesystem::path clear_path() const { return folder_.path() / "Manifest.db"; }

  std::filesystem::path backup_;
  TemporaryDirectory folder_;
  // Optional because the class keys exist only after the constructor's body has unlocked the bag.
  std::optional<BackupClassKeys> keys_;
  SecretBytes key_;
  // Declared after folder_, so it is destroyed first and the database is closed before its folder
  // goes.
  Connection db_;
};

// Carries over the size, class and wrapped key that decryption depends on, so that the one thing a
// test then changes is the cause of the refusal. The mode is that of a regular file with
// permissions 0644.
demo::MbFile mb_file(std::string_view relative_path, const BackupFileRecord& record) {
  demo::MbFile file;
  file.relative_path = relative_path;
  file.size = record.size;
  file.protection_class = record.protection_class;
  file.mode = 0100644;
  file.encryption_key = record.encryption_key;
  return file;
}

// Counts from 1 for the last byte, so 17 is the last byte of the block before the final one. In
// CBC, changing that byte flips the same bit in the last byte of the final decrypted block, which
// is padding. Valid padding bytes run from 1 to 16, and with 0x20 flipped they become 33 to 48, so
// the result is wrong whatever the length was.
void flip_byte(const std::filesystem::path& file, std::size_t from_end) {
  std::string bytes = file_contents(file);
  bytes[bytes.size() - from_end] = static_cast<char>(bytes[bytes.size() - from_end] ^ 0x20);
  write_bytes(file, bytes);
}

// Refused once the password has opened the backup: a manifest or a file
// that is damaged, or a manifest that names paths it must not.
TEST(EncryptedBackupTest, RefusesDamageBehindThePassword) {
  const DemoBackups demos;
  constexpr std::string_view SMS = "Library/SMS/sms.db";
  // Makes a damage step out of a change to the manifest. The change is captured by copy because
  // the step runs later, from the table of cases, when this parameter is gone.
  const auto edit = [](const std::function<void(ManifestEditor&)>& change) {
    return [change](const std::filesystem::path& backup) {
      ManifestEditor editor(backup);
      change(editor);
      editor.save();
    };
  };
  // Like edit, but for the record of the messages database alone: it is rebuilt from the current
  // one, changed and put back.
  const auto with_record = [&](const std::function<void(demo::MbFile&)>& change) {
    return edit([change, SMS](ManifestEditor& editor) {
      demo::MbFile file = mb_file(SMS, editor.record(SMS));
      change(file);
      editor.set_record(SMS, file);
    });
  };
  uint64_t clear_size = 0;
  {
    // Used just to look the size up; without save() the backup copy is left as it was.
    ManifestEditor editor(demos.copy("size"));
    clear_size = editor.record(SMS).size;
  }
  const std::string size_text = std::to_string(clear_size);
  const auto whose = [](std::string_view part, const std::string& problem) {
    return " is an encrypted backup whose " + std::string(part) + " is damaged: " + problem + std::string(MAKE_AGAIN);
  };

  // The size cases fail at different points. Padding fills up to the next multiple of 16, with a
  // whole block added when the size is one already: 4096 clear bytes take 4112 encrypted ones. A
  // record saying 4097 also calls for 4112, so that error shows after decrypting, while 4112 would
  // call for 4128 and fails on the length alone. The case in capitals shows that a fileID is
  // accepted in lower case only.
  const struct {
    const char* what;
    std::function<void(const std::filesystem::path&)> damage;
    std::string line;  // after "threadmere: <backup>"
  } cases[] = {
      {"a fileID that climbs out of the backup",
       edit([](ManifestEditor& m) { m.execute("UPDATE Files SET fileID = '../../../etc/passwd' WHERE relativePath = "
                                             "'Library/SMS/sms.db'"); }),
       " is a backup whose Manifest.db lists Library/SMS/sms.db under a name that is not a fileID (40 hexadecimal "
       "digits)" + std::string(MAKE_AGAIN)},
      {"a fileID in capitals",
       edit([](ManifestEditor& m) { m.execute("UPDATE Files SET fileID = upper(fileID) WHERE relativePath = "
                                             "'Library/SMS/sms.db-wal'"); }),
       " is a backup whose Manifest.db lists Library/SMS/sms.db-wal under a name that is not a fileID (40 "
       "hexadecimal digits)" + std::string(MAKE_AGAIN)},
      {"a size a byte larger", with_record([&](demo::MbFile& f) { f.size += 1; }),
       whose(SMS, "it decrypts to " + size_text + " bytes where its record says " + std::to_string(clear_size + 1))},
      {"a size a block larger", with_record([&](demo::MbFile& f) { f.size += 16; }),
       whose(SMS, "its length does not fit the size its record gives (" + std::to_string(clear_size + 16) +
                      " bytes)")},
      {"a record without its key", with_record([](demo::MbFile& f) { f.encryption_key.reset(); }),
       whose(SMS, "its record in Manifest.db has no EncryptionKey")},
      {"a key of a class the bag lacks", with_record([](demo::MbFile& f) { (*f.encryption_key)[0] = 5; }),
       whose(SMS, "its key names protection class 5, which the key bag holds no key for")},
      {"a key that does not unwrap", with_record([](demo::MbFile& f) { (*f.encryption_key)[30] ^= 1; }),
       whose(SMS, "its key does not unwrap with the key of its class")},
      {"a record that is no property list",
       edit([](ManifestEditor& m) { m.execute("UPDATE Files SET file = x'00' WHERE relativePath = "
                                             "'Library/SMS/sms.db'"); }),
       whose(SMS, "its record in Manifest.db is damaged (not a property list)")},
      {"no Files table", edit([](ManifestEditor& m) { m.execute("DROP TABLE Files"); }),
       whose("Manifest.db", "it has no Files table SQLite can read")},
      {"no row for the messages",
       edit([](ManifestEditor& m) { m.execute("DELETE FROM Files WHERE relativePath = 'Library/SMS/sms.db'"); }),
       " is a backup without a messages database (HomeDomain Library/SMS/sms.db); make a full backup "
       "(idevicebackup2 backup --full DIR)"},
      {"a file a byte short",
       [](const std::filesystem::path& b) {
         const std::filesystem::path file = hashed(b, BACKUP_MESSAGES_FILE_ID);
         // Encrypted files are whole blocks of 16 bytes, so losing a single byte is noticed from
         // the length.
         std::filesystem::resize_file(file, std::filesystem::file_size(file) - 1);
       },
       whose(SMS, "its length is not a multiple of 16 bytes")},
      {"a log a byte short",
       [](const std::filesystem::path& b) {
         // The log gets the same check as the database, and must be refused instead of being left
         // out, which would lose its messages without a word.
         const std::filesystem::path file = hashed(b, BACKUP_MESSAGES_WAL_FILE_ID);
         std::filesystem::resize_file(file, std::filesystem::file_size(file) - 1);
       },
       whose("Library/SMS/sms.db-wal", "its length is not a multiple of 16 bytes")},
      {"bad padding", [](const std::filesystem::path& b) { flip_byte(hashed(b, BACKUP_MESSAGES_FILE_ID), 17); },
       whose(SMS, "its padding is wrong")},
      {"a manifest whose padding is wrong", [](const std::filesystem::path& b) { flip_byte(b / "Manifest.db", 17); },
       whose("Manifest.db", "its padding is wrong")},
      {"a manifest key that does not unwrap",
       [](const std::filesystem::path& b) {
         const PropertyList plist = parse_property_list(file_contents(b / "Manifest.plist"));
         std::string key(*plist.find("ManifestKey")->data());
         // Byte 10 lies in the wrapped part, behind the class number. The class is still found in
         // the bag, and it is the integrity check of the key wrap that fails, which takes the
         // password to discover.
         key[10] = static_cast<char>(key[10] ^ 1);
         write_manifest_plist(b, std::string(*plist.find("BackupKeyBag")->data()), key);
       },
       whose("ManifestKey", "its key does not unwrap with the key of its class")},
  };
  int serial = 0;
  for (const auto& c : cases) {
    const std::filesystem::path backup = demos.copy("damaged" + std::to_string(++serial));
    c.damage(backup);
    EXPECT_EQ(open_refusal(backup), "threadmere: " + backup.string() + c.line) << c.what;
  }

  // Gone between locating and opening.
  const std::filesystem::path backup = demos.copy("gone");
  // Located while the backup is whole, so opening cannot rely on what locating saw: it has to
  // report the missing file itself, with the system's reason and advice on access in place of
  // making the backup again.
  const ArchiveLocation location = locate_archive(backup);
  std::filesystem::remove(backup / "Manifest.db");
  EXPECT_EQ(refusal_of([&] { OpenedArchive::open(location, password()); }),
            "threadmere: " + backup.string() +
                " is an encrypted backup whose Manifest.db cannot be read (No such file or directory); check that "
                "this user may read it");
}

}  // namespace
}  // namespace threadmere
