// An ArchiveLocation says what a path the person named holds and where its
// Messages database lies: a database file (chat.db, sms.db, a renamed copy),
// a copied Messages folder holding chat.db, an iPhone or iPad backup folder
// (Manifest.db and files under hashed names), or a folder of such backups, of
// which the most recently made one is taken. locate_archive only looks: it
// never opens the messages database and never writes inside the path (it
// reads Manifest.db through a private copy). An encrypted backup is located
// without its password: its Manifest.db is ciphertext, so the files are
// where their fileIDs (the same on every device) put them, and only its key
// bag and manifest key are checked (encrypted_backup.h); it is opened with
// OpenedArchive::open(location, password). Anything it cannot open is
// refused with ArchiveRefused, whose text is one line for the person: what
// was found there and what to do. A location is a plain value; locating runs
// on the caller's thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace threadmere {

// Where a backup keeps a file: <backup>/<first two digits>/<fileID>, where the
// fileID is the SHA-1 of "<domain>-<relative path>" as Manifest.db lists it.
inline constexpr std::string_view BACKUP_HOME_DOMAIN = "HomeDomain";
inline constexpr std::string_view BACKUP_MESSAGES_PATH = "Library/SMS/sms.db";
inline constexpr std::string_view BACKUP_ADDRESS_BOOK_PATH = "Library/AddressBook/AddressBook.sqlitedb";
// The fileIDs themselves, for a manifest without the row.
inline constexpr std::string_view BACKUP_MESSAGES_FILE_ID = "3d0d7e5fb2ce288813306e4d4636395e047a3d28";
inline constexpr std::string_view BACKUP_MESSAGES_WAL_FILE_ID = "cd47480f213dba9bc38ee792775d17e3f5a73a59";
inline constexpr std::string_view BACKUP_ADDRESS_BOOK_FILE_ID = "31bb7ba8914766d4ba40d6dfb6113c8b614be442";
inline constexpr std::string_view BACKUP_ADDRESS_BOOK_WAL_FILE_ID = "a9aaf31e300bbb71f1602c65e27a29a6c85f98f8";

// fileIDs are SHA-1 digests in lower-case hexadecimal; anything else could
// name a path outside the backup, and is never joined to one.
bool is_backup_file_id(std::string_view text);
// <backup>/<first two digits>/<fileID>, for a file_id that is_backup_file_id accepts.
std::filesystem::path backup_file_path(const std::filesystem::path& backup, std::string_view file_id);

// Larger than any description file beside a backup; larger ones are not read.
inline constexpr std::uintmax_t MAX_BACKUP_PLIST_BYTES = 16 * 1024 * 1024;

// The path holds nothing this program can open. what() is the whole line
// for standard error, "threadmere: ..." without a line feed.
class ArchiveRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The password given does not open the encrypted backup: one that asked for
// it may ask again.
class BackupPasswordRefused : public ArchiveRefused {
 public:
  using ArchiveRefused::ArchiveRefused;
};

// The refusal when a file of the archive cannot be copied to a private
// temporary folder (no room, no temporary folder).
ArchiveRefused copy_refusal(const std::filesystem::path& file, const std::error_code& error);

enum class ArchiveKind { database_file, messages_folder, ios_backup };

struct ArchiveLocation {
  ArchiveKind kind = ArchiveKind::database_file;
  std::filesystem::path named;     // the path as given, made absolute
  std::filesystem::path database;  // the Messages database file
  std::optional<std::filesystem::path> database_wal;  // its write-ahead log, where there is one
  std::optional<std::filesystem::path> backup;        // the backup folder that was taken
  bool encrypted = false;  // an encrypted backup: the database, log and address book files hold ciphertext
  std::optional<std::filesystem::path> address_book;  // the backup's address book, where it has one
  std::optional<std::filesystem::path> address_book_wal;
  std::optional<std::string> device_name;  // from Info.plist, else Manifest.plist
  std::optional<std::string> backup_date;  // likewise, as "YYYY-MM-DDTHH:MM:SSZ"
  std::size_t backups_in_folder = 0;       // the path held this many backups (0: it was no such folder)

  // The file's, folder's or backup folder's own name.
  std::string name() const;
};

// Throws ArchiveRefused.
ArchiveLocation locate_archive(const std::filesystem::path& path);

}  // namespace threadmere
