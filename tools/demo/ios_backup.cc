/*
 * Writes an archive plan as an iPhone backup folder, and its people as a vCard file. The databases
 * are first written in clear under their hashed names and brought to their final bytes, then read
 * back for the manifest and, with a password, overwritten by their ciphertext; the property lists
 * come last because Manifest.plist carries the key bag. That order matters: a database changed
 * after its manifest record would no longer match it. Identifiers and keys come from two
 * generators seeded from the plan. The address book and the vCard share one contact list, so they
 * name the same people.
 */
#include "demo/ios_backup.h"

#include <openssl/evp.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "demo/people.h"
#include "demo/property_list_writer.h"
#include "demo/random.h"
#include "demo/sqlite_rows.h"

namespace threadmere::demo {
namespace {

constexpr std::string_view HOME_DOMAIN = "HomeDomain";
constexpr std::string_view MESSAGES_PATH = "Library/SMS/sms.db";
constexpr std::string_view MESSAGES_WAL_PATH = "Library/SMS/sms.db-wal";
constexpr std::string_view ADDRESS_BOOK_PATH = "Library/AddressBook/AddressBook.sqlitedb";
constexpr int64_t FILE_FLAG = 1;
constexpr int64_t DIRECTORY_FLAG = 2;
// Octal: a regular file with rw-r--r--, and below it a directory with rwxr-xr-x.
constexpr int64_t FILE_MODE = 0100644;
constexpr int64_t FOLDER_MODE = 040755;
// Seeds the device's identifiers.
constexpr uint64_t DEVICE_SALT = 0x646576696365ULL;
// Seeds an encrypted backup's salts and keys.
constexpr uint64_t KEYS_SALT = 0x6b657962616773ULL;
// 21:14:05 UTC on the archive's last day.
constexpr double BACKUP_SECONDS_SINCE_2001 = static_cast<double>(LAST_DAY * SECONDS_PER_DAY + 21 * 3600 + 14 * 60 + 5);
// 978307200 is the start of 2001 in seconds since 1970, so this is the same moment on the clock
// that MbFile::modified uses.
constexpr int64_t BACKUP_UNIX_SECONDS = static_cast<int64_t>(BACKUP_SECONDS_SINCE_2001) + 978307200;

// Run in this order, since the index and the labels need their tables. The last statement gives
// Mobile, Home and Work the rowids 1, 2 and 3, and write_address_book refers to labels by those
// numbers.
constexpr std::string_view ADDRESS_BOOK_SCHEMA[] = {
    "CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, First TEXT, Last TEXT, Middle TEXT, "
    "FirstPhonetic TEXT, MiddlePhonetic TEXT, LastPhonetic TEXT, Organization TEXT, Department TEXT, Note TEXT, "
    "Kind INTEGER, Birthday TEXT, JobTitle TEXT, Nickname TEXT, Prefix TEXT, Suffix TEXT, FirstSort TEXT, "
    "LastSort TEXT, CreationDate INTEGER, ModificationDate INTEGER, CompositeNameFallback TEXT)",
    "CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER, identifier INTEGER, "
    "label INTEGER, value TEXT, guid TEXT)",
    "CREATE TABLE ABMultiValueLabel (value TEXT, UNIQUE(value))",
    "CREATE TABLE ABMultiValueEntry (parent_id INTEGER, key INTEGER, value TEXT, UNIQUE(parent_id, key))",
    "CREATE INDEX ABMultiValueRecordIDIndex ON ABMultiValue(record_id)",
    "INSERT INTO ABMultiValueLabel (value) VALUES ('_$!<Mobile>!$_'), ('_$!<Home>!$_'), ('_$!<Work>!$_')",
};
// Values of ABMultiValue.property, which tell phone numbers from email addresses in the one table
// they share.
constexpr int64_t PHONE_PROPERTY = 3;
constexpr int64_t EMAIL_PROPERTY = 4;

// fileID is the primary key, so listing the same path twice makes the insert fail.
constexpr std::string_view MANIFEST_SCHEMA[] = {
    "CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB)",
    "CREATE INDEX FilesDomainIdx ON Files(domain)",
    "CREATE INDEX FilesRelativePathIdx ON Files(relativePath)",
    "CREATE INDEX FilesFlagsIdx ON Files(flags)",
    "CREATE TABLE Properties (key TEXT PRIMARY KEY, value BLOB)",
};

// A person of the address book: the names and the addresses they are known by.
struct Contact {
  uint32_t person = 0;
  // When set, the card carries an organization and no first or last name.
  bool organization_only = false;
  std::vector<std::string> phones, emails;
};

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char can hold for bytes beyond ASCII.
std::string upper_ascii(std::string text) {
  for (char& character : text) character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
  return text;
}

// Removes spaces only, not tabs or line ends. Text made up of spaces comes back empty, which
// address_book_contacts then leaves out.
std::string trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

// Who the address book knows, in order of their person number. Every ninth
// person is missing, so some conversations keep their addresses; numbers are
// written the ways people type them and some addresses in capitals, so only
// the matching rules join them to the handles.
std::vector<Contact> address_book_contacts(const ArchivePlan& plan) {
  // Indexed by person % 4: person 4 gets E164, 5 Dressed, 6 Local and 7 Dashed.
  static constexpr PhoneStyle STYLES[] = {PhoneStyle::E164, PhoneStyle::Dressed, PhoneStyle::Local,
                                          PhoneStyle::Dashed};
  // Keyed by person, so several handles of one person gather in one Contact, and walking the map
  // gives the order by person number.
  std::map<uint32_t, Contact> contacts;
  for (const HandleRow& handle : plan.handles) {
    // Handles without a person are skipped, as are persons 8, 17, 26 and so on, whose remainder by
    // 9 is 8.
    if (handle.person == NO_INDEX || handle.person % 9 == 8) continue;
    Contact& contact = contacts[handle.person];
    contact.person = handle.person;
    contact.organization_only = handle.person % 11 == 3;
    // An @ in the handle makes it an email address; everything else counts as a phone number. The
    // address comparison below asks which of the two lists was chosen.
    std::vector<std::string>& values = handle.id.find('@') != std::string::npos ? contact.emails : contact.phones;
    std::string value;
    if (&values == &contact.emails) {
      value = trimmed(handle.id);
      if (handle.person % 4 == 1) value = upper_ascii(value);
      for (const std::string& known : values) {
        // Addresses that differ only in case count as the same one. A cleared value marks the
        // duplicate, and the check after the branches drops it.
        if (upper_ascii(known) == upper_ascii(value)) value.clear();
      }
    } else {
      // The number is built from the person and whether the country is gb, not copied from
      // handle.id, so two handles of one person can lead to the same text. The loop below keeps
      // only the first.
      value = format_phone(phone_number_of(handle.person, handle.country == "gb"), STYLES[handle.person % 4]);
      for (const std::string& known : values) {
        if (known == value) value.clear();
      }
    }
    // The contact stays in the list even if none of its values are kept.
    if (!value.empty()) values.push_back(std::move(value));
  }
  std::vector<Contact> ordered;
  for (auto& entry : contacts) ordered.push_back(std::move(entry.second));
  return ordered;
}

std::string organization_of(const Contact& contact) { return std::string(last_name_of(contact.person)) + " Studio"; }

// Also opens a database that already exists, which switch_to_wal and hold_back_in_log rely on. The
// handle goes into the Connection before the result is checked, because SQLite usually returns one
// even when opening fails, and it still has to be closed.
Connection open_new(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Connection db(raw);
  if (opened != SQLITE_OK) fail(raw, "open " + path.string());
  return db;
}

// A phone keeps its databases in WAL mode; closing the last connection folds
// the log back into the file and removes it, as a backup copies it.
void switch_to_wal(const std::filesystem::path& path) {
  Connection db = open_new(path);
  // The mode is stored in the database file, so hold_back_in_log finds it in force when it opens
  // the file again.
  exec(db.get(), "PRAGMA journal_mode = WAL");
}

// Moves the last count messages (and their chat joins) out of the database
// file into its write-ahead log, as a backup taken while Messages was
// writing holds them: the rows are the same, only where they lie differs.
// The log ends at log_path; the -shm a backup never holds is removed.
void hold_back_in_log(const std::filesystem::path& path, uint64_t count, const std::filesystem::path& log_path) {
  {
    Connection db = open_new(path);
    // With a highest ROWID of 20000 and a count of 5 this selects 19996 to 20000. A count above
    // the highest ROWID selects every message with a positive ROWID.
    const std::string held = "ROWID > (SELECT MAX(ROWID) FROM message) - " + std::to_string(count);
    // Both copies must exist before the deletes. From here on the rows are found through the copy,
    // because MAX(ROWID) changes once messages are gone. Temporary tables lie in a database of
    // their own, so they leave nothing in this file or its log.
    exec(db.get(), "CREATE TEMP TABLE held_message AS SELECT * FROM message WHERE " + held);
    exec(db.get(), "CREATE TEMP TABLE held_join AS SELECT * FROM chat_message_join WHERE message_id IN "
                   "(SELECT ROWID FROM temp.held_message)");
    exec(db.get(), "DELETE FROM chat_message_join WHERE message_id IN (SELECT ROWID FROM temp.held_message)");
    exec(db.get(), "DELETE FROM message WHERE ROWID IN (SELECT ROWID FROM temp.held_message)");
    // Brings the deletes into the database file and empties the log, so that the log afterwards
    // holds only what the two inserts write.
    exec(db.get(), "PRAGMA wal_checkpoint(TRUNCATE)");
    // Must be set before the connection closes: closing the last connection would otherwise fold
    // the log back and delete it, leaving nothing to rename.
    if (sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK) {
      fail(db.get(), "keep the log");
    }
    // SELECT * works here because the copies were made from the same tables and keep their column
    // order.
    exec(db.get(), "INSERT INTO message SELECT * FROM temp.held_message");
    exec(db.get(), "INSERT INTO chat_message_join SELECT * FROM temp.held_join");
  }
  // Runs after the block has closed the connection. SQLite names the log after the database file,
  // but a backup files it under the hash of its own path, hence the rename.
  std::filesystem::rename(path.string() + "-wal", log_path);
  std::filesystem::remove(path.string() + "-shm");
}

// Fills the schema and all rows in one transaction. The inner block closes the statements and the
// connection before switch_to_wal opens the file again, since the journal mode cannot change while
// another connection uses the database.
void write_address_book(const std::vector<Contact>& contacts, const std::filesystem::path& path) {
  {
    Connection db = open_new(path);
    exec(db.get(), "BEGIN");
    for (const std::string_view sql : ADDRESS_BOOK_SCHEMA) exec(db.get(), sql);
    Statement person_insert =
        prepare(db.get(), "INSERT INTO ABPerson (ROWID, First, Last, Organization, Kind, CreationDate, "
                          "ModificationDate) VALUES (?, ?, ?, ?, 0, ?, ?)");
    Statement value_insert = prepare(
        db.get(), "INSERT INTO ABMultiValue (record_id, property, identifier, label, value) VALUES (?, ?, ?, ?, ?)");
    Row person_row(db.get(), person_insert.get());
    Row value_row(db.get(), value_insert.get());
    // Numbers the cards 1, 2, 3 without gaps. It differs from the person number, which has gaps,
    // and ties the ABMultiValue rows to their card through record_id.
    int64_t rowid = 0;
    for (const Contact& contact : contacts) {
      ++rowid;
      const std::string organization = organization_of(contact);
      // Every fifth person has an organization beside their name. write_vcard repeats this rule,
      // so change both together.
      const bool with_organization = contact.organization_only || contact.person % 5 == 0;
      // Spreads the cards over time: person 0 was added 30 days before the backup, person 10 was
      // added 40 days before.
      const int64_t created = static_cast<int64_t>(BACKUP_SECONDS_SINCE_2001) - 86400 * (contact.person + 30);
      // Six values for seven columns, because Kind is fixed at 0 in the statement. The calls must
      // follow the order of the placeholders.
      person_row.integer(rowid)
          .text_if(!contact.organization_only, first_name_of(contact.person))
          .text_if(!contact.organization_only, last_name_of(contact.person))
          .text_if(with_organization, organization)
          .integer(created)
          .integer(created)
          .step();
      // Counts from 0 within one card and one property: two phones get 0 and 1, and the first
      // email starts at 0 again. The labels are rowids from the schema, 1 for Mobile on phones and
      // 2 for Home on emails.
      int64_t identifier = 0;
      for (const std::string& phone : contact.phones) {
        value_row.integer(rowid).integer(PHONE_PROPERTY).integer(identifier++).integer(1).text(phone).step();
      }
      identifier = 0;
      for (const std::string& email : contact.emails) {
        value_row.integer(rowid).integer(EMAIL_PROPERTY).integer(identifier++).integer(2).text(email).step();
      }
    }
    exec(db.get(), "COMMIT");
  }
  switch_to_wal(path);
}

// Puts a backslash before commas, semicolons and backslashes, so "a;b" becomes "a\;b". Bare, the
// semicolon would start a new component in N.
std::string vcard_escaped(std::string_view text) {
  std::string out;
  for (const char character : text) {
    if (character == ',' || character == ';' || character == '\\') out.push_back('\\');
    out.push_back(character);
  }
  return out;
}

// Binary mode keeps database bytes as they are. A file that cannot be opened throws; an empty one
// gives an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw std::runtime_error("cannot read " + path.string());
  return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

// Replaces what the file held, which is how ciphertext takes the place of a clear database. The
// stream is checked after close, so a failure to flush the last bytes is caught too.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  stream.close();
  if (!stream) throw std::runtime_error("cannot write " + path.string());
}

// Gives exactly that many digits, with leading zeros and without the higher bits: 0x1F in 4 digits
// is "001F". digits must be at most 16, as a shift by 64 bits or more is undefined.
std::string hex_digits(uint64_t value, int digits) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(HEX[(value >> shift) & 0xF]);
  return out;
}

