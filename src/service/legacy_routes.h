// The older API of the page: nine GET routes over LegacyAnalytics and a check
// of database access. Unlike the current routes they read numbers leniently
// (an unreadable value falls back to the route's default) and answer every
// failure, an ApiProblem included, with one generic payload and status 500.
// A repeated query parameter counts with its last value. The routes borrow
// the application's archive and scorer and run on request workers, several at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/json_text.h"
#include "legacy/legacy_rows.h"
#include "legacy/legacy_analytics.h"
#include "service/http_app.h"

namespace threadmere {

inline constexpr int64_t LEGACY_MESSAGES_LIMIT = 250;
inline constexpr int64_t LEGACY_WORD_ROWS_LIMIT = 1000;
inline constexpr int64_t LEGACY_TOP_WORDS = 50;
inline constexpr std::string_view LEGACY_EXPORT_FILE_NAME = "imessage_export.csv";

// contact_enricher: the platform's Contacts fields for the contact
// directory; null leaves its records as built.
void register_legacy_routes(HttpApp& app, ContactEnricher contact_enricher = nullptr);

// A decimal integer read leniently: white space at either end, an optional
// sign, Unicode decimal digits with single underscores between them, leading
// zeros. A value beyond 64 bits comes back clamped to the nearest bound with
// beyond_64_bits set. Null for anything else.
struct LenientInteger {
  int64_t value = 0;
  bool beyond_64_bits = false;
};
std::optional<LenientInteger> read_lenient_integer(std::string_view text);

// The last value of `name`, read leniently; the default when it is absent,
// empty or unreadable. A limit or top_n beyond 64 bits is clamped, which acts
// as no bound (or, negative, as no rows). Never throws.
std::optional<int64_t> qint(const HttpRequest& request, std::string_view name, std::optional<int64_t> default_value);

// "Legacy API error route=<route> type=<type>" in the log, and the generic
// payload with status 500. Call from a catch (...) block.
HttpResponse safe_legacy_failure(std::string_view route_name);

// The legacy CSV export: a header line of the twelve row columns, then one
// line per row. RFC 4180: CRLF line ends, a field quoted (quotes doubled) when
// it holds a comma, a quote, CR or LF. Booleans are "true"/"false" as in the
// JSON rows, integers decimal, null an empty field. No byte order mark.
std::string legacy_csv_export(const std::vector<JsonValue>& rows);
// One row's line of that export, appended to out.
void append_legacy_csv_line(std::string& out, const LegacyMessageRow& row);

}  // namespace threadmere
