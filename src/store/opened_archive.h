// An OpenedArchive is an archive the person named, ready to be read: its
// location and its Messages database (and a backup's address book), in one
// of two forms.
// - A file archive or unencrypted backup: a private copy of the database
//   (with its write-ahead log, so that messages still only in the log are
//   there) and of the address book, made once in a directory only this user
//   can read. The store reads the copy, never the archive: SQLite writes a
//   -shm beside a WAL-mode database even on a read-only connection and
//   creates one where it is missing, and nothing may change inside the
//   archive. The copy is removed when the object goes, or at process exit
//   (temporary_copies.h).
// - An encrypted backup: the databases decrypted into memory, their logs
//   folded in (encrypted_backup.h), shared as MemoryDatabase images; nothing
//   of them is on disk, and the images are cleansed when the last owner
//   lets go.
// open_messages_reader() opens a read-only connection on either form.
// Made on the main thread before the server starts; read-only afterwards,
// so any thread may open readers.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "store/archive_location.h"
#include "store/memory_database.h"
#include "store/secret_bytes.h"
#include "store/sqlite_handle.h"
#include "store/temporary_copies.h"

namespace threadmere {

inline constexpr std::string_view ARCHIVE_COPY_PREFIX = "threadmere_archive_";
inline constexpr std::string_view ARCHIVE_COPY_FILE_NAME = "chat_copy.db";
inline constexpr std::string_view ADDRESS_BOOK_COPY_FILE_NAME = "AddressBook.sqlitedb";

class OpenedArchive {
 public:
  // Copies what location names and checks that the copy is a Messages
  // database (a message table and the chat tables beside it). Throws
  // ArchiveRefused; nothing is left behind then. An encrypted backup is
  // refused: it needs its password.
  static std::unique_ptr<OpenedArchive> open(ArchiveLocation location);

  // An encrypted backup: unlocks it with password, decrypts its databases
  // into memory and checks them as above; the password is cleansed once its
  // key is derived. Any other location opens as above (the password is
  // dropped). Throws ArchiveRefused. The location() of the result names the
  // files Manifest.db lists.
  static std::unique_ptr<OpenedArchive> open(ArchiveLocation location, SecretBytes password);

  const ArchiveLocation& location() const { return location_; }
  bool in_memory() const { return messages_image_ != nullptr; }

  // The private copies to read; empty (nullopt) for an archive in memory.
  const std::filesystem::path& database() const { return database_; }
  const std::optional<std::filesystem::path>& address_book() const { return address_book_; }

  // The decrypted images; null for a copied archive, and the address book
  // also where the backup has none.
  const std::shared_ptr<const MemoryDatabase>& messages_image() const { return messages_image_; }
  const std::shared_ptr<const MemoryDatabase>& address_book_image() const { return address_book_image_; }

  // A read-only connection on the messages database, in either form. Throws
  // DatabaseError.
  Connection open_messages_reader() const;

 private:
  explicit OpenedArchive(ArchiveLocation location) : location_(std::move(location)) {}

  ArchiveLocation location_;
  std::optional<PrivateDirectory> directory_;
  std::filesystem::path database_;
  std::optional<std::filesystem::path> address_book_;
  std::shared_ptr<const MemoryDatabase> messages_image_;
  std::shared_ptr<const MemoryDatabase> address_book_image_;
};

// locate_archive, then OpenedArchive::open. Throws ArchiveRefused.
std::unique_ptr<OpenedArchive> open_archive(const std::filesystem::path& path);

}  // namespace threadmere