PlistValue text(std::string_view value) { return PlistValue{std::string(value)}; }

}  // namespace

// The SHA-1 of domain, hyphen and path, as 40 lowercase hex digits. The same function names the
// files on disk and fills fileID, so the manifest leads to them. The domain's root has an empty
// path and hashes "HomeDomain-".
std::string backup_file_id(std::string_view domain, std::string_view relative_path) {
  const std::string name = std::string(domain) + "-" + std::string(relative_path);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(name.data(), name.size(), digest, &length, EVP_sha1(), nullptr) != 1) {
    throw std::runtime_error("SHA-1 failed");
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string id;
  for (unsigned int index = 0; index < length; ++index) {
    id.push_back(HEX[digest[index] >> 4]);
    id.push_back(HEX[digest[index] & 0xF]);
  }
  return id;
}

Summary write_ios_backup(const ArchivePlan& plan, const std::filesystem::path& folder, const IosBackupOptions& options) {
  std::error_code error;
  // A missing folder or an empty one passes. The check comes before anything is written, so an
  // existing backup is never mixed with a new one.
  if (std::filesystem::exists(folder, error) && !std::filesystem::is_empty(folder, error)) {
    throw std::runtime_error(folder.string() + " exists and is not empty");
  }
  std::filesystem::create_directories(folder);
  // The identifiers depend on the seed and on the order of the draws, so a draw added here would
  // change those after it.
  Rng device(mix64(plan.seed ^ DEVICE_SALT));
  const std::string udid = "00008110-" + hex_digits(device.next(), 16);
  // The low 48 bits make 12 digits, of which the first ten are kept.
  const std::string serial = hex_digits(device.next(), 12).substr(0, 10);

  // Backups of iOS 10 and later file each under a folder named after the
  // first two digits of its fileID; older ones keep them all in one folder.
  auto place = [&](std::string_view relative_path) {
    const std::string id = backup_file_id(HOME_DOMAIN, relative_path);
    const std::filesystem::path directory = options.old_manifest ? folder : folder / id.substr(0, 2);
    // Neither SQLite nor a file stream creates missing folders, so this must come before the path
    // is used.
    std::filesystem::create_directories(directory);
    return directory / id;
  };
  const std::filesystem::path messages = place(MESSAGES_PATH);
  // The summary is taken before any messages move to the log; the move keeps the rows, so it still
  // holds.
  const Summary summary = write_archive(plan, messages);
  switch_to_wal(messages);
  std::optional<std::filesystem::path> messages_wal;
  if (options.messages_in_log > 0) {
    // The log gets a fileID from its own path, and so usually another folder than sms.db.
    messages_wal = place(MESSAGES_WAL_PATH);
    hold_back_in_log(messages, options.messages_in_log, *messages_wal);
  }
  const std::filesystem::path address_book = place(ADDRESS_BOOK_PATH);
  write_address_book(address_book_contacts(plan), address_book);

  std::optional<BackupEncryption> encryption;
  // Separate from device, so that a password changes none of the device's identifiers. The key bag
  // draws first, then each file in the order of entries.
  Rng keys(mix64(plan.seed ^ KEYS_SALT));
  if (options.password) encryption.emplace(*options.password, options.rounds, keys);

  if (options.old_manifest) {
    // The length is given because the last byte is zero, where a plain string literal would be cut
    // short.
    write_file(folder / "Manifest.mbdb", std::string_view("mbdb\x05\x00", 6));
  } else {
    struct Entry {
      std::string_view relative_path;
      std::optional<std::filesystem::path> file;  // nullopt: a folder
    };
    std::vector<Entry> entries = {
        {"", std::nullopt},          {"Library", std::nullopt},        {"Library/SMS", std::nullopt},
        {MESSAGES_PATH, messages},   {"Library/SMS/Attachments", std::nullopt},
        {"Library/AddressBook", std::nullopt}, {ADDRESS_BOOK_PATH, address_book},
    };
    // Index 4 is right behind sms.db, which follows the root, Library and Library/SMS. Adding an
    // entry before sms.db means changing this number.
    if (messages_wal) entries.insert(entries.begin() + 4, {MESSAGES_WAL_PATH, messages_wal});
    const std::filesystem::path manifest = folder / "Manifest.db";
    {
      Connection db = open_new(manifest);
      exec(db.get(), "BEGIN");
      for (const std::string_view sql : MANIFEST_SCHEMA) exec(db.get(), sql);
      Statement insert = prepare(db.get(), "INSERT INTO Files (fileID, domain, relativePath, flags, file) "
                                           "VALUES (?, ?, ?, ?, ?)");
      Row row(db.get(), insert.get());
      for (const Entry& entry : entries) {
        MbFile record;
        record.relative_path = entry.relative_path;
        // Folders have no content to encrypt, so they get class 0, size 0 and no key.
        record.protection_class = entry.file ? DEMO_PROTECTION_CLASS : 0;
        record.mode = entry.file ? FILE_MODE : FOLDER_MODE;
        record.modified = BACKUP_UNIX_SECONDS;
        if (entry.file) {
          std::string clear = read_file(*entry.file);
          // The size of the clear file, not of the ciphertext, which padding makes longer: 4096
          // bytes become 4112.
          record.size = clear.size();
          if (encryption) {
            BackupEncryption::EncryptedFile encrypted = encryption->encrypt_file(clear, DEMO_PROTECTION_CLASS, keys);
            // From here on the file is no longer a readable database, so no step after this may
            // open it with SQLite.
            write_file(*entry.file, encrypted.ciphertext);
            record.encryption_key = std::move(encrypted.encryption_key);
          }
        }
        const std::string id = backup_file_id(HOME_DOMAIN, entry.relative_path);
        row.text(id)
            .text(HOME_DOMAIN)
            .text(entry.relative_path)
            .integer(entry.file ? FILE_FLAG : DIRECTORY_FLAG)
            .blob(keyed_archive_of(record))
            .step();
      }
      exec(db.get(), "INSERT INTO Properties (key, value) VALUES ('salt', x'00'), ('passwordHash', x'00')");
      exec(db.get(), "COMMIT");
    }
    // Must wait until the block above has committed and closed the database, so that the file
    // holds all its rows.
    if (encryption) write_file(manifest, encryption->encrypt_manifest(read_file(manifest)));
  }

  const PlistValue backup_date{PlistDate{BACKUP_SECONDS_SINCE_2001}};
  const PlistValue lockdown{PlistDictionary{
      {"BuildVersion", text("21F90")},
      {"DeviceName", text(DEMO_DEVICE_NAME)},
      {"ProductType", text("iPhone15,2")},
      {"ProductVersion", text("17.5.1")},
      {"SerialNumber", text(serial)},
      {"UniqueDeviceID", text(udid)},
  }};
  // For a clear backup the key bag is a 12-byte literal with zero bytes inside; without its length
  // the string would end after "VERS".
  PlistDictionary manifest{
      {"BackupKeyBag", PlistValue{PlistData{encryption ? encryption->keybag()
                                                        : std::string("VERS\0\0\0\x04\0\0\0\x05", 12)}}},
      {"Date", backup_date},
      {"IsEncrypted", PlistValue{encryption.has_value()}},
      {"Lockdown", lockdown},
  };
  // Added only when there is a key to give, at the place that keeps the dictionary's keys in
  // alphabetical order.
  if (encryption) manifest.push_back({"ManifestKey", PlistValue{PlistData{encryption->manifest_key()}}});
  manifest.push_back({"SystemDomainsVersion", text("24.0")});
  // Has to agree with the manifest written above: 9.1 goes with Manifest.mbdb, 10.0 with
  // Manifest.db.
  manifest.push_back({"Version", text(options.old_manifest ? "9.1" : "10.0")});
  manifest.push_back({"WasPasscodeSet", PlistValue{true}});
  write_file(folder / "Manifest.plist", write_binary_plist(PlistValue{std::move(manifest)}));
  // Serial number and device identifier repeat those under Lockdown in Manifest.plist, so both
  // files describe the same device.
  const PlistValue info{PlistDictionary{
      {"Build Version", text("21F90")},
      {"Device Name", text(DEMO_DEVICE_NAME)},
      {"Display Name", text(DEMO_DEVICE_NAME)},
      {"GUID", text(hex_digits(device.next(), 16) + hex_digits(device.next(), 16))},
      {"Last Backup Date", backup_date},
      {"Product Name", text("iPhone 14 Pro")},
      {"Product Type", text("iPhone15,2")},
      {"Product Version", text("17.5.1")},
      {"Serial Number", text(serial)},
      {"Target Identifier", text(udid)},
      {"Target Type", text("Device")},
      {"Unique Identifier", text(udid)},
      {"iTunes Version", text("12.13.2.3")},
  }};
  write_file(folder / "Info.plist", write_xml_plist(info));
  const PlistValue status{PlistDictionary{
      {"BackupState", text("new")},
      {"Date", backup_date},
      {"IsFullBackup", PlistValue{false}},
      {"SnapshotState", text("finished")},
      {"UUID", text(hex_digits(device.next(), 16))},
      {"Version", text("3.3")},
  }};
  write_file(folder / "Status.plist", write_xml_plist(status));
  return summary;
}

