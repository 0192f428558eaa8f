/*
 * Wraps SQLite's C calls so that handles have owners and failures become DatabaseError. A
 * connection is opened from an encoded URI, and a Statement is prepared on it, bound, stepped and
 * read column by column. The Statement keeps a plain pointer to the connection for its error
 * messages. Text passes through one UTF-8 check, which the throwing and non-throwing readers
 * share.
 */
#include "store/sqlite_handle.h"

#include "text/text_rules.h"

namespace threadmere {

std::string read_only_uri(const std::filesystem::path& db_path) {
  std::string uri = "file:";
  for (char c : db_path.string()) {
    // In a URI "?" starts the query, "#" the fragment and "%" an escape. "?" is 0x3F, so its two
    // halves, 3 and F, give "%3F".
    if (c == '?' || c == '#' || c == '%') {
      static constexpr char HEX[] = "0123456789ABCDEF";
      uri += '%';
      uri += HEX[(static_cast<unsigned char>(c) >> 4) & 0xF];
      uri += HEX[static_cast<unsigned char>(c) & 0xF];
    } else {
      uri += c;
    }
  }
  uri += "?mode=ro";
  return uri;
}

void throw_database_error(sqlite3* db, int code) {
  // SQLite owns this string; the exception copies it before unwinding can close the connection.
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  throw DatabaseError(message != nullptr ? message : "database error", code);
}

Connection open_read_only(const std::filesystem::path& db_path) {
  sqlite3* raw = nullptr;
  const int code =
      sqlite3_open_v2(read_only_uri(db_path).c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite can hand back a handle even when opening fails, so it gets its owner before the code is
  // checked.
  Connection db(raw);
  if (code != SQLITE_OK) {
    if (db == nullptr) throw DatabaseError(sqlite3_errstr(code), code);
    // Extended codes are not switched on yet at this point, so the detailed one is asked for
    // explicitly.
    throw_database_error(db.get(), sqlite3_extended_errcode(db.get()));
  }
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), BUSY_TIMEOUT_MS);
  return db;
}

void close_checked(Connection& db) {
  if (!db) return;
  // release() empties db first, so the handle cannot be closed a second time, even when this
  // throws.
  const int code = sqlite3_close_v2(db.release());
  if (code != SQLITE_OK) throw DatabaseError("unable to close the database", code);
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  sqlite3_stmt* raw = nullptr;
  const int code = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  // Owned before the column map is filled, so the statement is finalized if that throws.
  handle_.reset(raw);
  if (code != SQLITE_OK) throw_database_error(db, code);
  const int count = sqlite3_column_count(raw);
  for (int index = 0; index < count; ++index) {
    // The first column of a name wins, as with a row read by name.
    columns_.emplace(sqlite3_column_name(raw, index), index);
  }
}

Statement& Statement::bind(int index, int64_t value) {
  if (int code = sqlite3_bind_int64(handle_.get(), index, value); code != SQLITE_OK) throw_database_error(db_, code);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  if (int code = sqlite3_bind_double(handle_.get(), index, value); code != SQLITE_OK) throw_database_error(db_, code);
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so value need not live until step(). Parameter
  // indexes start at 1.
  if (int code = sqlite3_bind_text64(handle_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      code != SQLITE_OK) {
    throw_database_error(db_, code);
  }
  return *this;
}

Statement& Statement::bind_null(int index) {
  if (int code = sqlite3_bind_null(handle_.get(), index); code != SQLITE_OK) throw_database_error(db_, code);
  return *this;
}

bool Statement::step() {
  const int code = sqlite3_step(handle_.get());
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  throw_database_error(db_, sqlite3_extended_errcode(db_));
}

void Statement::reset() {
  // The code sqlite3_reset returns repeats the last step's, which step() has reported.
  sqlite3_reset(handle_.get());
}

int Statement::column(std::string_view name) const {
  auto found = columns_.find(std::string(name));
  if (found == columns_.end()) throw DatabaseError("no such result column");
  return found->second;
}

bool Statement::is_null(int column) const { return sqlite3_column_type(handle_.get(), column) == SQLITE_NULL; }

int64_t Statement::integer(int column) const { return sqlite3_column_int64(handle_.get(), column); }

std::optional<int64_t> Statement::optional_integer(int column) const {
  if (is_null(column)) return std::nullopt;
  return integer(column);
}

std::string_view Statement::text_view(int column) const {
  // NULL becomes an empty view here, which leaves nullopt to mean invalid UTF-8 alone.
  std::optional<std::string_view> text = is_null(column) ? std::string_view() : valid_text_view(column);
  if (!text) throw DatabaseError("stored text is not valid UTF-8", SQLITE_MISMATCH);
  return *text;
}

std::optional<std::string_view> Statement::valid_text_view(int column) const {
  if (is_null(column)) return std::nullopt;
  // The text call must come before the size call: it may convert the value, as an integer 42 to
  // "42", and the size must be that of the converted text.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(handle_.get(), column));
  const int size = sqlite3_column_bytes(handle_.get(), column);
  const std::string_view text = bytes == nullptr ? std::string_view() : std::string_view(bytes, size);
  if (!text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return std::string(text_view(column));
}

std::string_view Statement::blob_view(int column) const {
  // Both NULL and an empty blob come back as a null pointer and give an empty view; is_null tells
  // them apart.
  const void* bytes = sqlite3_column_blob(handle_.get(), column);
  const int size = sqlite3_column_bytes(handle_.get(), column);
  return bytes == nullptr ? std::string_view() : std::string_view(static_cast<const char*>(bytes), size);
}

// Text and blobs are copied into the result, so unlike the views it outlives the next step().
// Invalid UTF-8 in a text value throws; blob bytes are not checked.
SqlValue Statement::value(int column) const {
  switch (sqlite3_column_type(handle_.get(), column)) {
    case SQLITE_INTEGER:
      return integer(column);
    case SQLITE_FLOAT:
      return sqlite3_column_double(handle_.get(), column);
    case SQLITE_TEXT:
      return std::string(text_view(column));
    case SQLITE_BLOB:
      return SqlBlob{std::string(blob_view(column))};
    default:
      return std::monostate{};
  }
}

}  // namespace threadmere
