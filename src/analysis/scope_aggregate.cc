#include "analysis/scope_aggregate.h"

#include <algorithm>

namespace threadmere {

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

namespace {

template <typename Values>
std::optional<double> median_in_place(Values& values) {
  if (values.empty()) return std::nullopt;
  const size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  const double upper = values[middle];
  if (values.size() % 2 == 1) return upper;
  const double lower = *std::max_element(values.begin(), values.begin() + middle);
  return (lower + upper) / 2.0;
}

}  // namespace

void IntervalList::add(int64_t microseconds) {
  if (microseconds >= 0 && microseconds <= int64_t{UINT32_MAX}) {
    short_.push_back(static_cast<uint32_t>(microseconds));
    return;
  }
  other_.push_back(microseconds);
  if (microseconds < 0) ++negative_count_;
  partitioned_ = false;
}

int64_t IntervalList::value_at_rank(size_t rank) {
  if (!partitioned_) {
    std::partition(other_.begin(), other_.end(), [](int64_t value) { return value < 0; });
    partitioned_ = true;
  }
  if (rank < negative_count_) {
    const auto at = other_.begin() + static_cast<std::ptrdiff_t>(rank);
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
  const size_t middle = count / 2;
  const double upper = seconds(value_at_rank(middle));
  if (count % 2 == 1) return upper;
  return (seconds(value_at_rank(middle - 1)) + upper) / 2.0;
}

std::optional<double> median_of(std::deque<double>& values) { return median_in_place(values); }

std::optional<double> median_of(std::vector<double> values) { return median_in_place(values); }

}  // namespace threadmere
