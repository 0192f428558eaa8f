// An EncryptedBackup is an encrypted iPhone or iPad backup folder on its way
// to being read: what its Manifest.plist says (the key bag and the manifest
// key), checked when it is read, before any password is asked for. decrypt
// then spends the password's rounds once, unwraps the keys, decrypts
// Manifest.db into memory, finds the messages database and the address book
// (with their write-ahead logs) as the manifest lists them, decrypts those
// into memory too, folds each log into its database and hands back the
// images, ready for readers. Nothing decrypted is ever written to a file,
// nothing inside the backup is created or changed, and the password and
// every key are cleansed before decrypt returns. Every failure is an
// ArchiveRefused whose what() is one line for the person.
// A plain value; reading and decrypting run on the caller's thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "store/archive_location.h"
#include "store/backup_keybag.h"
#include "store/memory_database.h"
#include "store/secret_bytes.h"

namespace threadmere {

// The decrypted databases of a backup, and the files they came from as
// Manifest.db lists them.
struct DecryptedBackup {
  std::shared_ptr<const MemoryDatabase> messages;      // sms.db, its log applied
  std::shared_ptr<const MemoryDatabase> address_book;  // null where the backup has none
  std::filesystem::path messages_file;
  std::optional<std::filesystem::path> messages_wal_file, address_book_file, address_book_wal_file;
};

class EncryptedBackup {
 public:
  // Reads and checks backup/Manifest.plist: a key bag that
  // parse_backup_keybag accepts and a manifest key of a class the bag holds.
  // Spends no rounds. Throws ArchiveRefused.
  static EncryptedBackup read(const std::filesystem::path& backup);

  const std::filesystem::path& backup() const { return backup_; }
  const BackupKeybag& keybag() const { return keybag_; }

  // Unlocks the backup with password (UTF-8) and decrypts what the program
  // reads. The password is cleansed once its key is derived. Throws
  // ArchiveRefused: a wrong password (BackupPasswordRefused), a damaged manifest or file, a fileID
  // that is not 40 hexadecimal digits, a backup without a messages database.
  DecryptedBackup decrypt(SecretBytes password) const;
  // Whether password opens the key bag, at the cost of its rounds and
  // without decrypting anything: a question asked before the program starts
  // again on the backup. Throws BackupPasswordRefused when it does not.
  void check_password(const SecretBytes& password) const;

 private:
  EncryptedBackup(std::filesystem::path backup, BackupKeybag keybag, std::string manifest_key)
      : backup_(std::move(backup)), keybag_(std::move(keybag)), manifest_key_(std::move(manifest_key)) {}

  std::filesystem::path backup_;
  BackupKeybag keybag_;
  std::string manifest_key_;  // ManifestKey: protection class and wrapped key
};

}  // namespace threadmere
