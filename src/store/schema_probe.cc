#include "store/schema_probe.h"

#include <set>
#include <utility>

namespace threadmere {

std::string SchemaFragments::candidate_condition() const {
  return reaction_type + " = 0 AND " + system_type + " = 0 AND (COALESCE(message.text, '') != '' OR " +
         attributed_body + " IS NOT NULL OR " + cached_attachment_flag + " != 0 OR " + joined_attachment_test + ")";
}

SchemaFragments probe_schema(sqlite3* db) {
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
  auto pick = [](bool present, std::string when_present, std::string when_absent) {
    return present ? std::move(when_present) : std::move(when_absent);
  };
  SchemaFragments fragments;
  fragments.attributed_body = pick(columns.contains("attributedBody"), "message.attributedBody", "NULL");
  fragments.cached_attachment_flag =
      pick(columns.contains("cache_has_attachments"), "COALESCE(message.cache_has_attachments, 0)", "0");
  fragments.joined_attachment_test =
      pick(tables.contains("message_attachment_join"),
           "EXISTS (SELECT 1 FROM message_attachment_join maj WHERE maj.message_id = message.ROWID)", "0");
  fragments.reaction_type =
      pick(columns.contains("associated_message_type"), "COALESCE(message.associated_message_type, 0)", "0");
  fragments.system_type = pick(columns.contains("item_type"), "COALESCE(message.item_type, 0)", "0");
  fragments.service = pick(columns.contains("service"), "message.service", "NULL");
  fragments.room_names = pick(columns.contains("cache_roomnames"), "message.cache_roomnames", "NULL");
  return fragments;
}

}  // namespace threadmere
