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

// What a page may add to each message on request, named in "include" (one
// or both, separated by commas): "sender" adds sender_address and
// sender_name (both null for your own messages); "attachments" adds the
// message's attachments (attachment_access.h: id, name, type, size, kind,
// whether the file is here, a picture's width and height), an empty list
// for a message without any.
inline constexpr std::string_view PAGE_INCLUDE_SENDER = "sender";
inline constexpr std::string_view PAGE_INCLUDE_ATTACHMENTS = "attachments";
struct PageIncludes {
  bool sender = false;
  bool attachments = false;
};
// "invalid_include", "Include must be sender.", 400: the message predates
// "attachments" and is kept as it was answered.
ApiProblem invalid_include();

// Each message's attachment records, in page order: a list per message.
JsonValue page_attachments(ConversationAnalysis& analysis, const std::vector<CanonicalMessage>& messages);

// Throws ApiProblem "invalid_page_size" for a size outside 1..250, then
// "conversation_not_found" for a scope without a conversation or one whose
// chat does not exist, then "invalid_cursor" for a cursor we did not write.
// An empty cursor means the first page. With include_sender each message
// also names who sent it, with include_attachments it lists its
// attachments; without either, the record is as it always was.
JsonValue get_scoped_message_page(ConversationAnalysis& analysis, const AnalysisScope& scope,
                                  int64_t page_size = DEFAULT_PAGE_SIZE,
                                  const std::optional<std::string>& cursor = std::nullopt, bool include_sender = false,
                                  bool include_attachments = false);

// Every message of the scope, newest first, lazily; the scope's limit does
// not bound it. Throws "conversation_not_found" before any row exists. The
// scan opens nothing until its first next(), then reads on a reader of its
// own; release (or drop) it when done.
MessageScan iter_scoped_export_rows(const Archive& archive, const AnalysisScope& scope);

// One message of a page: message_id, date, is_from_me, text (or its
// "Attachment" / "No text" stand-in), has_attachments.
JsonValue page_message(const CanonicalMessage& message);
// The cursor that continues after this message.
std::string cursor_after(const CanonicalMessage& message);

// The unpadded base64url of the JSON pair [raw_date, message_id].
std::string encode_message_cursor(std::optional<int64_t> raw_date, int64_t message_id);
// Throws ApiProblem "invalid_cursor" for anything that is not a cursor we wrote.
ResumePosition decode_message_cursor(std::string_view cursor);

}  // namespace threadmere
