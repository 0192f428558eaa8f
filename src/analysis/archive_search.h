// One search over the whole archive: pages of the messages whose text
// matches a scope's search, newest first, each message once, whatever chats
// hold it. A page is a message page (message_pages.h) whose messages also
// name the chat they are shown in: the smallest id of the chats holding the
// message and that chat's display name in the conversation list, or nulls
// for a message no chat holds. Pages carry message text and are never
// cached; only the total goes through the aggregate cache. When the analysis
// keeps a search index (search_index.h), the index names each page's messages
// and gives the total, and the same pages come out. Call these on the server
// thread, like the ConversationAnalysis they work through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "analysis/conversation_analysis.h"
#include "analysis/page_includes.h"
#include "contracts/analysis_scope.h"
#include "contracts/api_problem.h"
#include "contracts/json_text.h"

namespace threadmere {

// "missing_search", 400.
ApiProblem missing_search();

// Throws "invalid_page_size", then "missing_search" for a scope without a
// search, then "invalid_cursor". The scope's conversation is ignored. Each
// message carries what includes asks for after its chat (page_includes.h).
JsonValue get_archive_search_page(ConversationAnalysis& analysis, const AnalysisScope& scope, int64_t page_size,
                                  const std::optional<std::string>& cursor, const PageIncludes& includes = {});

}  // namespace threadmere
