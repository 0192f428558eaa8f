// Date texts of the legacy API: the lenient ISO 8601 reading of its start and
// end arguments, reduced to the calendar date they name, and the period keys
// of the contact timeline. Pure functions; thread-safe.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

#include "store/cocoa_time.h"

namespace threadmere {

// A date text that is not an ISO 8601 date or date-time of the accepted forms.
class InvalidDateText : public std::invalid_argument {
 public:
  InvalidDateText() : std::invalid_argument("Invalid isoformat string") {}
};

// The calendar date of an ISO 8601 text: "YYYY-MM-DD", "YYYYMMDD", week dates
// "YYYY-Www[-D]" / "YYYYWww[D]", optionally followed by any one separator
// character and a time of day with an optional "Z" or UTC offset. The date is
// taken as written: an offset never moves it to another day. Ordinal dates,
// reduced precision and anything else throw InvalidDateText.
std::chrono::year_month_day parse_iso_calendar_date(std::string_view text);

// "YYYY-Www": weeks begin on Monday and the days before the year's first
// Monday are week 00, so the number runs from 00 to 53.
std::string monday_week_key(const LocalDateTime& date);

}  // namespace threadmere
