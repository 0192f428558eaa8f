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

std::optional<double> median_of(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  if (values.size() % 2 == 1) return values[middle];
  return (values[middle - 1] + values[middle]) / 2.0;
}

}  // namespace threadmere
