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

// Converts many stored dates in a row, as a scan does, calling the zone rules
// about once per UTC day instead of once per date. It keeps the UTC offset of
// the last UTC day it met, and only when the rules give that offset, with the
// same local fields, at both the first and the last second of the day. No
// zone in the time zone database changes its offset twice within six days, so
// the offset then holds for the whole day; a day whose ends differ (a clock
// change) is converted date by date. Results equal convert_cocoa_date's.
// Belongs to one scan: the process's zone must not change while it is used.
class LocalTimeCache {
 public:
  std::optional<LocalDateTime> convert(const SqlValue& raw);

 private:
  std::optional<LocalDateTime> local_date_time(int64_t unix_seconds, int microsecond);

  int64_t day_start_ = 0;
  bool has_day_ = false;
  bool day_has_one_offset_ = false;
  long offset_ = 0;
};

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
