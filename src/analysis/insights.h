// Insights of one scope, a conversation's or the whole archive's: when
// messages are written (weekday by hour, and per day), streaks of active
// days, who starts a conversation after a quiet spell, reply times per side,
// who sends how much, and the most used emoji. They cover exactly the
// messages the scope aggregate counts (in the archive, each message once),
// are made in one pass of the canonical scan and cached per scope without
// its limit. The record names people by address and contact name but holds
// no message text beyond its emoji. Any thread may call it, like the
// ConversationAnalysis it works through.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis_records.h"
#include "analysis/conversation_analysis.h"
#include "analysis/scope_aggregate.h"
#include "contracts/analysis_scope.h"

namespace threadmere {

// A message opens a conversation when the one before it is this long ago.
inline constexpr int64_t INITIATION_GAP_HOURS = 6;
inline constexpr size_t MAX_INSIGHT_SENDERS = 50;
inline constexpr size_t TOP_EMOJI_COUNT = 10;

// A run of consecutive active days.
struct Streak {
  int64_t days = 0;
  std::string first;  // day keys
  std::string last;
};

// Replies from one side: how many, and the median time they took.
struct ReplyTimes {
  int64_t count = 0;
  std::optional<double> median_seconds;
};

// One sender: you, a received address (with its contact name where known),
// or the received messages without an address.
struct InsightSender {
  std::optional<std::string> address;
  std::optional<std::string> name;
  bool is_from_me = false;
  int64_t messages = 0;
};

struct EmojiCount {
  std::string emoji;
  int64_t count = 0;
};

struct Insights {
  CompleteCoverage coverage;
  std::array<std::array<int64_t, 24>, 7> hour_grid{};  // weekday (Monday first) by local hour
  std::optional<Streak> longest_streak;                // ties go to the most recent
  std::optional<Streak> latest_streak;                 // the run holding the most recent active day
  int64_t initiations_sent = 0;  // conversations opened after a quiet spell of INITIATION_GAP_HOURS
  int64_t initiations_received = 0;
  ReplyTimes replies_sent;
  ReplyTimes replies_received;
  std::vector<InsightSender> senders;  // most messages first, at most MAX_INSIGHT_SENDERS
  std::vector<EmojiCount> emoji;       // most used first, at most TOP_EMOJI_COUNT
  std::vector<ActivityRow> days;       // oldest first
};

// A scope with a conversation id whose chat does not exist throws NotFound
// (conversation), checked only on a miss; a scope without one covers the
// whole archive.
Insights get_insights(ConversationAnalysis& analysis, const AnalysisScope& scope);

}  // namespace threadmere
