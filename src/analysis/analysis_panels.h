// The three detailed analysis panels of one conversation's scope: "overview"
// (volume, balance, cadence), "activity" (per-day table, weekdays, time
// bands) and "language" (word frequency and tone over every text). Every
// panel covers the whole scope, whatever its limit, and is cached per scope
// without the limit; a cached panel is returned as a copy the caller owns.
// No panel carries message text or the search text. Any thread may call it,
// like the ConversationAnalysis it works through.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/analysis_records.h"
#include "analysis/conversation_analysis.h"
#include "analysis/scope_aggregate.h"
#include "contracts/analysis_scope.h"
#include "store/conversation_record.h"

namespace threadmere {

struct OverviewPanel {
  CompleteCoverage coverage;
  ConversationRecord conversation;
  int64_t attachment_count = 0;
  int64_t sent = 0;
  int64_t received = 0;
  Cadence cadence;
};

struct LabelCount {
  std::string_view label;
  int64_t count = 0;
};

struct ActivityPanel {
  CompleteCoverage coverage;
  std::vector<ActivityRow> days;       // oldest first
  std::vector<LabelCount> weekdays;    // Monday first
  std::vector<LabelCount> time_bands;  // overnight, morning, afternoon, evening
};

struct WordCount {
  std::string word;
  int64_t count = 0;
};

struct LanguagePanel {
  CompleteCoverage coverage;
  std::vector<WordCount> words;  // the most frequent first
  ToneCounts tone;
};

using AnalysisPanel = std::variant<OverviewPanel, ActivityPanel, LanguagePanel>;

// Throws NotFound (panel) for any other panel name, before any other work,
// and NotFound (conversation) for a scope without a conversation or one
// whose chat does not exist.
AnalysisPanel get_detailed_analysis(ConversationAnalysis& analysis, std::string_view panel, const AnalysisScope& scope);

}  // namespace threadmere
