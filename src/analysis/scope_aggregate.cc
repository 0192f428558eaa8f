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

std::optional<double> median_of(std::deque<double>& values) { return median_in_place(values); }

std::optional<double> median_of(std::vector<double> values) { return median_in_place(values); }

}  // namespace threadmere
