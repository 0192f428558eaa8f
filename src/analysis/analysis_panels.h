// The three detailed analysis panels of one conversation's scope: "overview"
// (volume, balance, cadence), "activity" (per-day table, weekdays, time
// bands) and "language" (word frequency and tone over every text). Every
// panel covers the whole scope, whatever its limit, and is cached per scope
// without the limit; a cached panel is returned as a copy the caller owns.
// No panel carries message text or the search text. Call it on the server
// thread, like the ConversationAnalysis it works through.
#pragma once

#include <string_view>

#include "analysis/conversation_analysis.h"
#include "contracts/analysis_scope.h"
#include "contracts/json_text.h"

namespace threadmere {

// Throws NotFound (panel) for any other panel name, before any other work,
// and NotFound (conversation) for a scope without a conversation or one
// whose chat does not exist.
JsonValue get_detailed_analysis(ConversationAnalysis& analysis, std::string_view panel, const AnalysisScope& scope);

}  // namespace threadmere
