// The Messages time base: message dates are nanoseconds since
// 2001-01-01T00:00:00Z ("Cocoa time"). These conversions turn them into naive
// local date-times by the process's time zone rules (TZ), and back. Pure
// functions of their arguments and the time zone; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/sqlite_handle.h"

namespace threadmere {

inline constexpr int64_t COCOA_EPOCH_OFFSET = 978307200;  // seconds from 1970-01-01Z to 2001-01-01Z
inline constexpr int64_t NANOSECONDS_PER_SECOND = 1000000000;

// A moment shown as a local calendar date and time, with the absolute instant
// it came from: ordering and differences use the instant, so a clock change
// never reorders two messages or bends an interval.
struct LocalDateTime {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int microsecond = 0;
  int weekday = 0;           // 0 = Monday
  int64_t unix_seconds = 0;  // the instant, whole seconds since 1970-01-01Z

  // "YYYY-MM-DDTHH:MM:SS", then ".ffffff" only when the microseconds are not zero.
  std::string to_text() const;
  std::string day_key() const;  // "YYYY-MM-DD"
  // Microseconds since 1970-01-01Z.
  int64_t instant_microseconds() const { return unix_seconds * 1000000 + microsecond; }
};

// Null for null, 0, dates at or before 1970-01-01Z, and anything the calendar
// (years 1 to 9999) or the local-time rules cannot show. Never throws.
std::optional<LocalDateTime> convert_cocoa_date(const SqlValue& raw);

// ISO 8601 date-time ("YYYY-MM-DD[THH:MM[:SS[.ffffff]]]", optional "Z" or
// offset) to Cocoa nanoseconds; naive text is local time. Null when empty or
// unparseable.
std::optional<int64_t> iso_to_cocoa_ns(std::string_view text);

// Local midnight of a calendar day as Unix seconds: the first occurrence of
// an ambiguous time, the offset before the change for a skipped one.
std::optional<int64_t> local_to_unix_seconds(int year, int month, int day, int hour = 0, int minute = 0,
                                             int second = 0);

// The correctly rounded double of numerator / 10^9.
double divide_by_billion(int64_t numerator);

}  // namespace threadmere
