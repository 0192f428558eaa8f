/*
 * Turns message ids or guids into the details shown around messages, using SQL assembled from the
 * schema fragments probed when the reader object is made. A caller first gets a seek plan from
 * read_reaction_seek_plan and passes it to reactions_aimed_at, which either seeks exact keys or
 * falls back to reading the reaction keys whole. Both routes end in the same row check, so the
 * plan changes the cost of a lookup and not what counts as a match. Lookups by many keys are cut
 * into batches that fit one statement's bound parameters, while the remaining ones rebind a single
 * prepared statement per key.
 */
#include "store/message_extras.h"

#include <algorithm>
#include <unordered_map>
#include <string_view>
#include <unordered_set>

#include "store/candidate_query.h"
#include "store/candidate_row.h"
#include "text/text_rules.h"

namespace threadmere {
namespace {

// Copies the text out, because a view into a statement's column does not survive the next step or
// reset.
std::optional<std::string> owned_text(const Statement& statement, int column) {
  const std::optional<std::string_view> text = statement.valid_text_view(column);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Keys bound to one statement at most: the smallest limit SQLite builds have had.
inline constexpr size_t MAX_BOUND_KEYS = 999;

// The part prefixes ("p:0/", "p:1/", ..., and "bp:") that the index of
// associated guids holds, one seek each: after a prefix the next seek starts
// beyond every key that begins with it. Nullopt when there are too many to
// seek by.
std::optional<std::vector<std::string>> part_prefixes(sqlite3* db) {
  std::vector<std::string> prefixes;
  {
    // ";" is the byte after ":", so the half-open range from 'bp:' to 'bp;' holds exactly the keys
    // that begin with "bp:", and an index can answer it with one seek.
    Statement whole_bubble(db,
                           "SELECT 1 FROM message WHERE associated_message_guid >= 'bp:' AND "
                           "associated_message_guid < 'bp;' LIMIT 1");
    if (whole_bubble.step()) prefixes.emplace_back("bp:");
  }
  Statement next_key(db,
                     "SELECT associated_message_guid AS key FROM message WHERE associated_message_guid > ? AND "
                     "associated_message_guid < 'p;' ORDER BY associated_message_guid LIMIT 1");
  const int key_column = next_key.column("key");
  std::string after = "p:";
  // Keys without a slash use up a seek but add no prefix, so the seeks are bounded separately from
  // the prefixes: 128 for a limit of 64.
  for (size_t seeks = 0; seeks < 2 * MAX_PART_PREFIXES; ++seeks) {
    next_key.reset();
    next_key.bind(1, std::string_view(after));
    if (!next_key.step()) return prefixes;
    // Read as bytes: a key that is not UTF-8 names no message and is only passed over.
    const std::string_view key = next_key.blob_view(key_column);
    const size_t slash = key.find('/');
    if (slash == std::string_view::npos) {
      // No prefix can be cut from this key, so only the key itself is stepped over. It is copied
      // before the reset at the top of the loop ends the view.
      after.assign(key);
      continue;
    }
    // With the key "p:0/ABC" the slash is at 3, so "p:0/" is kept and the next seek starts after
    // "p:00". That skips the other "p:0/" keys and still finds "p:1/" or "p:10/".
    prefixes.emplace_back(key.substr(0, slash + 1));
    if (prefixes.size() > MAX_PART_PREFIXES) return std::nullopt;
    // "/" + 1 is "0": every key that begins with the prefix sorts below this.
    after.assign(key.substr(0, slash)).push_back('0');
  }
  // The seeks ran out before the keys did. A partial list would silently miss reactions, so none
  // is given and the caller reads the rows whole.
  return std::nullopt;
}

// The ROWIDs of the reaction rows whose associated guid names one of guids,
// read from every associated guid (from the index where there is one).
std::vector<int64_t> aimed_row_ids(sqlite3* db, bool indexed, const std::vector<std::string>& guids) {
  std::vector<int64_t> ids;
  // These are views into guids, which must stay unchanged while the set is in use.
  const std::unordered_set<std::string_view> wanted(guids.begin(), guids.end());
  Statement rows(db, indexed ? "SELECT ROWID AS id, associated_message_guid AS key FROM message WHERE "
                               "(associated_message_guid >= 'bp:' AND associated_message_guid < 'bp;') OR "
                               "(associated_message_guid >= 'p:' AND associated_message_guid < 'p;')"
                             : "SELECT ROWID AS id, associated_message_guid AS key FROM message WHERE "
                               "associated_message_guid IS NOT NULL");
  while (rows.step()) {
    const std::optional<std::string_view> key = rows.valid_text_view(1);
    const std::optional<ReactionTarget> target = key ? read_reaction_target(*key) : std::nullopt;
    if (target && wanted.contains(target->guid)) ids.push_back(rows.integer(0));
  }
  return ids;
}

}  // namespace

MessageExtrasReader::MessageExtrasReader(const Reader& reader)
    : reader_(reader), fragments_(probe_schema(reader.connection())) {}

std::vector<MessageExtras> MessageExtrasReader::extras(std::span<const int64_t> message_ids) const {
  std::vector<MessageExtras> extras(message_ids.size());
  // Maps an id to its places in the result, so a row read once fills them all. Ids without a row
  // keep the default entry.
  std::unordered_map<int64_t, std::vector<size_t>> positions;  // an id may come twice
  for (size_t index = 0; index < message_ids.size(); ++index) positions[message_ids[index]].push_back(index);
  // A page's messages in one statement per batch, each read by its ROWID.
  for (size_t first = 0; first < message_ids.size(); first += MAX_BOUND_KEYS) {
    // 2000 ids, for example, go out as batches of 999, 999 and 2.
    const size_t count = std::min(MAX_BOUND_KEYS, message_ids.size() - first);
    std::string placeholders;
    for (size_t index = 0; index < count; ++index) placeholders += index == 0 ? "?" : ", ?";
    Statement rows(reader_.connection(), "SELECT ROWID, " + fragments_.guid + " AS guid, " + fragments_.reply_to_guid +
                                             " AS reply_to_guid, " + fragments_.date_edited +
                                             " != 0 AS edited FROM message WHERE ROWID IN (" + placeholders + ")");
    for (size_t index = 0; index < count; ++index) rows.bind(static_cast<int>(index + 1), message_ids[first + index]);
    while (rows.step()) {
      MessageExtras extra;
      extra.guid = owned_text(rows, 1);
      extra.reply_to_guid = owned_text(rows, 2);
      // An empty reply guid names no message, so it counts as no reply.
      if (extra.reply_to_guid && extra.reply_to_guid->empty()) extra.reply_to_guid.reset();
      extra.edited = rows.integer(3) != 0;
      for (const size_t position : positions.at(rows.integer(0))) extras[position] = extra;
    }
  }
  return extras;
}

ReactionSeekPlan read_reaction_seek_plan(const Reader& reader) {
  ReactionSeekPlan plan;
  if (!probe_schema(reader.connection()).has_reactions()) return plan;
  plan.indexed = message_column_is_indexed(reader.connection(), "associated_message_guid");
  // Prefixes are sought only with an index, since without one a seek for the next key would have
  // to go through the table.
  if (plan.indexed) plan.prefixes = part_prefixes(reader.connection());
  return plan;
}

std::vector<AimedReaction> MessageExtrasReader::reactions_aimed_at(const std::vector<std::string>& guids,
                                                                  const ReactionSeekPlan& plan) const {
  sqlite3* db = reader_.connection();
  std::vector<AimedReaction> aimed;
  if (!fragments_.has_reactions() || guids.empty()) return aimed;
  const std::string columns = "SELECT ROWID AS reaction_id, " + fragments_.reaction_type + " AS reaction_type, " +
                              fragments_.associated_guid + " AS associated_guid, " + fragments_.associated_emoji +
                              " AS reaction_emoji, is_from_me, handle_id, date FROM message WHERE ";
  const std::unordered_set<std::string_view> wanted(guids.begin(), guids.end());
  // Both routes pass their rows through here. The column numbers follow the order of the SELECT
  // list above, so the two must change together.
  const auto take = [&](const Statement& row) {
    const std::optional<ReactionType> type = read_reaction_type(row.integer(1));
    const std::optional<std::string_view> key = row.valid_text_view(2);
    const std::optional<ReactionTarget> target = key ? read_reaction_target(*key) : std::nullopt;
    if (!type || !target || !wanted.contains(target->guid)) return;
    AimedReaction reaction;
    reaction.guid.assign(target->guid);
    ReactionEvent& event = reaction.event;
    event.reaction_id = row.integer(0);
    // A date not stored as an integer orders as 0 instead of being converted.
    event.order_date = sqlite3_column_type(row.get(), 6) == SQLITE_INTEGER ? row.integer(6) : 0;
    event.part.assign(target->part);
    const bool from_me = row.integer(4) != 0;
    // The user's own reactions get handle 0 whatever the row holds, so they compare as one
    // reactor; a missing handle also reads as 0.
    event.reactor = Reactor{from_me, from_me ? 0 : row.optional_integer(5).value_or(0)};
    event.type = *type;
    if (type->kind == ReactionKind::emoji) event.emoji = owned_text(row, 3);
    aimed.push_back(std::move(reaction));
  };

  const std::optional<std::vector<std::string>>& prefixes = plan.prefixes;
  // An empty list differs from no list: it means the index holds no reaction keys, so no statement
  // runs and the result is empty.
  if (prefixes) {
    // Every key a reaction to these messages can have, sought in one statement per batch.
    std::vector<std::string> keys;
    // 300 guids with 4 prefixes make 1200 keys, read in batches of 999 and 201.
    for (const std::string& guid : guids) {
      for (const std::string& prefix : *prefixes) keys.push_back(prefix + guid);
    }
    for (size_t first = 0; first < keys.size(); first += MAX_BOUND_KEYS) {
      const size_t count = std::min(MAX_BOUND_KEYS, keys.size() - first);
      std::string placeholders;
      for (size_t index = 0; index < count; ++index) placeholders += index == 0 ? "?" : ", ?";
      Statement rows(db, columns + "associated_message_guid IN (" + placeholders + ")");
      for (size_t index = 0; index < count; ++index) {
        rows.bind(static_cast<int>(index + 1), std::string_view(keys[first + index]));
      }
      while (rows.step()) take(rows);
    }
    return aimed;
  }
  // Only ROWIDs are gathered in the wide pass; the full columns are then read just for the rows
  // that matched.
  std::vector<int64_t> ids = aimed_row_ids(db, plan.indexed, guids);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  Statement row(db, columns + "ROWID = ?");
  for (const int64_t id : ids) {
    row.reset();
    row.bind(1, id);
    if (row.step()) take(row);
  }
  return aimed;
}

std::unordered_map<std::string, int64_t> MessageExtrasReader::messages_by_guid(
    const std::vector<std::string>& guids) const {
  std::unordered_map<std::string, int64_t> found;
  // The fragment is the literal NULL when the schema has no guid column. The query below names
  // that column directly, so it must not be prepared then.
  if (fragments_.guid == "NULL" || guids.empty()) return found;
  // Should several rows share a guid, the lowest ROWID wins, which keeps the answer the same from
  // call to call.
  Statement row(reader_.connection(), "SELECT ROWID FROM message WHERE guid = ? ORDER BY ROWID LIMIT 1");
  for (const std::string& guid : guids) {
    if (found.contains(guid)) continue;
    row.reset();
    row.bind(1, std::string_view(guid));
    if (row.step()) found.emplace(guid, row.integer(0));
  }
  return found;
}

std::vector<CanonicalMessage> MessageExtrasReader::candidates(std::span<const int64_t> message_ids) const {
  std::vector<CanonicalMessage> messages;
  if (message_ids.empty()) return messages;
  Statement row(reader_.connection(), build_candidate_row_query(fragments_).sql);
  const CandidateColumns columns(row);
  // Shared by the whole loop, so local time work done for one message can serve the next.
  LocalTimeCache local_times;
  for (const int64_t id : message_ids) {
    row.reset();
    row.bind(1, id);
    // An id that is no longer a candidate is left out, so the result can be shorter than
    // message_ids and must not be matched to it by position.
    if (!row.step()) continue;
    normalize_canonical_message(row, columns, local_times, messages.emplace_back());
  }
  return messages;
}

}  // namespace threadmere
