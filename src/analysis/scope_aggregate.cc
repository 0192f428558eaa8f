/*
 * Computes all counts of a scope in one pass over its messages, newest first. aggregate_scope
 * feeds each counted message to the day rows, the weekday and time band counts and the id sets,
 * and hands an interval to IntervalList where the direction changes. After the loop these
 * collectors are emptied into the ScopeAggregate. Medians are found by selection instead of a full
 * sort, which reorders the values they work on.
 */
#include "analysis/scope_aggregate.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

namespace threadmere {
namespace {

// Per-day rows in first-seen order; messages arrive day by day, so the last
// row is checked before the index.
class DayRows {
 public:
  // The reference holds until a later call adds a row, which may move the vector's storage.
  ActivityRow& row_for(const LocalDateTime& date) {
    // Month stays below 13 and day below 32, so no two dates share a number: 2024-03-09 gives
    // (26312 + 3) * 32 + 9 = 842089.
    const int day_number = (date.year * 13 + date.month) * 32 + date.day;
    if (!rows_.empty() && last_day_ == day_number) return rows_[last_index_];
    auto [found, inserted] = index_.try_emplace(day_number, rows_.size());
    if (inserted) rows_.push_back(ActivityRow{date.day_key(), 0, 0, 0});
    last_day_ = day_number;
    last_index_ = found->second;
    return rows_[last_index_];
  }
  // Leaves the index pointing at rows that are gone, so row_for must not be called afterwards.
  std::vector<ActivityRow> take() { return std::move(rows_); }

 private:
  std::vector<ActivityRow> rows_;
  std::unordered_map<int, size_t> index_;
  int last_day_ = -1;
  size_t last_index_ = 0;
};

// Counts of a few small keys (weekdays, time bands) by index, remembering
// the order in which they were first met, so the pass compares no names.
template <size_t KEYS>
class FirstSeenCounts {
 public:
  void add(size_t key) {
    // A key enters order_ when its count leaves zero, so each is listed once and seen_ stays
    // within KEYS. The key itself must be below KEYS.
    if (counts_[key]++ == 0) order_[seen_++] = key;
  }
  template <typename NameOf>
  void add_to(OrderedCounter& counter, NameOf name_of) const {
    for (size_t index = 0; index < seen_; ++index) counter.add(name_of(order_[index]), counts_[order_[index]]);
  }

