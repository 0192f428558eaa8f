// The archive's own routes: the archive overview, one conversation's list
// entry, the insights and reaction insights of the whole archive and the
// three system actions; and what the subject routes (subject_routes.h) share
// with them: page parameters, the transcript CSV. Thin adapters: validate the
// path and query into a scope, call one analysis operation, write the result.
// The routes borrow the application's analysis and run on request workers, several at once.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/message_pages.h"
#include "analysis/page_includes.h"
#include "contracts/analysis_scope.h"
#include "contracts/json_text.h"
#include "store/canonical_message.h"
#include "store/message_scan.h"
#include "service/http_app.h"

namespace threadmere {

void register_analysis_routes(HttpApp& app);

// One transcript line (with its line feed) in the CSV form of the export.
std::string transcript_csv_line(const CanonicalMessage& message);
void append_transcript_csv_line(std::string& out, const CanonicalMessage& message);
// A CSV field: quoted when it holds a comma, a quote, a line feed or a
// carriage return, with each quote inside doubled.
std::string csv_field(std::string_view value);
void append_csv_field(std::string& out, std::string_view value);

// "imessage-analysis-<kind><id>-<YYYYMMDD>.csv" for the local date of now
// (the archive's clock); kind is empty for a conversation.
std::string transcript_file_name(std::chrono::system_clock::time_point now, int64_t conversation_id,
                                 std::string_view kind = "");

// What the routes of this file and their siblings share.
// {"success": true, field: value}
JsonValue success_with(std::string_view field, JsonValue value);
// The page parameters of a message-page query, taken out of it so that the
// rest is a scope: cursor as given, page size checked for form, then range.
struct PageRequest {
  std::optional<std::string> cursor;
  int64_t page_size = DEFAULT_PAGE_SIZE;
};
PageRequest take_page_request(QueryMap& query);
// What a message page is asked to add to its messages (include, comma
// separated, see page_includes.h), taken out of the query; nothing for an
// absent or empty value, "invalid_include" for an unknown one.
PageIncludes take_page_includes(QueryMap& query);
// The message a page should start at ("at", a message id), taken out of the
// query; "invalid_at" for anything but a positive integer, null when absent.
std::optional<int64_t> take_start_message(QueryMap& query);
// The cursor whose page of scope starts at that message (in its scan order),
// or null when the scope holds no such message (another conversation's, a
// reaction, a deleted row), which leaves the first page.
std::optional<std::string> cursor_starting_at(const Archive& archive, const AnalysisScope& scope, int64_t message_id);
// The streamed transcript CSV of these rows under this file name.
HttpResponse transcript_response(MessageScan rows, const std::string& file_name);

}  // namespace threadmere
