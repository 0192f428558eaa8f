#include "store/memory_database.h"

#include <cstring>
#include <string_view>

#include "store/write_ahead_log.h"

namespace threadmere {
namespace {

constexpr std::string_view SQLITE_HEADER{"SQLite format 3\0", 16};
// A name without a leading "/": private to each connection, so no two
// readers ever meet through it.
constexpr const char* READER_URI = "file:threadmere-image?vfs=memdb";

}  // namespace

MemoryDatabase::MemoryDatabase(SecretBytes image) : image_(std::move(image)) {
  if (image_.size() < SQLITE_HEADER.size() || image_.view().substr(0, SQLITE_HEADER.size()) != SQLITE_HEADER) {
    throw DatabaseError("the image is not a SQLite database", SQLITE_NOTADB);
  }
  mark_rollback_journal_mode(image_);
}

Connection MemoryDatabase::open_reader() const {
  sqlite3* raw = nullptr;
  const int code =
      sqlite3_open_v2(READER_URI, &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection db(raw);
  if (code != SQLITE_OK) {
    if (db == nullptr) throw DatabaseError(sqlite3_errstr(code), code);
    throw_database_error(db.get(), sqlite3_extended_errcode(db.get()));
  }
  sqlite3_extended_result_codes(db.get(), 1);
  // Read-only and without FREEONCLOSE: SQLite reads these bytes where they
  // lie, never writes them and never frees them.
  auto* bytes = const_cast<unsigned char*>(image_.data());
  const auto size = static_cast<sqlite3_int64>(image_.size());
  if (const int loaded = sqlite3_deserialize(db.get(), "main", bytes, size, size, SQLITE_DESERIALIZE_READONLY);
      loaded != SQLITE_OK) {
    throw_database_error(db.get(), loaded);
  }
  if (const int pragma = sqlite3_exec(db.get(), "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr);
      pragma != SQLITE_OK) {
    throw_database_error(db.get(), pragma);
  }
  return db;
}

}  // namespace threadmere
