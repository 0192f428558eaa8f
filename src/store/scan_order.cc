#include "store/scan_order.h"

#include <algorithm>
#include <variant>

#include "store/candidate_query.h"
#include "store/archive.h"

namespace threadmere {

void ScanOrder::append(int64_t message_id, const SqlValue& raw_date) {
  const bool undated_seen = message_ids.size() > raw_dates.size();
  message_ids.push_back(message_id);
  if (const int64_t* whole = std::get_if<int64_t>(&raw_date)) {
    // After an undated entry, a dated one would break the two runs.
    if (undated_seen) searchable = false;
    raw_dates.push_back(*whole);
  } else if (!std::holds_alternative<std::monostate>(raw_date)) {
    searchable = false;
    raw_dates.push_back(0);
  }
  dated_count = raw_dates.size();
}

size_t ScanOrder::first_after(const ResumePosition& position) const {
  const auto ids = message_ids.begin();
  if (!position.raw_date) {
    // Only undated messages follow an undated one: those of smaller ROWID.
    return static_cast<size_t>(std::partition_point(ids + static_cast<std::ptrdiff_t>(dated_count), message_ids.end(),
                                                    [&](int64_t id) { return id >= position.message_id; }) -
                               ids);
  }
  // Dated entries stand in descending (date, ROWID) order; every undated one follows them.
  size_t low = 0;
  size_t high = dated_count;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    const bool not_after = raw_dates[middle] > *position.raw_date ||
                           (raw_dates[middle] == *position.raw_date && message_ids[middle] >= position.message_id);
    if (not_after) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

ScanOrder read_scan_order(const Archive& archive, const AnalysisScope& scope) {
  return with_reader(archive, [&](const Reader& reader) {
    const CandidateQuery query = build_candidate_key_query(reader.connection(), scope);
    Statement statement = reader.prepare(query.sql);
    bind_parameters(statement, query.parameters);
    sqlite3_stmt* raw = statement.get();
    const int date_column = statement.column("raw_date");
    const int id_column = statement.column("message_id");
    // Only a date's type counts beyond integers: no text is read or checked.
    const auto raw_date = [&]() -> SqlValue {
      switch (sqlite3_column_type(raw, date_column)) {
        case SQLITE_INTEGER: return static_cast<int64_t>(sqlite3_column_int64(raw, date_column));
        case SQLITE_NULL: return std::monostate{};
        default: return 0.0;
      }
    };
    ScanOrder order;
    while (statement.step()) order.append(sqlite3_column_int64(raw, id_column), raw_date());
    return order;
  });
}

}  // namespace threadmere
