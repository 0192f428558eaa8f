#include "store/message_extras.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "store/schema_probe.h"
#include "text/text_rules.h"

namespace threadmere {
namespace {

// More distinct part prefixes than this means the index holds something
// other than Messages' own parts; the rows are then found by one range read.
inline constexpr size_t MAX_PART_PREFIXES = 64;

std::optional<std::string_view> valid_text(const Statement& statement, int column) {
  if (statement.is_null(column)) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), column));
  const int size = sqlite3_column_bytes(statement.get(), column);
  const std::string_view text = bytes == nullptr ? std::string_view() : std::string_view(bytes, size);
  if (!text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::string> owned_text(const Statement& statement, int column) {
  const std::optional<std::string_view> text = valid_text(statement, column);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// The part prefixes ("p:0/", "p:1/", ...) that the index of associated
// guids holds, one seek each: after a prefix the next seek starts beyond
// every key that begins with it. Nullopt when there are too many to seek by.
std::optional<std::vector<std::string>> part_prefixes(sqlite3* db) {
  Statement next_key(db,
                     "SELECT associated_message_guid AS key FROM message WHERE associated_message_guid > ? AND "
                     "associated_message_guid < 'p;' ORDER BY associated_message_guid LIMIT 1");
  const int key_column = next_key.column("key");
  std::vector<std::string> prefixes = {"bp:"};
  std::string after = "p:";
  for (size_t seeks = 0; seeks < 2 * MAX_PART_PREFIXES; ++seeks) {
    next_key.reset();
    next_key.bind(1, std::string_view(after));
    if (!next_key.step()) return prefixes;
    // Read as bytes: a key that is not UTF-8 names no message and is only passed over.
    const std::string_view key = next_key.blob_view(key_column);
    const size_t slash = key.find('/');
    if (slash == std::string_view::npos) {
      after.assign(key);
      continue;
    }
    prefixes.emplace_back(key.substr(0, slash + 1));
    if (prefixes.size() > MAX_PART_PREFIXES) return std::nullopt;
    // "/" + 1 is "0": every key that begins with the prefix sorts below this.
    after.assign(key.substr(0, slash)).push_back('0');
  }
  return std::nullopt;
}

// The ROWIDs of the reaction rows whose associated guid names one of guids.
std::vector<int64_t> aimed_row_ids(sqlite3* db, const std::vector<std::string>& guids) {
  std::vector<int64_t> ids;
  std::optional<std::vector<std::string>> prefixes;
  const bool indexed = message_column_is_indexed(db, "associated_message_guid");
  if (indexed) prefixes = part_prefixes(db);
  if (prefixes) {
    Statement rows(db, "SELECT ROWID AS id FROM message WHERE associated_message_guid = ?");
    std::string key;
    for (const std::string& guid : guids) {
      for (const std::string& prefix : *prefixes) {
        key.assign(prefix).append(guid);
        rows.reset();
        rows.bind(1, std::string_view(key));
        while (rows.step()) ids.push_back(rows.integer(0));
      }
    }
    return ids;
  }
  // Every associated guid is read, from the index where there is one.
  const std::unordered_set<std::string_view> wanted(guids.begin(), guids.end());
  Statement rows(db, indexed ? "SELECT ROWID AS id, associated_message_guid AS key FROM message WHERE "
                               "(associated_message_guid >= 'bp:' AND associated_message_guid < 'bp;') OR "
                               "(associated_message_guid >= 'p:' AND associated_message_guid < 'p;')"
                             : "SELECT ROWID AS id, associated_message_guid AS key FROM message WHERE "
                               "associated_message_guid IS NOT NULL");
  while (rows.step()) {
    const std::optional<std::string_view> key = valid_text(rows, 1);
    const std::optional<ReactionTarget> target = key ? read_reaction_target(*key) : std::nullopt;
    if (target && wanted.contains(target->guid)) ids.push_back(rows.integer(0));
  }
  return ids;
}

}  // namespace

std::vector<MessageExtras> read_message_extras(const Reader& reader, std::span<const int64_t> message_ids) {
  const SchemaFragments fragments = probe_schema(reader.connection());
  Statement row(reader.connection(), "SELECT " + fragments.guid + " AS guid, " + fragments.reply_to_guid +
                                         " AS reply_to_guid, " + fragments.date_edited +
                                         " != 0 AS edited FROM message WHERE ROWID = ?");
  std::vector<MessageExtras> extras(message_ids.size());
  for (size_t index = 0; index < message_ids.size(); ++index) {
    row.reset();
    row.bind(1, message_ids[index]);
    if (!row.step()) continue;
    extras[index].guid = owned_text(row, 0);
    extras[index].reply_to_guid = owned_text(row, 1);
    if (extras[index].reply_to_guid && extras[index].reply_to_guid->empty()) extras[index].reply_to_guid.reset();
    extras[index].edited = row.integer(2) != 0;
  }
  return extras;
}

std::vector<AimedReaction> read_reactions_aimed_at(const Reader& reader, const std::vector<std::string>& guids) {
  sqlite3* db = reader.connection();
  const SchemaFragments fragments = probe_schema(db);
  std::vector<AimedReaction> aimed;
  if (!fragments.has_reactions() || guids.empty()) return aimed;
  std::vector<int64_t> ids = aimed_row_ids(db, guids);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  Statement row(db, "SELECT " + fragments.reaction_type + " AS reaction_type, " + fragments.associated_guid +
                        " AS associated_guid, " + fragments.associated_emoji +
                        " AS reaction_emoji, is_from_me, handle_id, date FROM message WHERE ROWID = ?");
  const std::unordered_set<std::string_view> wanted(guids.begin(), guids.end());
  for (const int64_t id : ids) {
    row.reset();
    row.bind(1, id);
    if (!row.step()) continue;
    const std::optional<ReactionType> type = read_reaction_type(row.integer(0));
    const std::optional<std::string_view> key = valid_text(row, 1);
    const std::optional<ReactionTarget> target = key ? read_reaction_target(*key) : std::nullopt;
    if (!type || !target || !wanted.contains(target->guid)) continue;
    AimedReaction reaction;
    reaction.guid.assign(target->guid);
    ReactionEvent& event = reaction.event;
    event.reaction_id = id;
    event.order_date = sqlite3_column_type(row.get(), 5) == SQLITE_INTEGER ? row.integer(5) : 0;
    event.part.assign(target->part);
    const bool from_me = row.integer(3) != 0;
    event.reactor = Reactor{from_me, from_me ? 0 : row.optional_integer(4).value_or(0)};
    event.type = *type;
    if (type->kind == ReactionKind::emoji) event.emoji = owned_text(row, 2);
    aimed.push_back(std::move(reaction));
  }
  return aimed;
}

std::unordered_map<std::string, int64_t> find_messages_by_guid(const Reader& reader,
                                                               const std::vector<std::string>& guids) {
  std::unordered_map<std::string, int64_t> found;
  const SchemaFragments fragments = probe_schema(reader.connection());
  if (fragments.guid == "NULL") return found;
  Statement row(reader.connection(), "SELECT ROWID FROM message WHERE guid = ? ORDER BY ROWID LIMIT 1");
  for (const std::string& guid : guids) {
    if (found.contains(guid)) continue;
    row.reset();
    row.bind(1, std::string_view(guid));
    if (row.step()) found.emplace(guid, row.integer(0));
  }
  return found;
}

}  // namespace threadmere
