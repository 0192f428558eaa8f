/*
 * Turns legacy date texts into calendar dates, and dates into week keys. The parser decodes UTF-8
 * first, so positions count characters rather than bytes, then reads the year, lets the fifth
 * character choose the hyphenated or compact form, and branches on a W into week or month-and-day
 * reading. Whatever follows the date is checked for shape and range, then dropped. The small
 * readers report failure by an empty optional or false, which the parser turns into
 * InvalidDateText.
 */
#include "legacy/legacy_dates.h"

#include <cstdio>
#include <optional>

#include "text/text_rules.h"

namespace threadmere {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// Reads `count` ASCII digits at `position`; dates and times are ASCII only.
std::optional<int> ascii_number(std::u32string_view text, size_t position, size_t count) {
  if (position + count > text.size()) return std::nullopt;
  int value = 0;
  for (size_t index = position; index < position + count; ++index) {
    if (text[index] < U'0' || text[index] > U'9') return std::nullopt;
    value = value * 10 + static_cast<int>(text[index] - U'0');
  }
  return value;
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// HH[:MM[:SS[(.|,)f+]]] or HH[MM[SS[(.|,)f+]]]; a fraction only after the seconds.
bool valid_clock(std::u32string_view text) {
  const std::optional<int> hour = ascii_number(text, 0, 2);
  if (!hour || *hour > 23) return false;
  size_t position = 2;
  const bool extended = text.size() > 2 && text[2] == U':';
  // Minutes, then seconds, each at most 59, so a leap second of 60 is refused. The text may end
  // after either pair; a fraction mark leaves the loop early and is judged by its position below.
  for (int limit : {59, 59}) {
    if (position == text.size()) return true;
    if (text[position] == U'.' || text[position] == U',') break;
    if (extended) {
      if (text[position] != U':') return false;
      ++position;
    }
    const std::optional<int> part = ascii_number(text, position, 2);
    if (!part || *part > limit) return false;
    position += 2;
  }
  if (position == text.size()) return true;
  // 8 is the end of "12:30:15" and 6 the end of "123015"; "12:30.5" stops at 5 and is refused.
  if (position != (extended ? 8u : 6u)) return false;
  if (text[position] != U'.' && text[position] != U',') return false;
  ++position;
  if (position == text.size()) return false;
  for (; position < text.size(); ++position) {
    if (!is_ascii_digit(text[position])) return false;
  }
  return true;
}

bool valid_time_of_day(std::u32string_view text) {
  // Without a mark, zone is npos and the substr below takes the whole text. An offset is read by
  // the same clock rule, so its hours also end at 23.
  const size_t zone = text.find_first_of(U"+-Z");
  if (!valid_clock(text.substr(0, zone))) return false;
  if (zone == std::u32string_view::npos) return true;
  if (text[zone] == U'Z') return zone + 1 == text.size();
  return valid_clock(text.substr(zone + 1));
}

year_month_day week_date(int year, int week, int weekday) {
  const year_month_day january_fourth{std::chrono::year(year), std::chrono::January, std::chrono::day(4)};
  const sys_days fourth(january_fourth);
  const std::chrono::weekday fourth_weekday(fourth);
  // January 4 always lies in ISO week 1, so its Monday starts that week: in 2020 it is a Saturday,
  // encoded 6, and five days back give 2019-12-30. The result may thus fall in a neighbouring
  // year.
  const sys_days first_monday = fourth - days((fourth_weekday.iso_encoding() - 1));
  // Week 53 exists only in years that begin on a Thursday, or leap years that begin on a Wednesday.
  if (week == 53) {
    const std::chrono::weekday new_year(sys_days(year_month_day{std::chrono::year(year), std::chrono::January,
                                                                std::chrono::day(1)}));
    const bool leap = std::chrono::year(year).is_leap();
    if (!(new_year == std::chrono::Thursday || (new_year == std::chrono::Wednesday && leap))) {
      throw InvalidDateText();
    }
  }
  return year_month_day(first_monday + days((week - 1) * 7 + (weekday - 1)));
}

}  // namespace

year_month_day parse_iso_calendar_date(std::string_view utf8) {
  const std::u32string text = text::decode_utf8(utf8);
  const std::u32string_view view(text);
  const std::optional<int> year = ascii_number(view, 0, 4);
  if (!year || *year < 1 || view.size() < 7) throw InvalidDateText();
  const bool extended = view[4] == U'-';
  const size_t start = extended ? 5 : 4;
  year_month_day date;
  size_t date_length = 0;
  if (view[start] == U'W') {
    const std::optional<int> week = ascii_number(view, start + 1, 2);
    if (!week || *week < 1 || *week > 53) throw InvalidDateText();
    date_length = start + 3;
    int weekday = 1;
    const size_t weekday_at = extended ? date_length + 1 : date_length;
    // A digit here is taken as the weekday before any separator is considered; without one the
    // date is the week's Monday.
    const bool has_weekday = extended ? (view.size() > weekday_at && view[date_length] == U'-' &&
                                         is_ascii_digit(view[weekday_at]))
                                      : (view.size() > weekday_at && is_ascii_digit(view[weekday_at]));
    if (has_weekday) {
      weekday = static_cast<int>(view[weekday_at] - U'0');
      if (weekday < 1 || weekday > 7) throw InvalidDateText();
      date_length = weekday_at + 1;
    }
    date = week_date(*year, *week, weekday);
  } else {
    const std::optional<int> month = ascii_number(view, start, 2);
    const size_t day_at = extended ? start + 3 : start + 2;
    // The length is tested before the second hyphen is read: "2024-01" passes the minimum of 7 but
    // has no character there.
    if (!month || (extended && (view.size() <= start + 2 || view[start + 2] != U'-'))) throw InvalidDateText();
    const std::optional<int> day = ascii_number(view, day_at, 2);
    if (!day) throw InvalidDateText();
    date = year_month_day{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                          std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok()) throw InvalidDateText();
    date_length = day_at + 2;
  }
  // Month dates were checked above; this catches week dates that leave the year range, as
  // 9999-W52-7 does by landing on 10000-01-02.
  if (!date.ok() || static_cast<int>(date.year()) < 1 || static_cast<int>(date.year()) > 9999) throw InvalidDateText();
  if (date_length == view.size()) return date;
  // Any one character separates the date from the time.
  if (!valid_time_of_day(view.substr(date_length + 1))) throw InvalidDateText();
  return date;
}

std::string monday_week_key(const LocalDateTime& date) {
  const year_month_day day{std::chrono::year(date.year), std::chrono::month(static_cast<unsigned>(date.month)),
                           std::chrono::day(static_cast<unsigned>(date.day))};
  const year_month_day new_year{day.year(), std::chrono::January, std::chrono::day(1)};
  const int day_of_year = static_cast<int>((sys_days(day) - sys_days(new_year)).count());
  // day_of_year counts from 0, and weekday must be 0 on Monday. Sunday 2023-01-01 gives (0 + 7 -
  // 6) / 7 = 0, the next day (1 + 7 - 0) / 7 = 1. These numbers can differ from the ISO weeks the
  // parser reads.
  const int week = (day_of_year + 7 - date.weekday) / 7;
  char key[32];
  std::snprintf(key, sizeof key, "%04d-W%02d", date.year, week);
  return key;
}

}  // namespace threadmere
