// The media of a scope: every picture its messages carry, newest first
// (the scan order of message pages), a page at a time. A page holds the
// pictures of whole messages, up to the page size (more only when one
// message alone holds more), and ends with the same opaque cursor a message
// page would end with after its last message, so the next page, and "show
// in conversation" (the message page starting at the item's message_id),
// follow the message pages' rules. Pictures whose file is missing are
// listed too, as unavailable. An item holds no message text and no path.
// Any thread may call this, like the ConversationAnalysis it works through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "analysis/conversation_analysis.h"
#include "analysis/message_pages.h"
#include "contracts/analysis_scope.h"
#include "contracts/json_text.h"

namespace threadmere {

// {schema_version, scope, media: [{message_id, date, is_from_me, and the
// attachment's record (attachment_access.h)}], next_cursor}. Throws
// as get_scoped_message_page does: invalid_page_size (1..250), NotFound
// (conversation), invalid_cursor.
JsonValue get_scoped_media_page(ConversationAnalysis& analysis, const AnalysisScope& scope,
                                int64_t page_size = DEFAULT_PAGE_SIZE,
                                const std::optional<std::string>& cursor = std::nullopt);

}  // namespace threadmere
