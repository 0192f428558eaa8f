/*
 * Opens an encrypted device backup in two stages and turns the failures it expects into refusals
 * that name the backup and the part at fault. Reading needs no password: it parses Manifest.plist
 * and checks the key bag and the wrapped manifest key. Decrypting then follows a chain: the
 * password unlocks the class keys, these unwrap the key of Manifest.db, and that database gives
 * the path, size and wrapped key of each wanted file. The messages database must be present, while
 * the address book may be absent. Each database has its write-ahead log folded in before it is
 * opened from memory.
 */
#include "store/encrypted_backup.h"

#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "store/backup_cipher.h"
#include "store/backup_file_record.h"
#include "store/backup_format_error.h"
#include "store/backup_keys.h"
#include "store/property_list.h"
#include "store/write_ahead_log.h"

namespace threadmere {
namespace {

constexpr std::string_view MAKE_AGAIN = "make the backup again (idevicebackup2 backup --full DIR)";

ArchiveRefused refused(const std::string& line) { return ArchiveRefused("threadmere: " + line); }

// A type of its own, so a caller can tell a wrong password from a backup that cannot be used.
BackupPasswordRefused wrong_password(const std::filesystem::path& backup) {
  return BackupPasswordRefused("threadmere: the password does not open this backup (" + backup.string() + ")");
}

// "<backup> is an encrypted backup whose <part> <problem>".
ArchiveRefused part_refused(const std::filesystem::path& backup, std::string_view part, std::string_view problem) {
  return refused(backup.string() + " is an encrypted backup whose " + std::string(part) + " " +
                 std::string(problem) + "; " + std::string(MAKE_AGAIN));
}

ArchiveRefused damaged(const std::filesystem::path& backup, std::string_view part, const BackupFormatError& error) {
  return part_refused(backup, part, "is damaged: " + std::string(error.what()));
}

// Kept apart from damage: after a failed read the backup may still be whole, so the advice is to
// check access, not to make it again.
ArchiveRefused unreadable(const std::filesystem::path& backup, std::string_view part,
                          const std::filesystem::filesystem_error& error) {
  return refused(backup.string() + " is an encrypted backup whose " + std::string(part) + " cannot be read (" +
                 error.code().message() + "); check that this user may read it");
}

ArchiveRefused no_messages_database(const std::filesystem::path& backup) {
  return refused(backup.string() + " is a backup without a messages database (" + std::string(BACKUP_HOME_DOMAIN) +
                 " " + std::string(BACKUP_MESSAGES_PATH) + "); make a full backup (idevicebackup2 backup --full DIR)");
}

// The size is checked before anything is loaded, so an oversized file costs no memory. Missing,
// oversized and unopenable files all give nullopt; an empty file gives an empty string.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > MAX_BACKUP_PLIST_BYTES) return std::nullopt;
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

// The data under key in Manifest.plist, or the refusal that it is missing.
std::string data_in(const std::filesystem::path& backup, const PropertyList& manifest, const char* key) {
  const PropertyList* value = manifest.find(key);
  if (value == nullptr || !value->data()) {
    throw part_refused(backup, "Manifest.plist", std::string("holds no ") + key);
  }
  // Copied out, because the manifest key is kept in the EncryptedBackup after the property list is
  // gone.
  return std::string(*value->data());
}

// One file of the backup as Manifest.db lists it.
struct ListedFile {
  std::filesystem::path path;
  BackupFileRecord record;
};

class ManifestFiles {
 public:
  ManifestFiles(const std::filesystem::path& backup, const MemoryDatabase& manifest)
      : backup_(backup), db_(manifest.open_reader()) {}

