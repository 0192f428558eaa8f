#include "store/opened_archive.h"

#include <set>
#include <string>

#include "contracts/environment.h"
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
  if (wal) copy_keeping_metadata(*wal, copy.string() + "-wal");
}

// The tables of the copy; throws DatabaseError when it cannot be read.
std::set<std::string, std::less<>> tables_of(const std::filesystem::path& copy) {
  Connection db = open_read_only(copy);
  std::set<std::string, std::less<>> tables;
  {
    Statement statement(db.get(), "SELECT name FROM sqlite_master WHERE type = 'table'");
    const int name = statement.column("name");
    while (statement.step()) tables.emplace(statement.text_view(name));
  }
  close_checked(db);
  return tables;
}

}  // namespace

std::unique_ptr<OpenedArchive> OpenedArchive::open(ArchiveLocation location) {
  std::optional<PrivateDirectory> directory;
  std::filesystem::path copying = location.database;
  try {
    directory.emplace(ARCHIVE_COPY_PREFIX, Environment::process().temporary_directory());
    std::unique_ptr<OpenedArchive> archive(new OpenedArchive(std::move(location), std::move(*directory)));
    directory.reset();
    const ArchiveLocation& where = archive->location_;
    const std::string database_name =
        where.backup ? "the messages database of " + where.backup->string() : where.database.string();
    archive->database_ = archive->directory_.path() / ARCHIVE_COPY_FILE_NAME;
    copy_database(where.database, where.database_wal, archive->database_);
    if (where.address_book) {
      copying = *where.address_book;
      const std::filesystem::path copy = archive->directory_.path() / ADDRESS_BOOK_COPY_FILE_NAME;
      copy_database(*where.address_book, where.address_book_wal, copy);
      archive->address_book_ = copy;
    }

    std::set<std::string, std::less<>> tables;
    try {
      tables = tables_of(archive->database_);
    } catch (const DatabaseError&) {
      throw refused(database_name + " is not a readable SQLite database; " + std::string(WHAT_TO_NAME));
    }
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
    return archive;
  } catch (const std::filesystem::filesystem_error& error) {
    throw copy_refusal(copying, error.code());
  }
}

std::unique_ptr<OpenedArchive> open_archive(const std::filesystem::path& path) {
  return OpenedArchive::open(locate_archive(path));
}

}  // namespace threadmere
