// Pages of one conversation's messages, newest first, and the rows of its
// transcript. A page carries message text: it belongs to the request that
// asked for it and is never cached (only the scope's matching count is). A
// page ends with an opaque cursor, the position of its last message, that
// the next request hands back; newer messages never shift later pages. Any
// thread may call these, like the ConversationAnalysis they work through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/conversation_analysis.h"
#include "analysis/page_includes.h"
#include "contracts/analysis_scope.h"
#include "contracts/api_problem.h"
#include "contracts/json_text.h"
#include "store/canonical_message.h"
#include "store/archive.h"
#include "store/message_scan.h"

namespace threadmere {

inline constexpr int64_t DEFAULT_PAGE_SIZE = 50;
inline constexpr int64_t MIN_PAGE_SIZE = 1;
inline constexpr int64_t MAX_PAGE_SIZE = 250;  // also written into the problem message

// "invalid_page_size", 400.
ApiProblem invalid_page_size();

// Throws ApiProblem "invalid_page_size" for a size outside 1..250, then
// NotFound (conversation) for a scope without a conversation or one whose
// chat does not exist, then "invalid_cursor" for a cursor we did not write.
// An empty cursor means the first page. Each message also carries what
// includes asks for (page_includes.h); without any, the record is as it
// always was.
JsonValue get_scoped_message_page(ConversationAnalysis& analysis, const AnalysisScope& scope,
                                  int64_t page_size = DEFAULT_PAGE_SIZE,
                                  const std::optional<std::string>& cursor = std::nullopt,
                                  const PageIncludes& includes = {});

// Every message of the scope, newest first, lazily; the scope's limit does
// not bound it. Throws NotFound (conversation) before any row exists. The
// scan opens nothing until its first next(), then reads on a reader of its
// own; release (or drop) it when done.
MessageScan iter_scoped_export_rows(const Archive& archive, const AnalysisScope& scope);

// One message of a page: message_id, date, is_from_me, text (or its
// "Attachment" / "No text" stand-in), has_attachments.
JsonValue page_message(const CanonicalMessage& message);
// The text a page shows for a message: its text, or "Attachment" or "No text".
std::string page_message_text(const CanonicalMessage& message);
// The cursor that continues after this message.
std::string cursor_after(const CanonicalMessage& message);

// The unpadded base64url of the JSON pair [raw_date, message_id].
std::string encode_message_cursor(std::optional<int64_t> raw_date, int64_t message_id);
// Throws ApiProblem "invalid_cursor" for anything that is not a cursor we wrote.
ResumePosition decode_message_cursor(std::string_view cursor);
// A page request checked in the order every scoped page answers: "invalid_page_size",
// then NotFound (conversation: a bad cursor for a missing chat is a 404), then
// "invalid_cursor". The position the page starts after; none for the first page.
std::optional<ResumePosition> checked_page_start(const Archive& archive, const AnalysisScope& scope,
                                                 int64_t page_size, const std::optional<std::string>& cursor);

}  // namespace threadmere
