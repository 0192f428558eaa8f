#include "analysis/insights.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/analysis_records.h"
#include "analysis/message_senders.h"
#include "analysis/scope_aggregate.h"
#include "contracts/api_problem.h"
#include "contracts/not_found.h"
#include "text/emoji.h"

namespace threadmere {
namespace {

constexpr int64_t MICROSECONDS_PER_HOUR = int64_t{3600} * 1000000;
constexpr int64_t INITIATION_GAP_MICROSECONDS = INITIATION_GAP_HOURS * MICROSECONDS_PER_HOUR;

// Days since 1970-01-01 of a local calendar date: consecutive dates differ by
// one whatever the clock did that day.
int64_t day_number(const LocalDateTime& date) {
  using namespace std::chrono;
  const year_month_day day{year{date.year}, month{static_cast<unsigned>(date.month)},
                           std::chrono::day{static_cast<unsigned>(date.day)}};
  return sys_days(day).time_since_epoch().count();
}

std::string day_key_of(int64_t number) {
  using namespace std::chrono;
  const year_month_day day{sys_days(days(number))};
  return format_day_key(day);
}

struct DayCounts {
  int64_t sent = 0;
  int64_t received = 0;
};

// Counts per emoji, remembering the order in which each was first met.
class EmojiCounter {
 public:
  void add(std::string_view emoji) {
    auto [found, inserted] = index_.try_emplace(std::string(emoji), counts_.size());
    if (inserted) counts_.emplace_back(std::string(emoji), 0);
    ++counts_[found->second].second;
  }
  // Most frequent first; equal counts in the order first met.
  std::vector<std::pair<std::string, int64_t>> most_common(size_t limit) const {
    std::vector<std::pair<std::string, int64_t>> ranked = counts_;
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (ranked.size() > limit) ranked.resize(limit);
    return ranked;
  }

