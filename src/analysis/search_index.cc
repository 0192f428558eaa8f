/*
 * Folds the text of the archive's messages into one long string during a single scan, then answers
 * searches by walking that string in scan order. Parallel vectors hold each entry's id, date,
 * direction and end offset, so one entry number reaches all of them. Listing and counting share
 * one filtered walk and differ only in the visitor they pass. The keeper hands out shared,
 * read-only indexes and compares the database marker before and after a reading to decide whether
 * to keep the result.
 */
#include "analysis/search_index.h"

#include <algorithm>
#include <unordered_set>
#include <variant>

#include "store/candidate_query.h"
#include "store/message_scan.h"
#include "text/text_rules.h"

namespace threadmere {
namespace {

// SQL's `message.date >= bound` (from) or `< bound` (before) for an integer date.
bool at_or_after(int64_t raw_date, const SqlParameter& bound) {
  if (const int64_t* whole = std::get_if<int64_t>(&bound)) return raw_date >= *whole;
  return static_cast<double>(raw_date) >= std::get<double>(bound);
}

// The messages SQL gives neither direction (`is_from_me` not 0 and not 1).
std::unordered_set<int64_t> messages_of_neither_direction(const Archive& archive) {
  return with_reader(archive, [](const Reader& reader) {
    // IS treats null as a value, so a row whose is_from_me is null is selected too; with = the
    // condition would be null and the row would be left out.
    Statement query(reader.connection(), "SELECT ROWID FROM message WHERE NOT (is_from_me IS 0 OR is_from_me IS 1)");
    std::unordered_set<int64_t> ids;
    while (query.step()) ids.insert(query.integer(0));
    return ids;
  });
}

}  // namespace

SearchIndex SearchIndex::read(const Archive& archive) {
  SearchIndex index;
  {
    MessageScan scan = archive.scan_messages(AnalysisScope());
    CanonicalMessage message;
    while (scan.next(message)) {
      // A search never matches a message without text.
      if (message.text.empty()) continue;
      index.order_.append(message.message_id, message.raw_date);
      index.directions_.push_back(message.is_from_me ? Direction::sent : Direction::received);
      text::append_case_fold(index.folded_, message.text);
      // One end per entry is enough, since a text begins where the one before it ends: "hi" then
      // "yes" gives ends 2 and 5, so entry 1 is the 3 bytes from offset 2.
      index.ends_.push_back(index.folded_.size());
    }
  }
  const std::unordered_set<int64_t> neither = messages_of_neither_direction(archive);
  if (!neither.empty()) {
    // The scan's flag only tells sent from received, so the third state is written over it here;
    // such an entry then matches no search that names a direction.
    for (size_t entry = 0; entry < index.order_.message_ids.size(); ++entry) {
      if (neither.contains(index.order_.message_ids[entry])) index.directions_[entry] = Direction::neither;
    }
  }
  index.folded_.shrink_to_fit();
  return index;
}

size_t SearchIndex::memory_bytes() const {
  return folded_.capacity() + order_.message_ids.capacity() * sizeof(int64_t) +
         order_.raw_dates.capacity() * sizeof(int64_t) + directions_.capacity() * sizeof(Direction) +
         ends_.capacity() * sizeof(size_t);
}

template <typename Visit>
void SearchIndex::visit_matching(const AnalysisScope& scope, size_t first, Visit visit) const {
  const std::string needle = text::case_fold(scope.search().value_or(""));
  const DayBounds days = day_bounds(scope);
  const bool bounded = days.from || days.before;
  const std::optional<Direction> direction = scope.direction() == "sent"       ? std::optional(Direction::sent)
                                             : scope.direction() == "received" ? std::optional(Direction::received)
                                                                               : std::nullopt;
  const std::string_view all(folded_);
  for (size_t entry = first; entry < order_.message_ids.size(); ++entry) {
    if (direction && directions_[entry] != *direction) continue;
    if (bounded) {
      if (entry >= order_.dated_count) continue;  // SQL compares no bound with a null date
      const int64_t raw_date = order_.raw_dates[entry];
      if (days.from && !at_or_after(raw_date, *days.from)) continue;
      // The range is half-open: a date equal to from passes, a date equal to before does not.
      if (days.before && at_or_after(raw_date, *days.before)) continue;
    }
    const size_t begin = entry == 0 ? 0 : ends_[entry - 1];
    // Looking only inside this entry's slice keeps a match from spanning two messages: with "hi"
    // and "yes" side by side, "iy" must not be found.
    if (all.substr(begin, ends_[entry] - begin).find(needle) == std::string_view::npos) continue;
    if (!visit(entry)) return;
  }
}

std::vector<int64_t> SearchIndex::matching_ids(const AnalysisScope& scope, const std::optional<ResumePosition>& resume,
                                               size_t limit) const {
  std::vector<int64_t> ids;
  // The visitor adds an id before it checks the limit, so a limit of 0 would otherwise return one
  // id.
  if (limit == 0) return ids;
  visit_matching(scope, resume ? order_.first_after(*resume) : 0, [&](size_t entry) {
    ids.push_back(order_.message_ids[entry]);
    return ids.size() < limit;
  });
  return ids;
}

int64_t SearchIndex::count_matching(const AnalysisScope& scope) const {
  int64_t count = 0;
  visit_matching(scope, 0, [&](size_t) {
    ++count;
    return true;
  });
  return count;
}

std::shared_ptr<const SearchIndex> SearchIndexKeeper::get(const Archive& archive) {
  // One index at a time is all there is to read; the others wait for it.
  std::lock_guard lock(reading_);
  const DatabaseMarker marker = read_database_marker(db_path_, environment_);
  if (index_ && marker_ == marker) return index_;
  index_.reset();  // the old one goes before the new one is read
  // If this throws, index_ stays empty, so the next call reads again even when marker_ still
  // matches.
  auto index = std::make_shared<const SearchIndex>(SearchIndex::read(archive));
  const DatabaseMarker after = read_database_marker(db_path_, environment_);
  if (after != marker) return index;  // the files changed while it was read: it may be stale
  marker_ = marker;
  index_ = index;
  return index;
}

}  // namespace threadmere
