// A ScanOrder is where the SQL candidates of one scope stand in scan order
// (date descending, then ROWID descending, undated last): their message ids
// and raw dates, newest first, and nothing else, no text. It is read by one
// pass over the ordering keys alone, and lets a caller find the messages
// after any resume position without SQLite sorting the scope again. The
// tests that need cleaned text (content scope, search) are not applied: a
// reader of the ids still matches each message. A plain value; its holder
// owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "contracts/analysis_scope.h"
#include "store/canonical_message.h"

namespace threadmere {

class Archive;

struct ScanOrder {
  std::vector<int64_t> message_ids;
  // Raw dates of the first dated_count entries; the rest are undated.
  std::vector<int64_t> raw_dates;
  size_t dated_count = 0;
  // False when some stored date is neither an integer nor null: its place
  // follows SQLite's rules for mixed types, which first_after does not
  // reproduce, so the order cannot be searched.
  bool searchable = true;

  // Adds the entry that comes next in scan order, with its stored date.
  void append(int64_t message_id, const SqlValue& raw_date);

  // The index of the first entry that comes after position in scan order
  // (message_ids.size() when none does). Only when searchable.
  size_t first_after(const ResumePosition& position) const;
};

// One pass over the scope's candidates, reading their dates and ids only.
// The scope's conversation, dates and direction count; its content scope,
// search and limit do not. Throws what the store throws.
ScanOrder read_scan_order(const Archive& archive, const AnalysisScope& scope);

}  // namespace threadmere