 private:
  std::unordered_map<std::string, size_t> index_;
  std::vector<std::pair<std::string, int64_t>> counts_;
};

// What one pass of the scan gathers; nothing here holds message text but the emoji.
struct InsightsPass {
  int64_t total = 0;
  int64_t text_messages = 0;
  std::array<std::array<int64_t, 24>, 7> hour_grid{};
  std::unordered_map<int64_t, DayCounts> days;
  std::array<int64_t, 2> initiations{};  // [received, sent]
  std::array<IntervalList, 2> replies;   // by the direction of the newer message: [received, sent]
  std::array<int64_t, 2> reply_counts{};
  int64_t own_messages = 0;
  // Received messages per handle; a message without a handle counts under nullopt.
  std::unordered_map<int64_t, int64_t> received_by_handle;
  int64_t received_without_handle = 0;
  EmojiCounter emoji;
};

InsightsPass run_pass(const Archive& archive, const AnalysisScope& scope) {
  InsightsPass pass;
  text::EmojiFinder finder;
  std::vector<std::string_view> found;
  struct Dated {
    int64_t instant_microseconds;
    bool is_from_me;
  };
  std::optional<Dated> newer_dated;  // the last dated message, waiting for its older neighbour
  // Of the previous message, what a response interval needs; as the scope aggregate takes them.
  struct Previous {
    std::optional<int64_t> instant_microseconds;
    bool is_from_me = false;
  };
  std::optional<Previous> previous;
  int64_t last_day = 0;
  DayCounts* last_day_counts = nullptr;

  // Without the conversation column every message comes once, also in the
  // archive, where the aggregate's scan removes the repeats of shared messages.
  MessageScan scan = archive.scan_messages(scope);
  CanonicalMessage message;
  while (scan.next(message)) {
    ++pass.total;
    if (message.is_from_me) {
      ++pass.own_messages;
    } else if (message.handle_id) {
      ++pass.received_by_handle[*message.handle_id];
    } else {
      ++pass.received_without_handle;
    }
    if (!message.text.empty()) {
      ++pass.text_messages;
      finder.find(message.text, found);
      for (const std::string_view emoji : found) pass.emoji.add(emoji);
    }

    std::optional<int64_t> instant;
    if (const std::optional<LocalDateTime>& date = message.date) {
      instant = date->instant_microseconds();
      ++pass.hour_grid[static_cast<size_t>(date->weekday)][static_cast<size_t>(date->hour)];
      const int64_t day = day_number(*date);
      if (last_day_counts == nullptr || day != last_day) {
        last_day_counts = &pass.days[day];  // node-based: the pointer survives rehashing
        last_day = day;
      }
      ++(message.is_from_me ? last_day_counts->sent : last_day_counts->received);
      // Instants, not wall-clock times: a clock change never makes a gap an hour longer or shorter.
      if (newer_dated && newer_dated->instant_microseconds - *instant >= INITIATION_GAP_MICROSECONDS) {
        ++pass.initiations[newer_dated->is_from_me];
      }
      newer_dated = Dated{*instant, message.is_from_me};
    }
    if (previous && previous->instant_microseconds && instant && previous->is_from_me != message.is_from_me) {
      pass.replies[previous->is_from_me].add(*previous->instant_microseconds - *instant);
      ++pass.reply_counts[previous->is_from_me];
    }
    previous = Previous{instant, message.is_from_me};
  }
  if (newer_dated) ++pass.initiations[newer_dated->is_from_me];  // the oldest opens the first conversation
  return pass;
}

JsonValue streak_record(int64_t first, int64_t last) {
  JsonValue streak = JsonValue::object();
  streak["days"] = last - first + 1;
  streak["first"] = day_key_of(first);
  streak["last"] = day_key_of(last);
  return streak;
}

// Runs of consecutive active days: the longest (ties to the most recent) and
// the one that holds the most recent active day.
JsonValue streaks_of(const std::unordered_map<int64_t, DayCounts>& days) {
  std::vector<int64_t> active;
  active.reserve(days.size());
  for (const auto& [day, counts] : days) active.push_back(day);
  std::sort(active.begin(), active.end());
  JsonValue streaks = JsonValue::object();
  if (active.empty()) {
    streaks["longest"] = nullptr;
    streaks["latest"] = nullptr;
    return streaks;
  }
  std::pair<int64_t, int64_t> longest{active.front(), active.front()};
  int64_t run_start = active.front();
  for (size_t index = 1; index <= active.size(); ++index) {
    if (index < active.size() && active[index] == active[index - 1] + 1) continue;
    const int64_t run_end = active[index - 1];
    if (run_end - run_start >= longest.second - longest.first) longest = {run_start, run_end};
    if (index < active.size()) run_start = active[index];
  }
  streaks["longest"] = streak_record(longest.first, longest.second);
  streaks["latest"] = streak_record(run_start, active.back());
  return streaks;
}

JsonValue replies_record(IntervalList& intervals, int64_t count) {
  JsonValue record = JsonValue::object();
  record["count"] = count;
  const std::optional<double> median = intervals.median_seconds();
  record["median_seconds"] = median ? JsonValue(*median) : JsonValue(nullptr);
  return record;
}

struct SenderCount {
  std::optional<std::string> address;
  std::optional<std::string> name;
  bool is_from_me = false;
  int64_t messages = 0;
};

// Received messages grouped by the address of their handle (one person on two
// services, or with a number written two ways, is one sender); messages whose
// handle is missing or has no address are one entry without an address.
std::vector<SenderCount> senders_of(const Archive& archive, const InsightsPass& pass) {
  std::vector<SenderCount> senders;
  if (pass.own_messages > 0) senders.push_back({std::nullopt, std::nullopt, true, pass.own_messages});
  std::vector<int64_t> handle_ids;
  handle_ids.reserve(pass.received_by_handle.size());
  for (const auto& [handle_id, count] : pass.received_by_handle) handle_ids.push_back(handle_id);
  const auto resolved = resolve_message_senders(archive, handle_ids);

  std::unordered_map<std::string, size_t> by_address;
  int64_t without_address = pass.received_without_handle;
  for (const auto& [handle_id, count] : pass.received_by_handle) {
    const MessageSender& sender = resolved.at(handle_id);
    if (!sender.address) {
      without_address += count;
      continue;
    }
    auto [found, inserted] = by_address.try_emplace(*sender.address, senders.size());
    if (inserted) senders.push_back({sender.address, sender.name, false, 0});
    senders[found->second].messages += count;
  }
  if (without_address > 0) senders.push_back({std::nullopt, std::nullopt, false, without_address});

  std::sort(senders.begin(), senders.end(), [](const SenderCount& a, const SenderCount& b) {
    if (a.messages != b.messages) return a.messages > b.messages;
    if (a.address.has_value() != b.address.has_value()) return a.address.has_value();  // null last
    if (a.address && *a.address != *b.address) return *a.address < *b.address;
    return a.is_from_me && !b.is_from_me;  // the two without an address: yours first
  });
  if (senders.size() > MAX_INSIGHT_SENDERS) senders.resize(MAX_INSIGHT_SENDERS);
  return senders;
}

JsonValue optional_text(const std::optional<std::string>& text) { return text ? JsonValue(*text) : JsonValue(nullptr); }

JsonValue build_record(const Archive& archive, const AnalysisScope& scope, InsightsPass& pass) {
  JsonValue record = complete_common(scope_payload(scope, /*with_limit=*/false), pass.total, pass.text_messages);

  JsonValue grid = JsonValue::array();
  for (const auto& row : pass.hour_grid) {
    JsonValue hours = JsonValue::array();
    for (const int64_t count : row) hours.push_back(count);
    grid.push_back(std::move(hours));
  }
  record["hour_grid"] = std::move(grid);
  record["streaks"] = streaks_of(pass.days);

  JsonValue initiations = JsonValue::object();
  initiations["gap_hours"] = INITIATION_GAP_HOURS;
  initiations["sent"] = pass.initiations[1];
  initiations["received"] = pass.initiations[0];
  record["initiations"] = std::move(initiations);

  JsonValue replies = JsonValue::object();
  replies["sent"] = replies_record(pass.replies[1], pass.reply_counts[1]);
  replies["received"] = replies_record(pass.replies[0], pass.reply_counts[0]);
  record["replies"] = std::move(replies);

  JsonValue senders = JsonValue::array();
  for (const SenderCount& sender : senders_of(archive, pass)) {
    JsonValue entry = JsonValue::object();
    entry["address"] = optional_text(sender.address);
    entry["name"] = optional_text(sender.name);
    entry["is_from_me"] = sender.is_from_me;
    entry["messages"] = sender.messages;
    senders.push_back(std::move(entry));
  }
  record["senders"] = std::move(senders);

  JsonValue emoji = JsonValue::array();
  for (auto& [text, count] : pass.emoji.most_common(TOP_EMOJI_COUNT)) {
    JsonValue entry = JsonValue::object();
    entry["emoji"] = std::move(text);
    entry["count"] = count;
    emoji.push_back(std::move(entry));
  }
  record["emoji"] = std::move(emoji);

  std::vector<std::pair<int64_t, DayCounts>> days(pass.days.begin(), pass.days.end());
  std::sort(days.begin(), days.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  JsonValue day_rows = JsonValue::array();
  for (const auto& [day, counts] : days) {
    JsonValue row = JsonValue::object();
    row["date"] = day_key_of(day);
    row["sent"] = counts.sent;
    row["received"] = counts.received;
    row["total"] = counts.sent + counts.received;
    day_rows.push_back(std::move(row));
  }
  record["days"] = std::move(day_rows);
  return record;
}

}  // namespace

JsonValue get_insights(ConversationAnalysis& analysis, const AnalysisScope& scope) {
  AggregateCache& cache = analysis.aggregate_cache();
  const CacheKey key = cache.make_key("insights", AggregateCache::scope_filter_identity(scope));
  return *cache.get_or_compute<JsonValue>(key, [&] {
    const Archive& archive = analysis.archive();
    if (scope.conversation_id() && !archive.conversation_exists(*scope.conversation_id())) {
      throw NotFound(NotFound::Kind::conversation);
    }
    InsightsPass pass = run_pass(archive, scope);
    return build_record(archive, scope, pass);
  });
}

}  // namespace threadmere
