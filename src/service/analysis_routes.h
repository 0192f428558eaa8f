// The current API of the page for one conversation and the archive: the
// archive overview, the Quick Take, the three panels, message pages, the
// transcript CSV and the three system actions. Thin adapters: validate the
// path and query into a scope, call one analysis operation, write the result.
// The routes borrow the application's analysis and run on the server thread.
#pragma once

#include <string>
#include <string_view>

#include "store/canonical_message.h"
#include "service/http_app.h"

namespace threadmere {

void register_analysis_routes(HttpApp& app);

// One transcript line (with its line feed) in the CSV form of the export.
std::string transcript_csv_line(const CanonicalMessage& message);
// A CSV field: quoted when it holds a comma, a quote, a line feed or a carriage return.
std::string csv_field(std::string_view value);

// "imessage-analysis-<id>-<YYYYMMDD>.csv" for today's local date.
std::string transcript_file_name(int64_t conversation_id);

}  // namespace threadmere
