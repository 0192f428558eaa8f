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

#include <cstddef>
#include <cstdint>

#include "analysis/conversation_analysis.h"
#include "contracts/analysis_scope.h"
#include "contracts/json_text.h"

namespace threadmere {

// A message opens a conversation when the one before it is this long ago.
inline constexpr int64_t INITIATION_GAP_HOURS = 6;
inline constexpr size_t MAX_INSIGHT_SENDERS = 50;
inline constexpr size_t TOP_EMOJI_COUNT = 10;

// The panels' common block followed by hour_grid, streaks, initiations,
// replies, senders, emoji and days. A scope with a conversation id whose chat
// does not exist throws NotFound (conversation), checked only on a miss;
// a scope without one covers the whole archive.
JsonValue get_insights(ConversationAnalysis& analysis, const AnalysisScope& scope);

}  // namespace threadmere