// Builds all cards in memory and writes them at once. The contacts come from the same function as
// the address book, so numbers and addresses are spelled alike in both.
void write_vcard(const ArchivePlan& plan, const std::filesystem::path& file) {
  std::string cards;
  for (const Contact& contact : address_book_contacts(plan)) {
    // For an organization alone both names stay empty and N becomes "N:;;;;", which keeps its five
    // components.
    const std::string first = contact.organization_only ? "" : vcard_escaped(first_name_of(contact.person));
    const std::string last = contact.organization_only ? "" : vcard_escaped(last_name_of(contact.person));
    const std::string organization = vcard_escaped(organization_of(contact));
    const bool with_organization = contact.organization_only || contact.person % 5 == 0;
    cards += "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    cards += "N:" + last + ";" + first + ";;;\r\n";
    // vCard 3.0 requires FN, so a card without a person's name shows the organization there.
    cards += "FN:" + (contact.organization_only ? organization : first + " " + last) + "\r\n";
    if (with_organization) cards += "ORG:" + organization + "\r\n";
    for (const std::string& phone : contact.phones) cards += "TEL;TYPE=CELL:" + vcard_escaped(phone) + "\r\n";
    for (const std::string& email : contact.emails) cards += "EMAIL;TYPE=INTERNET:" + vcard_escaped(email) + "\r\n";
    cards += "END:VCARD\r\n";
  }
  // write_file works in binary mode, so the CRLF line ends that vCard asks for stay as built.
  write_file(file, cards);
}

}  // namespace threadmere::demo
