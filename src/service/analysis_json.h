// The JSON records of the summary routes, the analysis panels, the insights,
// the reaction insights and people, written
// from the analysis's typed results with the fields in their published
// order. Pure functions; any thread may call them.
#pragma once

#include "analysis/analysis_panels.h"
#include "analysis/insights.h"
#include "analysis/people.h"
#include "analysis/quick_take.h"
#include "analysis/reaction_insights.h"
#include "contracts/json_text.h"

namespace threadmere {

JsonValue quick_take_json(const QuickTake& take);
JsonValue archive_activity_json(const ArchiveActivity& activity);
JsonValue panel_json(const AnalysisPanel& panel);
JsonValue insights_json(const Insights& insights);
JsonValue reaction_insights_json(const ReactionInsights& insights);
// person_id, display_name, addresses, conversation_ids, message_count, latest_message_date.
JsonValue person_json(const Person& person);

// The parts the records share.
// conversation_id, display_name, display_name_source, is_group, participant_summary, latest_message_date.
JsonValue safe_conversation_json(const ConversationRecord& record);
// available, qualified_message_count, coverage, distribution, methodology.
JsonValue tone_json(const ToneCounts& tone);
// active_days, peak_weekday, peak_time_band, median_response_seconds.
JsonValue cadence_json(const Cadence& cadence);

}  // namespace threadmere
