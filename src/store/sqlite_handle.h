// RAII ownership of SQLite handles, and the one way the store opens a Messages
// database: read-only through a URI file name, never creating, 5 s busy
// timeout, autocommit. Each handle has exactly one owner; nothing else closes
// or finalizes by hand. Handles are used from one thread at a time.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace threadmere {

// Every failure of the database layer, the store's own open failure included.
class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(const std::string& message, int sqlite_code = SQLITE_ERROR)
      : std::runtime_error(message), sqlite_code_(sqlite_code) {}
  int sqlite_code() const { return sqlite_code_; }  // primary or extended result code

 private:
  int sqlite_code_;
};

struct ConnectionCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

inline constexpr int BUSY_TIMEOUT_MS = 5000;

// "file:<path>?mode=ro", with the characters that mean something in a URI
// percent-encoded so that no path can change how SQLite opens the file.
std::string read_only_uri(const std::filesystem::path& db_path);

// Read-only and never creating: the user's archive is never written. No
// mutex: a connection is used by one thread at a time.
// Throws DatabaseError carrying SQLite's result code.
Connection open_read_only(const std::filesystem::path& db_path);

// Closes db now and leaves it empty; throws DatabaseError when SQLite reports
// a failure, which dropping a Connection cannot report. A statement still
// open elsewhere keeps the handle alive until it is finalized (close_v2).
void close_checked(Connection& db);

// A stored value as SQLite typed it.
struct SqlBlob {
  std::string bytes;
  bool operator==(const SqlBlob&) const = default;
};
using SqlValue = std::variant<std::monostate, int64_t, double, std::string, SqlBlob>;

// A prepared statement whose result columns are read by name (the alias, or
// the bare column name). Text must be valid UTF-8: a row holding anything
// else fails to read.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);

  Statement& bind(int index, int64_t value);
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind_null(int index);

  bool step();  // true while a row is available; throws DatabaseError
  // Back to before the first row, keeping the bindings, so the statement can
  // run again with new ones.
  void reset();

  int column(std::string_view name) const;  // throws DatabaseError for an unknown name
  bool is_null(int column) const;
  int64_t integer(int column) const;
  std::optional<int64_t> optional_integer(int column) const;
  std::optional<std::string> optional_text(int column) const;
  // Points into SQLite's row buffer; valid until the next step().
  std::string_view text_view(int column) const;
  // The same without throwing: nullopt for NULL and for bytes that are not UTF-8.
  std::optional<std::string_view> valid_text_view(int column) const;
  std::string_view blob_view(int column) const;
  SqlValue value(int column) const;

  sqlite3_stmt* get() const { return handle_.get(); }

 private:
  sqlite3* db_;
  StatementHandle handle_;
  std::unordered_map<std::string, int> columns_;
};

[[noreturn]] void throw_database_error(sqlite3* db, int code);

}  // namespace threadmere
