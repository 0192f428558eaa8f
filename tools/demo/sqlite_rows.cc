/*
 * Turns SQL text into owned statements and runs them row by row: insert_sql writes the text,
 * prepare compiles it, and a Row binds the values before step runs it; SQLite errors go through
 * fail.
 */
#include "demo/sqlite_rows.h"

#include <stdexcept>

namespace threadmere::demo {

void fail(sqlite3* db, std::string_view doing) {
  throw std::runtime_error(std::string(doing) + ": " + sqlite3_errmsg(db));
}

void exec(sqlite3* db, std::string_view sql) {
  // The copy supplies the terminating null that sqlite3_exec needs and a string_view may lack.
  if (sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, sql);
}

Statement prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw, nullptr) !=
      SQLITE_OK) {
    fail(db, sql);
  }
  return Statement(raw);
}

std::string insert_sql(std::string_view table, std::span<const std::string_view> columns) {
  std::string sql = "INSERT INTO " + std::string(table) + " (";
  std::string values;
  for (const auto& column : columns) {
    if (!values.empty()) {
      sql += ", ";
      values += ", ";
    }
    sql += column;
    values += "?";
  }
  return sql + ") VALUES (" + values + ")";
}

void Row::step() {
  // Bindings survive sqlite3_reset, so a forgotten value would otherwise silently repeat the
  // previous row's.
  if (index_ != sqlite3_bind_parameter_count(statement_)) {
    throw std::logic_error("bound " + std::to_string(index_) + " values for " + sqlite3_sql(statement_));
  }
  if (sqlite3_step(statement_) != SQLITE_DONE) fail(db_, "insert");
  sqlite3_reset(statement_);
  index_ = 0;
}

}  // namespace threadmere::demo
