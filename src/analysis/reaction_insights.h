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

#include <cstddef>

#include "analysis/conversation_analysis.h"
#include "contracts/analysis_scope.h"
#include "contracts/json_text.h"

namespace threadmere {

inline constexpr size_t TOP_REACTED_MESSAGES = 10;

// schema_version, scope, reaction_count, reacted_message_count, by_kind,
// given, received ({count, by_kind}), senders, unsent ({by_you, by_them}),
// top_messages. by_kind names every kind, zeros included. A scope with a
// conversation id whose chat does not exist throws NotFound (conversation),
// checked only on a miss.
JsonValue get_reaction_insights(ConversationAnalysis& analysis, const AnalysisScope& scope);

}  // namespace threadmere
