// The ScopeAggregate is the exact summary of every canonical message of one
// scope, made by aggregate_scope in one pass of the canonical scan that holds
// counters, the per-day rows and a bounded sample of the newest messages. A
// plain value: the caller owns it. Cached (by ConversationAnalysis) without
// its sample, so a cached aggregate holds no message text. The pass runs on
// the caller's thread, on a reader of its own; the records may be read from
// any thread.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/analysis_scope.h"
#include "store/canonical_message.h"
#include "store/archive.h"

namespace threadmere {

inline constexpr std::array<std::string_view, 7> WEEKDAY_NAMES = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                                  "Friday", "Saturday", "Sunday"};

// "overnight" 0-5, "morning" 6-11, "afternoon" 12-17, "evening" 18-23.
std::string_view time_band_of(int hour);

// Counts per key, remembering the order in which keys were first added (the
// scan order, newest first): ties between peaks go to the key added first.
class OrderedCounter {
 public:
  void add(std::string_view key, int64_t count = 1);
  int64_t operator[](std::string_view key) const;  // 0 when absent; adds nothing
  const std::vector<std::pair<std::string, int64_t>>& items() const { return items_; }
  bool empty() const { return items_.empty(); }
  bool operator==(const OrderedCounter&) const = default;

 private:
  std::vector<std::pair<std::string, int64_t>> items_;  // few keys: weekdays, bands
};

struct ActivityRow {
  std::string date;  // day key
  int64_t sent = 0;
  int64_t received = 0;
  int64_t total = 0;
  bool operator==(const ActivityRow&) const = default;
};

struct ScopeAggregate {
  int64_t total = 0;
  int64_t sent = 0;
  int64_t received = 0;
  int64_t attachments = 0;
  int64_t text_messages = 0;
  int64_t active_days = 0;
  // Dated messages per local day, split by direction, in first-seen order;
  // the day's total is also its timeline count.
  std::vector<ActivityRow> activity_rows;
  OrderedCounter weekdays;
  OrderedCounter time_bands;
  std::optional<double> median_response_seconds;
  std::vector<CanonicalMessage> sample;  // never cached
  std::optional<std::string> latest_valid_date;
  SqlValue latest_valid_raw_date;  // the stored value behind latest_valid_date
  int64_t conversation_count = 0;
  int64_t contact_count = 0;

  // Day key to dated messages, in first-seen order.
  std::vector<std::pair<std::string, int64_t>> timeline() const;
};

// One full pass of the scope's canonical scan; never cached. Opens the
// database and closes it before it returns.
ScopeAggregate aggregate_scope(const Archive& archive, const AnalysisScope& scope);

// The response intervals of one pass, in whole microseconds, held in as
// little memory as exactness allows: an archive has hundreds of thousands.
// Most lie from 0 to 2^32 us (71 minutes) and take four bytes; the rest take
// eight. Every rest value is either below or above all the short ones, so
// the median is picked within one store, never from a merged copy.
class IntervalList {
 public:
  void add(int64_t microseconds);
  // As median_of over the intervals in seconds; reorders the stores.
  std::optional<double> median_seconds();

 private:
  int64_t value_at_rank(size_t rank);

  std::deque<uint32_t> short_;
  std::deque<int64_t> other_;  // negative ones (a text date can sort first) and long ones
  size_t negative_count_ = 0;
  bool partitioned_ = false;
};

// Median of the values (mean of the two middle ones for an even count).
// Reorders the values.
std::optional<double> median_of(std::deque<double>& values);
std::optional<double> median_of(std::vector<double> values);

}  // namespace threadmere
