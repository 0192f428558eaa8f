// Reaction insights of one scope, a conversation's, a person's or the whole
// archive's: the reactions that stand on the scope's messages (after
// replacements and removals, reactions.h), counted by kind as given (yours)
// and received (others' on your messages); per sender, what each gave and
// what their messages received (their own reactions on them aside); the
// scope's unsent messages, yours and theirs; and the ten messages with the
// most reactions. Made in one reaction pass (store/reaction_pass.h) and
// cached per scope without its limit under the aggregate cache's rules; the
// cached record holds no message text, so the ten messages' texts (their first
// REPLY_QUOTE_LENGTH code points, as a page shows them) are read again for
// every answer. Any thread may call it, like the ConversationAnalysis it
// works through.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis_records.h"
#include "analysis/conversation_analysis.h"
#include "contracts/analysis_scope.h"
#include "store/reactions.h"

namespace threadmere {

inline constexpr size_t TOP_REACTED_MESSAGES = 10;

// Reactions counted, in all and by kind (every kind, in REACTION_KIND_NAMES order).
struct ReactionTally {
  int64_t count = 0;
  std::array<int64_t, REACTION_KIND_COUNT> by_kind{};
  void add(ReactionKind kind) {
    ++count;
    ++by_kind[static_cast<size_t>(kind)];
  }
};

// You, someone at an address, or someone whose handle names no address.
struct ReactionSender {
  std::optional<std::string> address;
  std::optional<std::string> name;
  bool is_from_me = false;
  ReactionTally given;
  ReactionTally received;  // on their messages, their own reactions aside
};

struct ReactedMessageSummary {
  int64_t message_id = 0;
  std::optional<int64_t> conversation_id;  // the smallest chat holding it
  std::optional<std::string> date;
  bool is_from_me = false;
  ReactionTally reactions;
  std::optional<std::string> text;  // read for each answer, never cached
};

struct ReactionInsights {
  ScopeEcho scope;  // without the limit
  int64_t reacted_message_count = 0;
  ReactionTally all;
  ReactionTally given;                  // yours
  ReactionTally received;               // others' on your messages
  std::vector<ReactionSender> senders;  // who reacts most first, at most MAX_INSIGHT_SENDERS
  int64_t unsent_by_you = 0;
  int64_t unsent_by_them = 0;
  std::vector<ReactedMessageSummary> top_messages;  // most reactions first, at most TOP_REACTED_MESSAGES
};

// A scope with a conversation id whose chat does not exist throws NotFound
// (conversation), checked only on a miss.
ReactionInsights get_reaction_insights(ConversationAnalysis& analysis, const AnalysisScope& scope);

}  // namespace threadmere
