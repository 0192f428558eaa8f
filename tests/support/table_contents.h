// Every row of every table of a SQLite database, as plain values, for tests
// that compare two databases (an image decrypted in memory against the file
// it came from, a log folded in against SQLite's own reading of it). Tables
// by name, rows in rowid order, values as SQLite typed them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "store/sqlite_handle.h"

namespace threadmere::testing {

using TableRows = std::vector<std::vector<SqlValue>>;

// Throws DatabaseError.
std::map<std::string, TableRows> table_contents(sqlite3* db);

}  // namespace threadmere::testing
