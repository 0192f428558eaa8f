/*
 * Prepares an archive for reading in two ways. Without a password, the database and the address
 * book are copied into a private directory; with one, an encrypted backup is decrypted into memory
 * images. Both ways then run check_messages_database() on what will actually be read, through a
 * callback that opens a connection on it. After that, open_messages_reader() picks the form by
 * whether a messages image is present.
 */
#include "store/opened_archive.h"

#include <functional>
#include <set>
#include <string>

#include "contracts/environment.h"
#include "store/encrypted_backup.h"
#include "store/sqlite_handle.h"

namespace threadmere {
namespace {

constexpr std::string_view WHAT_TO_NAME =
    "name a chat.db or sms.db file, a copied Messages folder, or an iPhone or iPad backup folder";
// Every query of the store needs these beside message.
constexpr std::string_view CHAT_TABLES[] = {"chat", "chat_message_join", "chat_handle_join", "handle"};

ArchiveRefused refused(const std::string& line) { return ArchiveRefused("threadmere: " + line); }

void copy_database(const std::filesystem::path& database, const std::optional<std::filesystem::path>& wal,
                   const std::filesystem::path& copy) {
  copy_keeping_metadata(database, copy);
  // SQLite finds a write-ahead log by the database's name plus "-wal", so the log of chat_copy.db
  // has to be called chat_copy.db-wal, whatever its source was called.
  if (wal) copy_keeping_metadata(*wal, copy.string() + "-wal");
}

// The tables of the database db reads; throws DatabaseError when it cannot be read.
std::set<std::string, std::less<>> tables_of(Connection db) {
  std::set<std::string, std::less<>> tables;
  {
    // The inner block finalizes the statement before the connection is closed below; SQLite does
    // not fully close a connection that still has statements.
    Statement statement(db.get(), "SELECT name FROM sqlite_master WHERE type = 'table'");
    const int name = statement.column("name");
    while (statement.step()) tables.emplace(statement.text_view(name));
  }
  close_checked(db);
  return tables;
}

// Refuses a database that is not a Messages database this program reads.
void check_messages_database(const std::function<Connection()>& open_reader, const std::string& database_name) {
  std::set<std::string, std::less<>> tables;
  // Opening happens inside the try as well, so a file that cannot even be opened gets the same
  // refusal as one that cannot be read.
  try {
    tables = tables_of(open_reader());
  } catch (const DatabaseError&) {
    throw refused(database_name + " is not a readable SQLite database; " + std::string(WHAT_TO_NAME));
  }
  // The message table is tested first, so that an unrelated database and an older Messages
  // database get different refusals.
  if (!tables.contains("message")) {
    throw refused(database_name + " is a SQLite database without a message table, not a Messages database; " +
                  std::string(WHAT_TO_NAME));
  }
  for (const std::string_view table : CHAT_TABLES) {
    if (!tables.contains(table)) {
      throw refused(database_name + " has a message table but no " + std::string(table) +
                    " table: it comes from an older Messages that this program cannot read");
    }
  }
}

std::string database_name_of(const ArchiveLocation& where) {
  return where.backup ? "the messages database of " + where.backup->string() : where.database.string();
}

}  // namespace

std::unique_ptr<OpenedArchive> OpenedArchive::open(ArchiveLocation location) {
  if (location.encrypted) {
    throw refused(location.backup.value_or(location.named).string() +
                  " is an encrypted backup, and no password was given for it");
  }
  // Names the file being copied at the moment, for the refusal in the catch below; location itself
  // is moved from before the copying starts.
  std::filesystem::path copying = location.database;
  try {
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<OpenedArchive> archive(new OpenedArchive(std::move(location)));
    archive->directory_.emplace(ARCHIVE_COPY_PREFIX, Environment::process().temporary_directory());
    // From here on the location is read from the archive, since the parameter was moved into it.
    const ArchiveLocation& where = archive->location_;
    archive->database_ = archive->directory_->path() / ARCHIVE_COPY_FILE_NAME;
    copy_database(where.database, where.database_wal, archive->database_);
    if (where.address_book) {
      copying = *where.address_book;
      const std::filesystem::path copy = archive->directory_->path() / ADDRESS_BOOK_COPY_FILE_NAME;
      copy_database(*where.address_book, where.address_book_wal, copy);
      archive->address_book_ = copy;
    }
    check_messages_database([&] { return open_read_only(archive->database_); }, database_name_of(where));
    return archive;
  } catch (const std::filesystem::filesystem_error& error) {
    throw copy_refusal(copying, error.code());
  }
}

std::unique_ptr<OpenedArchive> OpenedArchive::open(ArchiveLocation location, SecretBytes password) {
  // An encrypted location without a backup folder also goes this way, and the overload without a
  // password refuses it.
  if (!location.encrypted || !location.backup) {
    password.clear();
    return open(std::move(location));
  }
  // Decrypting comes before the move of location in the next statement, because it still reads
  // location.backup.
  DecryptedBackup decrypted = EncryptedBackup::read(*location.backup).decrypt(std::move(password));
  std::unique_ptr<OpenedArchive> archive(new OpenedArchive(std::move(location)));
  ArchiveLocation& where = archive->location_;
  where.database = std::move(decrypted.messages_file);
  where.database_wal = std::move(decrypted.messages_wal_file);
  where.address_book = std::move(decrypted.address_book_file);
  where.address_book_wal = std::move(decrypted.address_book_wal_file);
  archive->messages_image_ = std::move(decrypted.messages);
  archive->address_book_image_ = std::move(decrypted.address_book);
  check_messages_database([&] { return archive->messages_image_->open_reader(); }, database_name_of(where));
  return archive;
}

Connection OpenedArchive::open_messages_reader() const {
  return messages_image_ ? messages_image_->open_reader() : open_read_only(database_);
}

std::unique_ptr<OpenedArchive> open_archive(const std::filesystem::path& path) {
  return OpenedArchive::open(locate_archive(path));
}

}  // namespace threadmere
