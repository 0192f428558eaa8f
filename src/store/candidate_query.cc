/*
 * Builds the SQL and the parameter list for reading messages: candidates newest first, their keys
 * alone, one candidate by ROWID, and a pass over reactions and unsent messages. probe_schema
 * supplies the expressions for columns that differ between databases, and the scope's chats, days
 * and direction become conditions joined with AND. Values from the scope and cursor travel as
 * parameters, pushed in the order in which their question marks appear in the text, because
 * bind_parameters numbers them by position. Adding or moving a condition therefore means moving
 * its parameters with it.
 */
#include "store/candidate_query.h"

#include <chrono>
#include <cmath>

#include "store/cocoa_time.h"
#include "store/reactions.h"
#include "store/schema_probe.h"

namespace threadmere {

// SQLite numbers parameters from 1. The visit picks the bind overload by the type each variant
// holds, so an infinite day bound goes in as a double and an ordinary one as an integer.
void bind_parameters(Statement& statement, const std::vector<SqlParameter>& parameters) {
  int index = 1;
  for (const SqlParameter& parameter : parameters) {
    std::visit([&](auto value) { statement.bind(index, value); }, parameter);
    ++index;
  }
}

namespace {

// Cocoa nanoseconds of local midnight at the start of a day. A midnight that
// a 64-bit count cannot hold becomes an infinite bound, so the range still
// admits every dated message on that side instead of failing.
SqlParameter local_midnight_bound(std::chrono::year_month_day day) {
  const auto seconds = local_to_unix_seconds(static_cast<int>(day.year()), static_cast<int>(unsigned(day.month())),
                                             static_cast<int>(unsigned(day.day())));
  // When the conversion gives no result, the year decides the side: before 2001, where the Cocoa
  // count starts, the bound is minus infinity, otherwise plus infinity.
  if (!seconds) return static_cast<double>(day.year() < std::chrono::year(2001) ? -INFINITY : INFINITY);
  // The arithmetic is done in double, so a far-off day cannot overflow before the range is tested.
  // Midnight one day after the epoch gives 86400 * 1e9 = 86,400,000,000,000.
  const double nanoseconds = (static_cast<double>(*seconds) - static_cast<double>(COCOA_EPOCH_OFFSET)) * 1e9;
  // As a double this constant rounds up to 2^63, one past the largest int64_t, so equality must be
  // caught too: casting that value would be undefined.
  if (nanoseconds >= 9223372036854775807.0) return INFINITY;
  if (nanoseconds < -9223372036854775808.0) return -INFINITY;
  return static_cast<int64_t>(nanoseconds);
}

// The FROM and WHERE of a candidate query, with its parameters in the order
// of their "?".
struct CandidateSource {
  SchemaFragments fragments;
  std::string join;
  std::vector<std::string> conditions;
  std::vector<SqlParameter> parameters;
};

// True for a message with text, an attributed body or an attachment. The outer parentheses are
// needed, since the callers join it to other conditions with AND, which binds tighter than OR.
std::string content_condition(const SchemaFragments& fragments) {
  return "(COALESCE(message.text, '') != '' OR " + fragments.attributed_body + " IS NOT NULL OR " +
         fragments.cached_attachment_flag + " != 0 OR " + fragments.joined_attachment_test + ")";
}

// The candidate query and the single-row query share these columns, so their rows have the same
// names and order. conversation_column is put into the SQL as it stands and must be a column
// expression, never outside text.
std::string result_columns(const SchemaFragments& fragments, std::string_view conversation_column) {
  return "message.ROWID AS message_id, message.text AS text, " + fragments.attributed_body +
         " AS attributed_body, message.date AS raw_date, message.is_from_me, message.handle_id, (" +
         fragments.cached_attachment_flag + " != 0 OR " + fragments.joined_attachment_test +
         ") AS has_attachments, " + fragments.reaction_type + " AS associated_message_type, " +
         fragments.system_type + " AS item_type, " + fragments.service + " AS service, " + fragments.room_names +
         " AS cache_roomnames, " + std::string(conversation_column) + " AS conversation_id";
}

// Collects the join, conditions and parameters without the column list, so the full query and the
// key query select from the same rows. Whenever include_conversation is set, each branch below
// joins cmj, which build_candidate_query relies on when it selects cmj.chat_id.
CandidateSource candidate_source(sqlite3* db, const AnalysisScope& scope, const std::optional<ResumePosition>& cursor,
                                 bool include_conversation, const std::optional<int64_t>& handle_id) {
  CandidateSource source;
  source.fragments = probe_schema(db);
  const SchemaFragments& fragments = source.fragments;
  std::vector<std::string>& conditions = source.conditions;
  conditions = {fragments.reaction_type + " = 0", fragments.system_type + " = 0"};
  if (!scope.conversation_set().empty()) {
    // A membership test, not a join: a message in two of the chats comes once.
    std::string placeholders;
    for (const int64_t id : scope.conversation_set()) {
      placeholders += placeholders.empty() ? "?" : ", ?";
      source.parameters.push_back(id);
    }
    conditions.push_back("message.ROWID IN (SELECT set_cmj.message_id FROM chat_message_join set_cmj "
                         "WHERE set_cmj.chat_id IN (" + placeholders + "))");
    if (include_conversation) source.join = " LEFT JOIN chat_message_join cmj ON cmj.message_id = message.ROWID";
  } else if (scope.conversation_id()) {
    // An inner join, since the condition on cmj.chat_id needs a matching row; it serves
    // include_conversation as well.
    source.join = " JOIN chat_message_join cmj ON cmj.message_id = message.ROWID";
    conditions.push_back("cmj.chat_id = ?");
    source.parameters.push_back(*scope.conversation_id());
  } else if (include_conversation) {
    // A LEFT JOIN keeps messages that belong to no chat, with a NULL conversation_id.
    source.join = " LEFT JOIN chat_message_join cmj ON cmj.message_id = message.ROWID";
  }
  // Matches every message of the chats the handle takes part in, including those sent by others or
  // by the user, and not just the handle's own.
  if (handle_id) {
    conditions.push_back(
        "message.ROWID IN (SELECT scoped_cmj.message_id FROM chat_message_join scoped_cmj "
        "JOIN chat_handle_join scoped_chj ON scoped_cmj.chat_id = scoped_chj.chat_id "
        "WHERE scoped_chj.handle_id = ?)");
    source.parameters.push_back(*handle_id);
  }
  const DayBounds days = day_bounds(scope);
  if (days.from) {
    // Comparing NULL with a bound is never true in SQL, so undated messages drop out as soon as
    // the scope has a start or an end day.
    conditions.push_back("message.date >= ?");
    source.parameters.push_back(*days.from);
  }
  if (days.before) {
    conditions.push_back("message.date < ?");
    source.parameters.push_back(*days.before);
  }
  if (scope.direction() == "sent") conditions.push_back("message.is_from_me = 1");
  if (scope.direction() == "received") conditions.push_back("message.is_from_me = 0");
  if (cursor) {
    if (!cursor->raw_date) {
      // SQLite sorts NULL below every value, so undated rows come last in descending order. Once
      // the cursor is among them, only undated rows with a smaller ROWID remain.
      conditions.push_back("message.date IS NULL AND message.ROWID < ?");
      source.parameters.push_back(cursor->message_id);
    } else {
      // Admits what follows the cursor in the sort order. After date 500 and ROWID 42 come (500,
      // 41), (499, 90) and every undated row, but not (500, 43). The date is pushed twice because
      // it has two question marks.
      conditions.push_back("(message.date < ? OR message.date IS NULL OR (message.date = ? AND message.ROWID < ?))");
      source.parameters.push_back(*cursor->raw_date);
      source.parameters.push_back(*cursor->raw_date);
      source.parameters.push_back(cursor->message_id);
    }
  }
  conditions.push_back(content_condition(fragments));
  return source;
}

CandidateQuery select_from(CandidateSource source, std::string_view columns) {
  CandidateQuery query{.sql = "SELECT " + std::string(columns) + " FROM message" + source.join + " WHERE ",
                       .parameters = std::move(source.parameters)};
  for (size_t index = 0; index < source.conditions.size(); ++index) {
    if (index > 0) query.sql += " AND ";
    query.sql += source.conditions[index];
  }
  // The cursor condition in candidate_source assumes exactly this order; changing one without the
  // other would skip or repeat rows on resuming. ROWID breaks ties between equal dates.
  query.sql += " ORDER BY message.date DESC, message.ROWID DESC";
  return query;
}


// The scope's conversation, days and direction as conditions on the message
// row named row: the conversation as a membership test, so that the
// conditions can stand inside a join's ON or beside another row's.
void add_scope_conditions(std::string_view row, const AnalysisScope& scope, std::vector<std::string>& conditions,
                          std::vector<SqlParameter>& parameters) {
  const std::string prefix = std::string(row) + ".";
  std::vector<int64_t> chats = scope.conversation_set();
  // A single conversation is treated as a set of one, and only when the set is empty, the same
  // precedence as in candidate_source.
  if (chats.empty() && scope.conversation_id()) chats.push_back(*scope.conversation_id());
  if (!chats.empty()) {
    std::string placeholders;
    for (const int64_t id : chats) {
      placeholders += placeholders.empty() ? "?" : ", ?";
      parameters.push_back(id);
    }
    conditions.push_back(prefix + "ROWID IN (SELECT message_id FROM chat_message_join WHERE chat_id IN (" +
                         placeholders + "))");
  }
  const DayBounds days = day_bounds(scope);
  if (days.from) {
    conditions.push_back(prefix + "date >= ?");
    parameters.push_back(*days.from);
  }
  if (days.before) {
    conditions.push_back(prefix + "date < ?");
    parameters.push_back(*days.before);
  }
  if (scope.direction() == "sent") conditions.push_back(prefix + "is_from_me = 1");
  if (scope.direction() == "received") conditions.push_back(prefix + "is_from_me = 0");
}

std::string joined(const std::vector<std::string>& conditions) {
  std::string text;
  for (const std::string& condition : conditions) text += (text.empty() ? "" : " AND ") + condition;
  // An empty list becomes "1", which is true for every row, so the text can always stand after ON
  // or inside parentheses.
  return text.empty() ? std::string("1") : text;
}

}  // namespace

DayBounds day_bounds(const AnalysisScope& scope) {
  DayBounds bounds;
  if (scope.start_date()) bounds.from = local_midnight_bound(*scope.start_date());
  if (scope.end_date()) {
    // The end day is included, so the exclusive bound is the next day's midnight. Going through
    // sys_days carries over month ends: 2024-02-29 gives 2024-03-01.
    bounds.before =
        local_midnight_bound(std::chrono::year_month_day(std::chrono::sys_days(*scope.end_date()) + std::chrono::days(1)));
  }
  return bounds;
}

CandidateQuery build_candidate_query(sqlite3* db, const AnalysisScope& scope,
                                     const std::optional<ResumePosition>& cursor, bool include_conversation,
                                     const std::optional<int64_t>& handle_id) {
  CandidateSource source = candidate_source(db, scope, cursor, include_conversation, handle_id);
  // Built before source is moved from, because it reads source.fragments.
  const std::string columns = result_columns(source.fragments, include_conversation ? "cmj.chat_id" : "NULL");
  return select_from(std::move(source), columns);
}

// Passes no cursor and no handle, so it lists the keys of the whole scope, in the order the full
// query uses.
CandidateQuery build_candidate_key_query(sqlite3* db, const AnalysisScope& scope) {
  return select_from(candidate_source(db, scope, std::nullopt, false, std::nullopt),
                     "message.date AS raw_date, message.ROWID AS message_id");
}

CandidateQuery build_candidate_row_query(sqlite3* db) { return build_candidate_row_query(probe_schema(db)); }

// The one question mark, the ROWID, has no entry in parameters, so the caller binds it itself and
// can reuse the statement for many rows. No scope is applied.
CandidateQuery build_candidate_row_query(const SchemaFragments& fragments) {
  return {.sql = "SELECT " + result_columns(fragments, "NULL") + " FROM message WHERE " + fragments.reaction_type +
                 " = 0 AND " + fragments.system_type + " = 0 AND " + content_condition(fragments) +
                 " AND message.ROWID = ?",
          .parameters = {}};
}

CandidateQuery build_reaction_pass_query(sqlite3* db, const AnalysisScope& scope) {
  // Two sets of fragments, because message appears twice in the query: as entry, the reaction or
  // unsent row, and as message, the reaction's target.
  const SchemaFragments entry = probe_schema(db, "entry");
  const SchemaFragments target = probe_schema(db, "message");
  CandidateQuery query;
  const std::string reaction_range = entry.reaction_type + " BETWEEN " + std::to_string(LOWEST_REACTION_TYPE) +
                                     " AND " + std::to_string(HIGHEST_REACTION_TYPE);
  // The target's guid as read_reaction_target reads it; NULL (no lookup at
  // all) for every row that is not a reaction.
  const std::string& key = entry.associated_guid;
  // "bp:ABC" gives "ABC" from position 4; in "p:0/ABC" the slash is at 4, so the text from 5 on is
  // taken, again "ABC". Other forms fall through both cases to NULL, which equals no guid.
  const std::string target_guid = "CASE WHEN " + reaction_range + " THEN CASE WHEN substr(" + key +
                                  ", 1, 3) = 'bp:' THEN substr(" + key + ", 4) WHEN substr(" + key +
                                  ", 1, 2) = 'p:' AND instr(" + key + ", '/') > 0 THEN substr(" + key +
                                  ", instr(" + key + ", '/') + 1) END END";
  // The target's candidate columns, but only the stored attachment flag: the
  // joined attachments matter only to a target without text, and are asked
  // for then (reaction_pass.cc). The join admits no reaction or system row.
  query.sql = "SELECT entry.ROWID AS entry_id, " + entry.reaction_type + " AS entry_type, " + key +
              " AS associated_guid, " + entry.associated_emoji +
              " AS reaction_emoji, entry.is_from_me AS entry_is_from_me, entry.handle_id AS entry_handle_id, "
              "entry.date AS entry_date, message.ROWID AS message_id, message.text AS text, " +
              target.attributed_body + " AS attributed_body, message.date AS raw_date, message.is_from_me, "
              "message.handle_id, " + target.cached_attachment_flag +
              " != 0 AS has_attachments, 0 AS associated_message_type, 0 AS item_type, NULL AS service, "
              "NULL AS cache_roomnames, NULL AS conversation_id FROM message AS entry";
  // "0" is false, so without reaction columns the WHERE rests on the unsent test alone.
  std::string reaction_condition = "0";
  if (entry.has_reactions()) {
    std::vector<std::string> on = {"message.guid = " + target_guid, target.reaction_type + " = 0",
                                   target.system_type + " = 0"};
    // These parameters belong to the ON clause, which stands before the WHERE in the text, so they
    // must be pushed before those of the unsent conditions.
    add_scope_conditions("message", scope, on, query.parameters);
    on.push_back(content_condition(target));
    // The target's conditions stand in ON rather than WHERE, so an entry without a matching target
    // still comes through with NULL target columns and can count as unsent.
    query.sql += " LEFT JOIN message ON " + joined(on);
    // A non-NULL ROWID shows that the join found a target in scope; reactions to anything else are
    // left out by this half.
    reaction_condition = "(" + reaction_range + " AND message.ROWID IS NOT NULL)";
  } else {
    // Nothing is aimed at anything: the target columns stay NULL.
    query.sql += " LEFT JOIN message ON 0";
  }
  // Unsent: nothing left to show (the complement of the content test), and
  // retracted. The early columns come first: most rows stop at their body,
  // without the retraction date near the record's end being read.
  std::vector<std::string> unsent = {entry.attributed_body + " IS NULL", "COALESCE(entry.text, '') = ''",
                                     entry.date_retracted + " != 0",
                                     "NOT (" + entry.cached_attachment_flag + " != 0 OR " +
                                         entry.joined_attachment_test + ")"};
  // With a search active the false term switches off the unsent half, yet its scope conditions
  // stay in the text, so their parameters are still pushed.
  if (scope.search()) unsent.push_back("0");
  // Here the scope applies to the entry's own chat, date and direction, while a reaction is
  // admitted by those of its target.
  add_scope_conditions("entry", scope, unsent, query.parameters);
  query.sql += " WHERE " + reaction_condition + " OR (" + joined(unsent) + ")";
  return query;
}

}  // namespace threadmere