  // The file listed under HomeDomain and relative_path; nullopt when it is
  // not listed or not in the backup folder.
  std::optional<ListedFile> find(std::string_view relative_path) {
    std::optional<Statement> lookup;
    try {
      // Only the first row is read, so if several share the domain and path, the one with the
      // lowest flags wins. A failure to prepare, bind or step is reported as the same damage.
      lookup.emplace(db_.get(), "SELECT fileID, file FROM Files WHERE domain = ? AND relativePath = ? ORDER BY flags");
      lookup->bind(1, BACKUP_HOME_DOMAIN).bind(2, relative_path);
      if (!lookup->step()) return std::nullopt;
    } catch (const DatabaseError&) {
      throw part_refused(backup_, "Manifest.db", "is damaged: it has no Files table SQLite can read");
    }
    // This view and the one of column 1 belong to the statement's current row, so the statement
    // must not be stepped again until both have been used. A null fileID becomes an empty view and
    // goes through the same check.
    const std::string_view file_id = lookup->is_null(0) ? std::string_view() : lookup->blob_view(0);
    // The check comes before the path is built, because the name becomes part of a path in the
    // backup folder: a value such as "../x" is refused here.
    if (!is_backup_file_id(file_id)) {
      throw refused(backup_.string() + " is a backup whose Manifest.db lists " + std::string(relative_path) +
                    " under a name that is not a fileID (40 hexadecimal digits); " + std::string(MAKE_AGAIN));
    }
    ListedFile listed{backup_file_path(backup_, file_id), {}};
    try {
      listed.record = parse_backup_file_record(lookup->blob_view(1));
    } catch (const BackupFormatError& error) {
      throw damaged(backup_, relative_path, error);
    }
    std::error_code error;
    // With the error_code overload a failed status query does not throw; it counts as the file not
    // being there.
    if (!std::filesystem::is_regular_file(listed.path, error)) return std::nullopt;
    return listed;
  }

