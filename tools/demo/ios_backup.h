// Writes a demo archive as an iPhone or iPad backup folder, laid out as a
// backup tool (idevicebackup2, Finder, iTunes) leaves it: Manifest.db listing
// every file with its fileID (the SHA-1 of "<domain>-<relative path>"), each
// file at <folder>/<first two hex digits>/<fileID>, and the description files
// Manifest.plist (binary), Info.plist and Status.plist. Two files are backed
// up: the messages database, Library/SMS/sms.db, written by the same writer
// as chat.db and left in WAL mode without its side files, as a backup holds
// it (or with its last messages still in sms.db-wal beside it); and
// Library/AddressBook/AddressBook.sqlitedb with the archive's people. Each
// file's row in Manifest.db holds its MBFile record. With a password the
// backup is encrypted as a phone encrypts it (backup_encryption.h).
// write_vcard writes the same people as a vCard file. Every byte follows from
// the plan and the options.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "demo/archive_plan.h"
#include "demo/backup_encryption.h"
#include "demo/writer.h"

namespace threadmere::demo {

struct IosBackupOptions {
  std::optional<std::string> password;  // encrypts the backup with it
  BackupRounds rounds;                  // the key bag's round counts, when encrypted
  uint64_t messages_in_log = 0;         // the last this many messages stay in sms.db-wal
  bool old_manifest = false;  // a Manifest.mbdb of iOS 9 and earlier instead of Manifest.db
};

// The backup's device, as its description files name it.
inline constexpr std::string_view DEMO_DEVICE_NAME = "Demo iPhone";

// folder must not exist or be empty. Throws std::runtime_error.
Summary write_ios_backup(const ArchivePlan& plan, const std::filesystem::path& folder, const IosBackupOptions& options);

// The address book's people as vCard 3.0 cards. Throws std::runtime_error.
void write_vcard(const ArchivePlan& plan, const std::filesystem::path& file);

// "<domain>-<relative path>" hashed as backups name their files.
std::string backup_file_id(std::string_view domain, std::string_view relative_path);

}  // namespace threadmere::demo
