// One row of a candidate query (candidate_query.h) read into a
// CanonicalMessage: its result columns found once per statement, then each
// row normalised as the canonical scan does it (the text column cleaned, or
// the archived body decoded when that is blank; the local date; the flags).
// Shared by the scans that read candidate columns; belongs to the thread of
// the statement it reads.
#pragma once

#include "store/canonical_message.h"
#include "store/cocoa_time.h"
#include "store/sqlite_handle.h"

namespace threadmere {

// Result columns of the candidate query, resolved once per statement.
struct CandidateColumns {
  explicit CandidateColumns(const Statement& statement);
  int message_id, text, attributed_body, raw_date, is_from_me, handle_id, has_attachments, associated_message_type,
      item_type, service, cache_roomnames, conversation_id;
};

// The current row of row into message, whose strings keep their buffers from
// row to row. Throws DatabaseError for stored text that is not valid UTF-8.
void normalize_canonical_message(const Statement& row, const CandidateColumns& columns, LocalTimeCache& local_times,
                                 CanonicalMessage& message);

}  // namespace threadmere