 private:
  // A reference, not a copy: the path must outlive this object, as the member passed by decrypt()
  // does.
  const std::filesystem::path& backup_;
  Connection db_;
};

SecretBytes decrypt_listed(const std::filesystem::path& backup, std::string_view relative_path,
                           const ListedFile& listed, const BackupClassKeys& class_keys) {
  try {
    // An empty file is answered before its key is looked for, so a record of size 0 needs no
    // EncryptionKey.
    if (listed.record.size == 0) return SecretBytes();
    // Caught just below, so a missing key is worded like other damage and names the file.
    if (!listed.record.encryption_key) throw BackupFormatError("its record in Manifest.db has no EncryptionKey");
    const SecretBytes key = class_keys.unwrap_protected_key(*listed.record.encryption_key);
    return decrypt_backup_file(listed.path, key, listed.record.size);
  } catch (const BackupFormatError& error) {
    throw damaged(backup, relative_path, error);
  } catch (const std::filesystem::filesystem_error& error) {
    throw unreadable(backup, relative_path, error);
  }
}

// A database and its log, decrypted, the log folded in.
struct DatabaseFiles {
  std::shared_ptr<const MemoryDatabase> image;
  std::filesystem::path file;
  std::optional<std::filesystem::path> wal_file;
};

std::optional<DatabaseFiles> decrypt_database(const std::filesystem::path& backup, ManifestFiles& manifest,
                                              std::string_view relative_path, const BackupClassKeys& class_keys) {
  const std::optional<ListedFile> listed = manifest.find(relative_path);
  if (!listed) return std::nullopt;
  DatabaseFiles files{nullptr, listed->path, std::nullopt};
  SecretBytes image = decrypt_listed(backup, relative_path, *listed, class_keys);
  const std::string wal_path = std::string(relative_path) + "-wal";
  // The log is listed as a file of its own, with its own record and key. Having none is normal and
  // leaves the image as decrypted.
  if (const std::optional<ListedFile> wal = manifest.find(wal_path)) {
    files.wal_file = wal->path;
    const SecretBytes log = decrypt_listed(backup, wal_path, *wal, class_keys);
    try {
      // The log can hold committed changes that the main file lacks, so it must be applied before
      // the image is handed to MemoryDatabase; otherwise the newest rows could be missing.
      apply_write_ahead_log(image, log.view());
    } catch (const BackupFormatError& error) {
      throw damaged(backup, wal_path, error);
    }
  }
  try {
    files.image = std::make_shared<const MemoryDatabase>(std::move(image));
  } catch (const DatabaseError&) {
    throw part_refused(backup, relative_path, "is damaged: it does not decrypt to a SQLite database");
  }
  return files;
}

}  // namespace

EncryptedBackup EncryptedBackup::read(const std::filesystem::path& backup) {
  const std::optional<std::string> bytes = read_small_file(backup / "Manifest.plist");
  if (!bytes) throw part_refused(backup, "Manifest.plist", "cannot be read");
  std::optional<PropertyList> manifest;
  try {
    manifest = parse_property_list(*bytes);
  } catch (const PropertyListError&) {
    throw part_refused(backup, "Manifest.plist", "is not a property list");
  }
  BackupKeybag keybag;
  try {
    keybag = parse_backup_keybag(data_in(backup, *manifest, "BackupKeyBag"));
  } catch (const BackupFormatError& error) {
    throw part_refused(backup, "key bag", "cannot be used: " + std::string(error.what()));
  }
  std::string manifest_key = data_in(backup, *manifest, "ManifestKey");
  // The class is checked now; the key itself only unwraps with the password.
  if (manifest_key.size() != PROTECTED_KEY_BYTES) {
    throw part_refused(backup, "ManifestKey", "is damaged: it is " + std::to_string(manifest_key.size()) +
                                                  " bytes long instead of " + std::to_string(PROTECTED_KEY_BYTES));
  }
  uint32_t protection_class = 0;
  // The class is the first four bytes, least significant first, so the loop runs from index 3 down
  // to 0: bytes 01 02 00 00 give 0x0201, which is 513. Without the unsigned cast, a byte from 0x80
  // up could be sign-extended where char is signed and set all the higher bits.
  for (std::size_t index = 4; index-- > 0;) {
    protection_class = (protection_class << 8) | static_cast<unsigned char>(manifest_key[index]);
  }
  // No password could unwrap a key whose class the key bag lacks, so such a backup is refused
  // before a password is involved.
  bool known_class = false;
  for (const KeybagClassKey& key : keybag.class_keys) known_class = known_class || key.protection_class == protection_class;
  if (!known_class) {
    throw part_refused(backup, "ManifestKey", "is damaged: it names protection class " +
                                                  std::to_string(protection_class) +
                                                  ", which the key bag holds no key for");
  }
  return EncryptedBackup(backup, std::move(keybag), std::move(manifest_key));
}

// Unlocks the key bag and drops the keys at once. Success speaks only for the password:
// Manifest.db and the databases are not touched and may still be refused by decrypt().
void EncryptedBackup::check_password(const SecretBytes& password) const {
  try {
    // The unlocking takes its password by ownership, so it gets a copy and the caller's stays
    // usable.
    unlock_backup_keybag(keybag_, SecretBytes::copy_of(password.view()));
  } catch (const WrongBackupPassword&) {
    throw wrong_password(backup_);
  }
}

DecryptedBackup EncryptedBackup::decrypt(SecretBytes password) const {
  // Optional so that the keys can be made inside the try block and still be there for every later
  // step.
  std::optional<BackupClassKeys> class_keys;
  try {
    class_keys.emplace(unlock_backup_keybag(keybag_, std::move(password)));
  } catch (const WrongBackupPassword&) {
    throw wrong_password(backup_);
  }
  SecretBytes manifest_key;
  try {
    manifest_key = class_keys->unwrap_protected_key(manifest_key_);
  } catch (const BackupFormatError& error) {
    throw damaged(backup_, "ManifestKey", error);
  }
  std::optional<MemoryDatabase> manifest;
  try {
    // No record describes Manifest.db itself, so there is no size to pass, unlike for the files it
    // lists.
    manifest.emplace(decrypt_backup_file(backup_ / "Manifest.db", manifest_key, std::nullopt));
    // The key has done its work here: the files listed in Manifest.db are opened with keys from
    // their own records.
    manifest_key.clear();
  } catch (const BackupFormatError& error) {
    throw damaged(backup_, "Manifest.db", error);
  } catch (const std::filesystem::filesystem_error& error) {
    throw unreadable(backup_, "Manifest.db", error);
  } catch (const DatabaseError&) {
    throw part_refused(backup_, "Manifest.db", "is damaged: it does not decrypt to a SQLite database");
  }

  // Declared after the manifest database it reads, so its connection is closed before that
  // database is destroyed.
  ManifestFiles files(backup_, *manifest);
  std::optional<DatabaseFiles> messages = decrypt_database(backup_, files, BACKUP_MESSAGES_PATH, *class_keys);
  if (!messages) throw no_messages_database(backup_);
  // Only absence is tolerated. An address book that is present but damaged or unreadable throws,
  // and the messages already decrypted are not returned.
  std::optional<DatabaseFiles> address_book =
      decrypt_database(backup_, files, BACKUP_ADDRESS_BOOK_PATH, *class_keys);

  DecryptedBackup decrypted;
  decrypted.messages = std::move(messages->image);
  decrypted.messages_file = std::move(messages->file);
  decrypted.messages_wal_file = std::move(messages->wal_file);
  // Without an address book its three fields keep their defaults.
  if (address_book) {
    decrypted.address_book = std::move(address_book->image);
    decrypted.address_book_file = std::move(address_book->file);
    decrypted.address_book_wal_file = std::move(address_book->wal_file);
  }
  return decrypted;
}

}  // namespace threadmere
