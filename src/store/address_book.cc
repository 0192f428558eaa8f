/*
 * Reads an address book database into plain values in two queries: the first makes one entry per
 * person, the second attaches telephone numbers and e-mail addresses to those entries. A map from
 * ROWID to position in the result links the two, so the person query must finish first.
 */
#include "store/address_book.h"

#include <set>
#include <unordered_map>

#include "store/sqlite_handle.h"

namespace threadmere {
namespace {

std::set<std::string, std::less<>> columns_of(sqlite3* db, std::string_view table) {
  Statement statement(db, "PRAGMA table_info(" + std::string(table) + ")");
  const int name = statement.column("name");
  std::set<std::string, std::less<>> columns;
  while (statement.step()) columns.emplace(statement.text_view(name));
  return columns;
}

// The text of a column, or empty when it is NULL, not text or not UTF-8.
std::string text_or_empty(const Statement& statement, int column) {
  // One unreadable value costs only its own field; the rest of the row is still read.
  try {
    return statement.optional_text(column).value_or("");
  } catch (const DatabaseError&) {
    return {};
  }
}

}  // namespace

std::vector<AddressBookPerson> read_address_book(const std::filesystem::path& path) {
  return read_address_book(open_read_only(path));
}

// Takes the connection over; the rows come back in ROWID order.
std::vector<AddressBookPerson> read_address_book(Connection db) {
  std::vector<AddressBookPerson> people;
  // Holds positions rather than pointers, because people may move its elements as it grows.
  std::unordered_map<int64_t, size_t> index_of_person;
  {
    const auto columns = columns_of(db.get(), "ABPerson");
    // Lets one query serve databases lacking a name column: without Nickname it selects "NULL AS
    // nickname", which reads as empty.
    const auto column_or_null = [&](std::string_view name) {
      return columns.contains(name) ? std::string(name) : "NULL";
    };
    Statement statement(db.get(), "SELECT ROWID AS person, " + column_or_null("First") + " AS first_name, " +
                                      column_or_null("Last") + " AS last_name, " + column_or_null("Nickname") +
                                      " AS nickname, " + column_or_null("Organization") +
                                      " AS organization FROM ABPerson ORDER BY ROWID");
    const int person = statement.column("person"), first = statement.column("first_name"),
              last = statement.column("last_name"), nickname = statement.column("nickname"),
              organization = statement.column("organization");
    while (statement.step()) {
      // The size before the push is the new entry's position: if the first row has ROWID 7, the
      // map gets 7 to 0.
      index_of_person.emplace(statement.integer(person), people.size());
      people.push_back({text_or_empty(statement, first), text_or_empty(statement, last),
                        text_or_empty(statement, nickname), text_or_empty(statement, organization), {}, {}});
    }
  }
  {
    Statement statement(db.get(),
                        "SELECT record_id, property, value FROM ABMultiValue WHERE property IN (?, ?) "
                        "ORDER BY record_id, identifier, UID");
    statement.bind(1, ADDRESS_BOOK_PHONE_PROPERTY).bind(2, ADDRESS_BOOK_EMAIL_PROPERTY);
    const int record = statement.column("record_id"), property = statement.column("property"),
              value = statement.column("value");
    while (statement.step()) {
      // A NULL record_id is looked up as -1. Values whose owner was not read from ABPerson are
      // skipped.
      const auto owner = index_of_person.find(statement.optional_integer(record).value_or(-1));
      if (owner == index_of_person.end()) continue;
      std::string text = text_or_empty(statement, value);
      // Drops NULL, empty and undecodable values alike, so the lists never hold an empty string.
      if (text.empty()) continue;
      // The query admits only the two bound properties, so whatever is not a telephone number is
      // an e-mail address.
      AddressBookPerson& person_values = people[owner->second];
      (statement.integer(property) == ADDRESS_BOOK_PHONE_PROPERTY ? person_values.phone_numbers
                                                                   : person_values.email_addresses)
          .push_back(std::move(text));
    }
  }
  // Both statements have left their blocks by now; SQLite's plain close refuses a connection with
  // unfinalized statements.
  close_checked(db);
  return people;
}

}  // namespace threadmere