 private:
  std::array<int64_t, KEYS> counts_{};
  std::array<size_t, KEYS> order_{};
  size_t seen_ = 0;
};

template <typename Values>
std::optional<double> median_in_place(Values& values) {
  // After the selection nothing before the middle is larger than it, so for an even size the lower
  // middle is the maximum of the front half. For 4, 1, 3, 2 the upper is 3, the lower 2 and the
  // median 2.5.
  if (values.empty()) return std::nullopt;
  const size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  const double upper = values[middle];
  if (values.size() % 2 == 1) return upper;
  const double lower = *std::max_element(values.begin(), values.begin() + middle);
  return (lower + upper) / 2.0;
}

}  // namespace

// Each band is six hours wide and includes its first hour: 6 is morning, 18 is evening.
// aggregate_scope relies on that width to turn a band index back into an hour.
std::string_view time_band_of(int hour) {
  if (hour < 6) return "overnight";
  if (hour < 12) return "morning";
  if (hour < 18) return "afternoon";
  return "evening";
}

void OrderedCounter::add(std::string_view key, int64_t count) {
  for (auto& [existing, value] : items_) {
    if (existing == key) {
      value += count;
      return;
    }
  }
  items_.emplace_back(std::string(key), count);
}

int64_t OrderedCounter::operator[](std::string_view key) const {
  for (const auto& [existing, value] : items_) {
    if (existing == key) return value;
  }
  return 0;
}

std::vector<std::pair<std::string, int64_t>> ScopeAggregate::timeline() const {
  std::vector<std::pair<std::string, int64_t>> days;
  days.reserve(activity_rows.size());
  for (const ActivityRow& row : activity_rows) days.emplace_back(row.date, row.total);
  return days;
}

void IntervalList::add(int64_t microseconds) {
  // Intervals up to UINT32_MAX microseconds, about 71 minutes, take four bytes each; negative and
  // longer ones go to the eight-byte list. Counting the negatives here lets a rank be placed
  // without searching.
  if (microseconds >= 0 && microseconds <= int64_t{UINT32_MAX}) {
    short_.push_back(static_cast<uint32_t>(microseconds));
    return;
  }
  other_.push_back(microseconds);
  if (microseconds < 0) ++negative_count_;
  partitioned_ = false;
}

// Ranks count from zero and must be below the number of intervals. They run through the negatives,
// then the short ones, then the long ones, as every value of one group is below those of the next.
// With 2 negatives and 5 short values, rank 4 is short rank 2, and rank 8 is the second smallest
// long one.
int64_t IntervalList::value_at_rank(size_t rank) {
  if (!partitioned_) {
    std::partition(other_.begin(), other_.end(), [](int64_t value) { return value < 0; });
    partitioned_ = true;
  }
  if (rank < negative_count_) {
    const auto at = other_.begin() + static_cast<std::ptrdiff_t>(rank);
    // Selecting within the negative part alone keeps the partition intact for the next call.
    std::nth_element(other_.begin(), at, other_.begin() + static_cast<std::ptrdiff_t>(negative_count_));
    return *at;
  }
  rank -= negative_count_;
  if (rank < short_.size()) {
    const auto at = short_.begin() + static_cast<std::ptrdiff_t>(rank);
    std::nth_element(short_.begin(), at, short_.end());
    return *at;
  }
  rank -= short_.size();
  const auto at = other_.begin() + static_cast<std::ptrdiff_t>(negative_count_ + rank);
  std::nth_element(other_.begin() + static_cast<std::ptrdiff_t>(negative_count_), at, other_.end());
  return *at;
}

std::optional<double> IntervalList::median_seconds() {
  const size_t count = short_.size() + other_.size();
  if (count == 0) return std::nullopt;
  // Seconds as the intervals have always been taken: microseconds / 1e6,
  // a conversion that keeps their order.
  const auto seconds = [](int64_t microseconds) { return static_cast<double>(microseconds) / 1e6; };
  // With 4 intervals the median is the mean of ranks 2 and 1; with 5 it is rank 2.
  const size_t middle = count / 2;
  const double upper = seconds(value_at_rank(middle));
  if (count % 2 == 1) return upper;
  return (seconds(value_at_rank(middle - 1)) + upper) / 2.0;
}

// The deque is the caller's and comes back reordered; the vector overload works on its own copy.
std::optional<double> median_of(std::deque<double>& values) { return median_in_place(values); }

std::optional<double> median_of(std::vector<double> values) { return median_in_place(values); }

ScopeAggregate aggregate_scope(const Archive& archive, const AnalysisScope& scope) {
  // Depends on the conversation id alone, so a scope over a set of conversations without one is
  // treated the same way.
  const bool whole_archive = !scope.conversation_id();
  ScopeAggregate aggregate;
  DayRows days;
  FirstSeenCounts<WEEKDAY_NAMES.size()> weekdays;
  FirstSeenCounts<4> time_bands;
  std::unordered_set<int64_t> conversations;
  std::unordered_set<int64_t> contacts;
  IntervalList intervals;  // grows in blocks: no doubling spike on long archives
  // A message held by several chats comes as adjacent rows of the scan, so
  // the previous id is all the de-duplication needs to remember.
  std::optional<int64_t> last_seen_id;
  std::optional<int64_t> last_conversation, last_contact;  // skip re-inserting runs of the same id
  // Of the previous counted message, only what an interval needs.
  struct Previous {
    std::optional<int64_t> instant_microseconds;
    bool is_from_me = false;
  };
  std::optional<Previous> previous;

  MessageScan scan = archive.scan_messages(scope, std::nullopt, /*include_conversation=*/whole_archive);
  CanonicalMessage message;  // one buffer for the whole pass; only the sample keeps copies
  while (scan.next(message)) {
    // Comes before the duplicate check so that every chat is noted: a message held by chats 3 and
    // 7 adds both ids but raises the total by one.
    if (message.conversation_id && message.conversation_id != last_conversation) {
      conversations.insert(*message.conversation_id);
      last_conversation = message.conversation_id;
    }
    if (whole_archive) {
      if (last_seen_id == message.message_id) continue;
      last_seen_id = message.message_id;
    }
    if (message.handle_id && message.handle_id != last_contact) {
      contacts.insert(*message.handle_id);
      last_contact = message.handle_id;
    }
    ++aggregate.total;
    if (message.is_from_me) ++aggregate.sent;
    if (message.has_attachments) ++aggregate.attachments;
    if (!message.text.empty()) ++aggregate.text_messages;

    if (const std::optional<LocalDateTime>& date = message.date) {
      // The scan is newest first, so the first valid date met is the latest.
      if (!aggregate.latest_valid_date) {
        aggregate.latest_valid_date = date->to_text();
        aggregate.latest_valid_raw_date = message.raw_date;
      }
      ActivityRow& row = days.row_for(*date);
      ++(message.is_from_me ? row.sent : row.received);
      ++row.total;
      weekdays.add(static_cast<size_t>(date->weekday));
      // Hour 17 gives index 2, which is named after the loop through hour 12, afternoon.
      time_bands.add(static_cast<size_t>(date->hour / 6));
    }
    const std::optional<int64_t> instant =
        message.date ? std::optional<int64_t>(message.date->instant_microseconds()) : std::nullopt;
    // The previous message is the newer one, so a reply at 10:05 to a message of 10:00 gives 300
    // seconds. Runs from one side add nothing, and a message without a date breaks the chain on
    // both sides.
    if (previous && previous->instant_microseconds && instant && previous->is_from_me != message.is_from_me) {
      // Instants, not wall-clock texts: a clock change never bends an interval.
      intervals.add(*previous->instant_microseconds - *instant);
    }
    previous = Previous{instant, message.is_from_me};
    // The sample is therefore the newest messages up to the limit, while the counting goes on over
    // the whole scope.
    if (static_cast<int64_t>(aggregate.sample.size()) < scope.limit()) aggregate.sample.push_back(message);
  }
  aggregate.received = aggregate.total - aggregate.sent;
  aggregate.activity_rows = days.take();
  aggregate.active_days = static_cast<int64_t>(aggregate.activity_rows.size());
  weekdays.add_to(aggregate.weekdays, [](size_t day) { return WEEKDAY_NAMES[day]; });
  time_bands.add_to(aggregate.time_bands, [](size_t band) { return time_band_of(static_cast<int>(band) * 6); });
  aggregate.median_response_seconds = intervals.median_seconds();
  aggregate.conversation_count = static_cast<int64_t>(conversations.size());
  aggregate.contact_count = static_cast<int64_t>(contacts.size());
  return aggregate;
}

}  // namespace threadmere
