// The Quick Take of one conversation's scope and the archive overview: the
// JSON records of the two summary routes, fields in their published order.
// Both are built from the cached scope aggregate and are cached themselves
// (the Quick Take per scope and limit, the overview once per database
// marker); a cached record is returned as a copy the caller owns. Neither
// record carries message text or the search text. Call them on the server
// thread, like the ConversationAnalysis they work through.
#pragma once

#include "analysis/conversation_analysis.h"
#include "contracts/analysis_scope.h"
#include "contracts/json_text.h"

namespace threadmere {

// Throws NotFound (conversation) for a scope without a
// conversation or one whose chat does not exist.
JsonValue get_quick_take(ConversationAnalysis& analysis, const AnalysisScope& scope);

// Counts over the whole archive; a message held by several chats counts once.
JsonValue get_all_activity(ConversationAnalysis& analysis);

}  // namespace threadmere
