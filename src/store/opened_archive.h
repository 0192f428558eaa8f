// An OpenedArchive is an archive the person named, ready to be read: its
// location, and a private copy of its Messages database (with the database's
// write-ahead log, so that messages still only in the log are there) and of
// the backup's address book, made once in a directory only this user can
// read. The store reads the copy, never the archive: SQLite writes a -shm
// beside a WAL-mode database even on a read-only connection and creates one
// where it is missing, and nothing may change inside the archive. The copy is
// removed when the object goes, or at process exit (temporary_copies.h).
// Made on the main thread before the server starts; read-only afterwards.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "store/archive_location.h"
#include "store/temporary_copies.h"

namespace threadmere {

inline constexpr std::string_view ARCHIVE_COPY_PREFIX = "threadmere_archive_";
inline constexpr std::string_view ARCHIVE_COPY_FILE_NAME = "chat_copy.db";
inline constexpr std::string_view ADDRESS_BOOK_COPY_FILE_NAME = "AddressBook.sqlitedb";

class OpenedArchive {
 public:
  // Copies what location names and checks that the copy is a Messages
  // database (a message table and the chat tables beside it). Throws
  // ArchiveRefused; nothing is left behind then.
  static std::unique_ptr<OpenedArchive> open(ArchiveLocation location);

  const ArchiveLocation& location() const { return location_; }
  // The private copies to read.
  const std::filesystem::path& database() const { return database_; }
  const std::optional<std::filesystem::path>& address_book() const { return address_book_; }

 private:
  OpenedArchive(ArchiveLocation location, PrivateDirectory directory)
      : location_(std::move(location)), directory_(std::move(directory)) {}

  ArchiveLocation location_;
  PrivateDirectory directory_;
  std::filesystem::path database_;
  std::optional<std::filesystem::path> address_book_;
};

// locate_archive, then OpenedArchive::open. Throws ArchiveRefused.
std::unique_ptr<OpenedArchive> open_archive(const std::filesystem::path& path);

}  // namespace threadmere
