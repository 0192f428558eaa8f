#include "store/schema_probe.h"

#include <set>
#include <utility>
#include <vector>

namespace threadmere {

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
  auto zero_when_null = [&](std::string_view column) {
    return columns.contains(column) ? "COALESCE(" + row + "." + std::string(column) + ", 0)" : std::string("0");
  };
  SchemaFragments fragments;
  fragments.attributed_body = column_or("attributedBody", "NULL");
  fragments.cached_attachment_flag = zero_when_null("cache_has_attachments");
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

bool message_column_is_indexed(sqlite3* db, std::string_view column) {
  std::vector<std::string> indexes;
  {
    Statement statement(db, "PRAGMA index_list(message)");
    const int name = statement.column("name");
    while (statement.step()) indexes.emplace_back(statement.text_view(name));
  }
  for (const std::string& index : indexes) {
    // The first key column of the index, with its collation; quoted, since an index may be named anything.
    std::string quoted = "\"";
    for (const char c : index) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += '"';
    Statement statement(db, "PRAGMA index_xinfo(" + quoted + ")");
    const int seqno = statement.column("seqno");
    const int name = statement.column("name");
    const int collation = statement.column("coll");
    while (statement.step()) {
      if (statement.integer(seqno) != 0) continue;
      if (!statement.is_null(name) && statement.text_view(name) == column &&
          (statement.is_null(collation) || statement.text_view(collation) == "BINARY")) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace threadmere
