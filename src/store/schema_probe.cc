/*
 * Turns the tables and columns a database really has into pieces of SQL text. The probe first
 * collects all message column names and all table names into two sets, then picks each fragment by
 * looking a name up there, so building them runs no further statements. The index check is
 * separate and asks SQLite directly.
 */
#include "store/schema_probe.h"

#include <set>
#include <utility>

namespace threadmere {

// The brackets around the OR group matter, because AND binds tighter in SQL: without them a
// reaction with an attachment would pass.
std::string SchemaFragments::candidate_condition() const {
  return reaction_type + " = 0 AND " + system_type + " = 0 AND (COALESCE(message.text, '') != '' OR " +
         attributed_body + " IS NOT NULL OR " + cached_attachment_flag + " != 0 OR " + joined_attachment_test + ")";
}

SchemaFragments probe_schema(sqlite3* db, std::string_view table) {
  std::set<std::string, std::less<>> columns;
  {
    Statement statement(db, "PRAGMA table_info(message)");
    const int name = statement.column("name");
    while (statement.step()) columns.emplace(statement.text_view(name));
  }
  std::set<std::string, std::less<>> tables;
  {
    Statement statement(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
    const int name = statement.column("name");
    while (statement.step()) tables.emplace(statement.text_view(name));
  }
  const std::string row(table);
  auto column_or = [&](std::string_view column, std::string when_absent) {
    return columns.contains(column) ? row + "." + std::string(column) : std::move(when_absent);
  };
  // For item_type and the row name "m" this gives "COALESCE(m.item_type, 0)", or "0" when the
  // column is missing, so a test such as "= 0" also holds for rows storing NULL.
  auto zero_when_null = [&](std::string_view column) {
    return columns.contains(column) ? "COALESCE(" + row + "." + std::string(column) + ", 0)" : std::string("0");
  };
  SchemaFragments fragments;
  fragments.attributed_body = column_or("attributedBody", "NULL");
  fragments.cached_attachment_flag = zero_when_null("cache_has_attachments");
  // A statement naming a missing table fails to prepare, so the subquery is used only when the
  // join table exists.
  fragments.joined_attachment_test =
      tables.contains("message_attachment_join")
          ? "EXISTS (SELECT 1 FROM message_attachment_join maj WHERE maj.message_id = " + row + ".ROWID)"
          : "0";
  fragments.reaction_type = zero_when_null("associated_message_type");
  fragments.system_type = zero_when_null("item_type");
  fragments.service = column_or("service", "NULL");
  fragments.room_names = column_or("cache_roomnames", "NULL");
  fragments.guid = column_or("guid", "NULL");
  fragments.associated_guid = column_or("associated_message_guid", "NULL");
  fragments.associated_emoji = column_or("associated_message_emoji", "NULL");
  fragments.reply_to_guid = column_or("thread_originator_guid", "NULL");
  fragments.date_edited = zero_when_null("date_edited");
  fragments.date_retracted = zero_when_null("date_retracted");
  return fragments;
}

// Matches only the leading column of an index (seqno 0): an index on (a, b) answers true for a,
// not for b.
bool message_column_is_indexed(sqlite3* db, std::string_view column) {
  // One statement over the pragma functions: a Messages database has dozens of indexes.
  Statement statement(db,
                      "SELECT 1 FROM pragma_index_list('message') AS list, pragma_index_xinfo(list.name) AS info "
                      "WHERE info.seqno = 0 AND info.name = ? AND (info.coll IS NULL OR info.coll = 'BINARY') LIMIT 1");
  statement.bind(1, column);
  return statement.step();
}

}  // namespace threadmere
