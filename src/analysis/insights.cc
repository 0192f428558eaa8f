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

Streak streak_of(int64_t first, int64_t last) { return {last - first + 1, day_key_of(first), day_key_of(last)}; }

// Runs of consecutive active days: the longest (ties to the most recent) and
// the one that holds the most recent active day.
void find_streaks(const std::unordered_map<int64_t, DayCounts>& days, Insights& insights) {
  std::vector<int64_t> active;
  active.reserve(days.size());
  for (const auto& [day, counts] : days) active.push_back(day);
  std::sort(active.begin(), active.end());
  if (active.empty()) return;
  std::pair<int64_t, int64_t> longest{active.front(), active.front()};
  int64_t run_start = active.front();
  for (size_t index = 1; index <= active.size(); ++index) {
    if (index < active.size() && active[index] == active[index - 1] + 1) continue;
    const int64_t run_end = active[index - 1];
    if (run_end - run_start >= longest.second - longest.first) longest = {run_start, run_end};
    if (index < active.size()) run_start = active[index];
  }
  insights.longest_streak = streak_of(longest.first, longest.second);
  insights.latest_streak = streak_of(run_start, active.back());
}

ReplyTimes reply_times(IntervalList& intervals, int64_t count) { return {count, intervals.median_seconds()}; }

// Received messages grouped by the address of their handle (one person on two
// services, or with a number written two ways, is one sender); messages whose
// handle is missing or has no address are one entry without an address.
std::vector<InsightSender> senders_of(const Archive& archive, const InsightsPass& pass) {
  std::vector<InsightSender> senders;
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

  std::sort(senders.begin(), senders.end(), [](const InsightSender& a, const InsightSender& b) {
    if (a.messages != b.messages) return a.messages > b.messages;
    if (a.address.has_value() != b.address.has_value()) return a.address.has_value();  // null last
    if (a.address && *a.address != *b.address) return *a.address < *b.address;
    return a.is_from_me && !b.is_from_me;  // the two without an address: yours first
  });
  if (senders.size() > MAX_INSIGHT_SENDERS) senders.resize(MAX_INSIGHT_SENDERS);
  return senders;
}

Insights build_insights(const Archive& archive, const AnalysisScope& scope, InsightsPass& pass) {
  Insights insights;
  insights.coverage = {ScopeEcho::of(scope, /*with_limit=*/false), pass.total, pass.text_messages};
  insights.hour_grid = pass.hour_grid;
  find_streaks(pass.days, insights);
  insights.initiations_sent = pass.initiations[1];
  insights.initiations_received = pass.initiations[0];
  insights.replies_sent = reply_times(pass.replies[1], pass.reply_counts[1]);
  insights.replies_received = reply_times(pass.replies[0], pass.reply_counts[0]);
  insights.senders = senders_of(archive, pass);
  for (auto& [text, count] : pass.emoji.most_common(TOP_EMOJI_COUNT)) {
    insights.emoji.push_back({std::move(text), count});
  }

  std::vector<std::pair<int64_t, DayCounts>> days(pass.days.begin(), pass.days.end());
  std::sort(days.begin(), days.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  insights.days.reserve(days.size());
  for (const auto& [day, counts] : days) {
    insights.days.push_back({day_key_of(day), counts.sent, counts.received, counts.sent + counts.received});
  }
  return insights;
}

}  // namespace

Insights get_insights(ConversationAnalysis& analysis, const AnalysisScope& scope) {
  AggregateCache& cache = analysis.aggregate_cache();
  const CacheKey key = cache.make_key("insights", AggregateCache::scope_filter_identity(scope));
  return *cache.get_or_compute<Insights>(key, [&] {
    const Archive& archive = analysis.archive();
    if (scope.conversation_id() && !archive.conversation_exists(*scope.conversation_id())) {
      throw NotFound(NotFound::Kind::conversation);
    }
    InsightsPass pass = run_pass(archive, scope);
    return build_insights(archive, scope, pass);
  });
}

}  // namespace threadmere
