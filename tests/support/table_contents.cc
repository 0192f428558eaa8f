#include "support/table_contents.h"

namespace threadmere::testing {

std::map<std::string, TableRows> table_contents(sqlite3* db) {
  std::vector<std::string> tables;
  {
    Statement names(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    while (names.step()) tables.emplace_back(names.text_view(0));
  }
  std::map<std::string, TableRows> contents;
  for (const std::string& table : tables) {
    std::string quoted = "\"";
    for (const char character : table) quoted += character == '"' ? std::string("\"\"") : std::string(1, character);
    quoted += '"';
    Statement rows(db, "SELECT * FROM " + quoted + " ORDER BY rowid");
    const int columns = sqlite3_column_count(rows.get());
    TableRows& kept = contents[table];
    while (rows.step()) {
      std::vector<SqlValue> row;
      for (int column = 0; column < columns; ++column) row.push_back(rows.value(column));
      kept.push_back(std::move(row));
    }
  }
  return contents;
}

}  // namespace threadmere::testing
