// The SQL of the canonical scan of one scope: every condition that SQL can
// decide (the conversation, a handle's chats, the local-day range, the
// direction, the resume position, no reactions or system rows, something to
// show), ordered newest first (date descending, then ROWID descending,
// undated last). What SQL cannot decide is left to the ScopeMatcher. A
// CandidateQuery is a plain value; building one runs the schema probe on the
// connection it is given, from that connection's thread. The reaction pass,
// which reads the rows aimed at a scope's messages, is built here too: it
// applies the same scope conditions to the messages aimed at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "contracts/analysis_scope.h"
#include "store/canonical_message.h"
#include "store/schema_probe.h"
#include "store/sqlite_handle.h"

namespace threadmere {

// A day bound that a 64-bit count cannot hold is an infinite real.
using SqlParameter = std::variant<int64_t, double>;

struct CandidateQuery {
  std::string sql;
  std::vector<SqlParameter> parameters;  // in the order of their "?"
};

// Binds the parameters to statement, the first to "?1".
void bind_parameters(Statement& statement, const std::vector<SqlParameter>& parameters);

// A scope's local-day range as bounds on the stored message.date: a dated
// message is in the range when it is at or after `from` and before `before`
// (either may be missing); an undated one never is when either is set.
struct DayBounds {
  std::optional<SqlParameter> from;
  std::optional<SqlParameter> before;
};
DayBounds day_bounds(const AnalysisScope& scope);

// include_conversation: the result's conversation_id column holds the chat
// (a message in several chats comes once per chat); otherwise it is NULL.
// handle_id: only messages of the chats that handle takes part in.
CandidateQuery build_candidate_query(sqlite3* db, const AnalysisScope& scope, const std::optional<ResumePosition>& cursor,
                                     bool include_conversation, const std::optional<int64_t>& handle_id);

// The same candidates of the whole scope, in the same order, but only their
// ordering keys: the columns raw_date and message_id. Reads no text.
CandidateQuery build_candidate_key_query(sqlite3* db, const AnalysisScope& scope);

// The result columns of build_candidate_query (conversation_id NULL) for the
// one message whose ROWID is bound to its last parameter, when it is still a
// candidate of the scope's content test; no row otherwise.
CandidateQuery build_candidate_row_query(sqlite3* db);
// The same from fragments already probed.
CandidateQuery build_candidate_row_query(const SchemaFragments& fragments);

// The reaction pass of a scope, in no particular order: every row whose
// associated_message_type lies in the reaction range (LOWEST_REACTION_TYPE to
// HIGHEST_REACTION_TYPE, reactions.h) and whose target is a candidate of the
// scope's conversation, days, direction and content test, with the target's
// candidate columns (has_attachments says only what the row's own flag says;
// conversation_id NULL); and every unsent message of the scope's
// conversation, days and direction (retracted, with nothing left to show: no
// text, no body, no attachment), with NULL target columns, or none when the
// scope searches. The row's own columns: entry_id, entry_type,
// associated_guid, reaction_emoji, entry_is_from_me, entry_handle_id,
// entry_date. A database whose reactions cannot name their targets gives only
// unsent rows.
CandidateQuery build_reaction_pass_query(sqlite3* db, const AnalysisScope& scope);

}  // namespace threadmere
