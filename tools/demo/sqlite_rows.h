// The generator's thin layer over SQLite: one owner for each handle, and a
// Row that binds one row's values in column order, runs the statement and
// resets it for the next row. Every failure throws std::runtime_error with
// SQLite's message. A connection and its statements belong to one thread.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace threadmere::demo {

struct ConnectionCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

[[noreturn]] void fail(sqlite3* db, std::string_view doing);
void exec(sqlite3* db, std::string_view sql);
// Prepared to be run many times.
Statement prepare(sqlite3* db, std::string_view sql);
// "INSERT INTO table (a, b) VALUES (?, ?)" for the listed columns.
std::string insert_sql(std::string_view table, std::span<const std::string_view> columns);

// Text and blobs are bound without a copy: they must outlive step(). The Row
// borrows the connection and the statement.
class Row {
 public:
  Row(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}

  Row& integer(int64_t value) { return check(sqlite3_bind_int64(statement_, ++index_, value)); }
  Row& null() { return check(sqlite3_bind_null(statement_, ++index_)); }
  Row& text(std::string_view value) {
    return check(sqlite3_bind_text(statement_, ++index_, value.data(), static_cast<int>(value.size()), SQLITE_STATIC));
  }
  Row& text_or_null(std::optional<std::string_view> value) { return value ? text(*value) : null(); }
  Row& text_if(bool present, std::string_view value) { return present ? text(value) : null(); }
  Row& integer_or_null(std::optional<int64_t> value) { return value ? integer(*value) : null(); }
  Row& blob_if(bool present, std::string_view value) { return present ? blob(value) : null(); }
  Row& blob(std::string_view value) {
    return check(sqlite3_bind_blob(statement_, ++index_, value.data(), static_cast<int>(value.size()), SQLITE_STATIC));
  }

  // Throws std::logic_error when the values bound do not match the statement's parameters.
  void step();

 private:
  Row& check(int result) {
    if (result != SQLITE_OK) fail(db_, "bind");
    return *this;
  }
  sqlite3* db_;
  sqlite3_stmt* statement_;
  int index_ = 0;
};

}  // namespace threadmere::demo
