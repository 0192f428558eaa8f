// The Quick Take of one conversation's scope and the archive overview, the
// records of the two summary routes. Both are built from the cached scope
// aggregate and are cached themselves (the Quick Take per scope and limit,
// the overview once per database marker); a cached record is returned as a
// copy the caller owns. Neither record carries message text or the search
// text. Any thread may call them, like the ConversationAnalysis they work
// through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis_records.h"
#include "analysis/conversation_analysis.h"
#include "contracts/analysis_scope.h"
#include "store/conversation_record.h"

namespace threadmere {

// Messages on one day.
struct DayCount {
  std::string date;  // day key
  int64_t count = 0;
};

// Counts over the whole scope; the tone over the messages its limit lets in.
struct QuickTake {
  ConversationRecord conversation;
  ScopeEcho scope;  // with the limit
  int64_t total_matching_count = 0;
  int64_t analyzed_count = 0;  // the messages the limit let in
  int64_t analyzed_text_count = 0;
  int64_t attachment_count = 0;
  int64_t sent = 0;
  int64_t received = 0;
  Cadence cadence;
  ToneCounts tone;
  std::vector<DayCount> timeline;  // oldest first
};

// Counts over the whole archive; a message held by several chats counts once.
struct ArchiveActivity {
  int64_t total_messages = 0;
  int64_t conversation_count = 0;
  int64_t sent = 0;
  int64_t received = 0;
  int64_t active_days = 0;
  std::optional<std::string> latest_message_date;
};

// Throws NotFound (conversation) for a scope without a conversation or one
// whose chat does not exist.
QuickTake get_quick_take(ConversationAnalysis& analysis, const AnalysisScope& scope);

ArchiveActivity get_all_activity(ConversationAnalysis& analysis);

}  // namespace threadmere
