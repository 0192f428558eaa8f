/*
 * Converts stored message dates, counted in nanoseconds from the Cocoa epoch, into local calendar
 * fields, and ISO text back into such counts. A raw value becomes seconds since 1970, then an
 * Instant of whole seconds and microseconds, then a LocalDateTime, either straight through
 * localtime_r or through LocalTimeCache, which remembers the offset of one UTC day. The way back
 * parses the text and, when it names no zone, asks local_to_unix_seconds which moment that local
 * time means. Both ways depend on the process's time zone and answer nullopt for what they cannot
 * convert.
 */
#include "store/cocoa_time.h"

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "text/text_rules.h"

namespace threadmere {
namespace {

// Seconds to add to UTC to get local time at that moment, positive east of Greenwich; nullopt when
// localtime_r cannot express it.
std::optional<long> utc_offset_at(int64_t unix_seconds) {
  const time_t moment = static_cast<time_t>(unix_seconds);
  std::tm fields{};
  if (localtime_r(&moment, &fields) == nullptr) return std::nullopt;
  return fields.tm_gmtoff;
}

std::optional<LocalDateTime> from_local_fields(const std::tm& fields, int64_t unix_seconds, int microsecond) {
  // Widened before adding 1900, so that an extreme tm_year cannot overflow an int.
  const long year = static_cast<long>(fields.tm_year) + 1900;
  if (year < 1 || year > 9999) return std::nullopt;
  LocalDateTime result;
  result.year = static_cast<int>(year);
  result.month = fields.tm_mon + 1;
  result.day = fields.tm_mday;
  result.hour = fields.tm_hour;
  result.minute = fields.tm_min;
  result.second = fields.tm_sec;
  result.microsecond = microsecond;
  // tm_wday counts from Sunday as 0, while weekday counts from Monday: Sunday becomes (0 + 6) % 7
  // = 6 and Monday becomes 0.
  result.weekday = (fields.tm_wday + 6) % 7;
  result.unix_seconds = unix_seconds;
  return result;
}

std::optional<LocalDateTime> local_date_time(int64_t unix_seconds, int microsecond) {
  const time_t moment = static_cast<time_t>(unix_seconds);
  std::tm fields{};
  if (localtime_r(&moment, &fields) == nullptr) return std::nullopt;
  return from_local_fields(fields, unix_seconds, microsecond);
}

// The local fields of unix_seconds shifted by a fixed offset, as localtime_r
// would give them where that offset is in force.
LocalDateTime shifted_local_date_time(int64_t unix_seconds, int microsecond, long offset) {
  const int64_t local_seconds = unix_seconds + offset;
  // Rounds down for moments before 1970 as well. For local second -1 this gives day -1, and the
  // second of the day is then 86399; plain division would give day 0 and a negative time.
  const int64_t days = local_seconds >= 0 ? local_seconds / 86400 : (local_seconds - 86399) / 86400;
  const int64_t second_of_day = local_seconds - days * 86400;
  const std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(days))};
  LocalDateTime result;
  result.year = static_cast<int>(date.year());
  result.month = static_cast<int>(unsigned(date.month()));
  result.day = static_cast<int>(unsigned(date.day()));
  result.hour = static_cast<int>(second_of_day / 3600);
  result.minute = static_cast<int>(second_of_day / 60 % 60);
  result.second = static_cast<int>(second_of_day % 60);
  result.microsecond = microsecond;
  // 1970-01-01 was a Thursday, day 3 counting from Monday.
  result.weekday = static_cast<int>(((days % 7) + 7 + 3) % 7);
  result.unix_seconds = unix_seconds;
  return result;
}

// Compares what the offset influences; microsecond and unix_seconds are left out because the shift
// copies them unchanged.
bool same_local_fields(const LocalDateTime& left, const LocalDateTime& right) {
  return left.year == right.year && left.month == right.month && left.day == right.day && left.hour == right.hour &&
         left.minute == right.minute && left.second == right.second && left.weekday == right.weekday;
}

// Integer reading of a stored text date: trimmed, then ASCII [+-]?[0-9]+.
// Magnitudes beyond 64 bits lie centuries past year 9999 once divided, so
// they simply have no date.
std::optional<int64_t> integer_from_text(std::string_view raw) {
  std::string_view text = text::trim(raw);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tests before multiplying, so the value cannot overflow. After 922337203685477580 a digit 7
    // still fits, giving the 64-bit maximum, while an 8 is refused. The value never exceeds that
    // maximum, so negating it below is also defined.
    if (value > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::optional<double> seconds_since_1970(const SqlValue& raw) {
  if (const int64_t* integer = std::get_if<int64_t>(&raw)) {
    // An integer or real of exactly zero stands for a message without a date, not for the epoch
    // itself.
    if (*integer == 0) return std::nullopt;
    return divide_by_billion(*integer) + static_cast<double>(COCOA_EPOCH_OFFSET);
  }
  if (const double* real = std::get_if<double>(&raw)) {
    if (!std::isfinite(*real) || *real == 0.0) return std::nullopt;
    const double truncated = std::trunc(*real);
    // The limit lies a little below 2^63, about 9.223e18, which keeps the cast to int64_t defined.
    if (std::fabs(truncated) < 9.2e18) {
      return divide_by_billion(static_cast<int64_t>(truncated)) + static_cast<double>(COCOA_EPOCH_OFFSET);
    }
    // Past 64 bits the date is beyond year 9999 or before year 1 anyway.
    return std::nullopt;
  }
  if (const std::string* text = std::get_if<std::string>(&raw)) {
    std::optional<int64_t> integer = integer_from_text(*text);
    if (!integer) return std::nullopt;
    return divide_by_billion(*integer) + static_cast<double>(COCOA_EPOCH_OFFSET);
  }
  // Null and blob values have no date.
  return std::nullopt;
}

// A stored date as whole Unix seconds and rounded microseconds.
struct Instant {
  int64_t unix_seconds;
  int microsecond;
};

std::optional<Instant> instant_of(const SqlValue& raw) {
  const std::optional<double> seconds = seconds_since_1970(raw);
  // Moments at or before the start of 1970 count as undated, so the floor below works on a
  // positive number. The negated comparison would turn away a NaN too.
  if (!seconds || !(*seconds > 0.0) || *seconds > 4.0e11) return std::nullopt;
  double whole = std::floor(*seconds);
  // Half to even, as the default rounding mode does.
  double micro = std::nearbyint((*seconds - whole) * 1e6);
  // Rounding can reach a full second: a fraction of 0.9999996 becomes 1000000 microseconds, which
  // is carried into the whole seconds and leaves 0.
  if (micro >= 1e6) {
    whole += 1.0;
    micro -= 1e6;
  }
  return Instant{static_cast<int64_t>(whole), static_cast<int>(micro)};
}

// Days from 1970-01-01 in the Gregorian calendar, negative before it. The date must exist;
// iso_to_cocoa_ns checks that before it gets here.
int64_t days_from_civil(int year, int month, int day) {
  return std::chrono::sys_days(std::chrono::year_month_day(std::chrono::year(year),
                                                           std::chrono::month(static_cast<unsigned>(month)),
                                                           std::chrono::day(static_cast<unsigned>(day))))
      .time_since_epoch()
      .count();
}

// Takes exactly count digits. The position moves on success alone, but value may hold a partial
// number after a failure, so callers give up at once.
bool read_digits(std::string_view text, size_t& at, size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t index = 0; index < count; ++index) {
    const char c = text[at + index];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  at += count;
  return true;
}

bool expect(std::string_view text, size_t& at, char wanted) {
  if (at >= text.size() || text[at] != wanted) return false;
  ++at;
  return true;
}

}  // namespace

// Returns the double nearest to the exact quotient, ties going to the even mantissa. Converting
// the numerator to double first would round twice for magnitudes past 2^53. Instead an estimate is
// made from quotient and remainder, then compared with the exact value in 128-bit integers and
// moved by one double if its neighbour is nearer.
double divide_by_billion(int64_t numerator) {
  if (numerator == 0) return 0.0;
  const bool negative = numerator < 0;
  // In unsigned arithmetic the magnitude of INT64_MIN fits too.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(numerator) : static_cast<uint64_t>(numerator);
  constexpr uint64_t DIVISOR = 1000000000;
  // The quotient's integer part is exact in a double (below 2^34) and the
  // remainder's fraction is off by at most 2^-54, so the estimate lies within
  // one ulp of the exact quotient: one exact comparison picks the right one.
  const double estimate =
      static_cast<double>(magnitude / DIVISOR) + static_cast<double>(magnitude % DIVISOR) / 1e9;
  // estimate = mantissa / 2^shift; a positive quotient of at least 1e-9 is a normal number.
  const uint64_t bits = std::bit_cast<uint64_t>(estimate);
  constexpr uint64_t IMPLICIT_BIT = uint64_t{1} << 52;
  // A normal double does not store its leading 1, so it is put back to get the full 53-bit
  // mantissa.
  const uint64_t mantissa = (bits & (IMPLICIT_BIT - 1)) | IMPLICIT_BIT;
  // 1075 is the exponent bias 1023 plus the 52 fraction bits. For 1.5 the stored exponent is 1023
  // and shift is 52. Magnitudes from 1 to 2^63 give shifts from 82 down to 19, so shifting left by
  // it is defined.
  const int shift = 1075 - static_cast<int>(bits >> 52);
  // Both sides scaled by 2^shift * 10^9; one ulp of the estimate is then 10^9.
  // The products stay below 2^84: mantissa < 2^53 and the divisor < 2^30.
  const unsigned __int128 exact_scaled = static_cast<unsigned __int128>(magnitude) << shift;
  const unsigned __int128 estimate_scaled = static_cast<unsigned __int128>(mantissa) * DIVISOR;
  double result = estimate;
  if (exact_scaled >= estimate_scaled) {
    // Doubling the distance compares it with half an ulp without a fraction. Beyond half, the next
    // double up is nearer; at exactly half, an odd mantissa moves to its even neighbour.
    const unsigned __int128 twice_above = 2 * (exact_scaled - estimate_scaled);
    if (twice_above > DIVISOR || (twice_above == DIVISOR && (mantissa & 1) != 0)) {
      result = std::nextafter(estimate, INFINITY);
    }
  } else {
    // Below a power of two the next double down is only half an ulp away.
    const uint64_t gap_below = mantissa == IMPLICIT_BIT ? DIVISOR / 2 : DIVISOR;
    const unsigned __int128 twice_below = 2 * (estimate_scaled - exact_scaled);
    if (twice_below > gap_below || (twice_below == gap_below && (mantissa & 1) != 0)) {
      result = std::nextafter(estimate, 0.0);
    }
  }
  return negative ? -result : result;
}

// Local time without an offset, with a fraction just when there is one. iso_to_cocoa_ns reads such
// text back as local time, so a moment in an hour that the clock repeats comes back as the earlier
// of the two.
std::string LocalDateTime::to_text() const {
  char text[40];
  if (microsecond != 0) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06d", year, month, day, hour, minute, second,
                  microsecond);
  } else {
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
  }
  return text;
}

// Zero padding makes the keys sort as text in date order for the years 1 to 9999.
std::string LocalDateTime::day_key() const {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

std::optional<LocalDateTime> convert_cocoa_date(const SqlValue& raw) {
  const std::optional<Instant> instant = instant_of(raw);
  if (!instant) return std::nullopt;
  return local_date_time(instant->unix_seconds, instant->microsecond);
}

std::optional<LocalDateTime> LocalTimeCache::convert(const SqlValue& raw) {
  const std::optional<Instant> instant = instant_of(raw);
  if (!instant) return std::nullopt;
  // Inside the class this name means the member below, which hides the free function; the member
  // has to name the namespace to reach the free one.
  return local_date_time(instant->unix_seconds, instant->microsecond);
}

// Avoids a localtime_r call per message while successive moments fall in the same UTC day. When
// both ends of the day have the same offset, fields are computed by adding it; otherwise, as on a
// day when the clock changes, each moment goes to localtime_r.
std::optional<LocalDateTime> LocalTimeCache::local_date_time(int64_t unix_seconds, int microsecond) {
  // The double remainder rounds down for negative seconds too: -1 belongs to the day that starts
  // at -86400.
  const int64_t day_start = unix_seconds - (unix_seconds % 86400 + 86400) % 86400;
  if (!has_day_ || day_start != day_start_) {
    has_day_ = true;
    day_start_ = day_start;
    // Cleared before probing, so a day whose ends cannot be read or disagree stays on the slow
    // path. The day is remembered even then and is not probed again for its next moment.
    day_has_one_offset_ = false;
    const int64_t day_last = day_start + 86399;
    const time_t first_moment = static_cast<time_t>(day_start);
    const time_t last_moment = static_cast<time_t>(day_last);
    std::tm first{}, last{};
    if (localtime_r(&first_moment, &first) != nullptr && localtime_r(&last_moment, &last) != nullptr &&
        first.tm_gmtoff == last.tm_gmtoff) {
      offset_ = first.tm_gmtoff;
      // Zones that count leap seconds shift their fields away from the
      // offset; comparing the fields too keeps those days on the slow road.
      const std::optional<LocalDateTime> first_fields = from_local_fields(first, day_start, 0);
      const std::optional<LocalDateTime> last_fields = from_local_fields(last, day_last, 0);
      day_has_one_offset_ = first_fields && last_fields &&
                            same_local_fields(*first_fields, shifted_local_date_time(day_start, 0, offset_)) &&
                            same_local_fields(*last_fields, shifted_local_date_time(day_last, 0, offset_));
    }
  }
  if (!day_has_one_offset_) return threadmere::local_date_time(unix_seconds, microsecond);
  LocalDateTime shifted = shifted_local_date_time(unix_seconds, microsecond, offset_);
  if (shifted.year < 1 || shifted.year > 9999) return std::nullopt;
  return shifted;
}

// Reads the fields as if they were UTC, then tries the offsets in force a day before and a day
// after, which covers a clock change near that time. The fields must form a valid date.
std::optional<int64_t> local_to_unix_seconds(int year, int month, int day, int hour, int minute, int second) {
  const int64_t as_utc = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  const std::optional<long> offset_before = utc_offset_at(as_utc - 86400);
  const std::optional<long> offset_after = utc_offset_at(as_utc + 86400);
  if (!offset_before || !offset_after) return std::nullopt;
  // Stays empty when neither offset fits, as for 02:30 on a night when clocks jump from 02:00 to
  // 03:00. With -18000 before the change, the result is then 07:30 UTC, which reads 03:30 on the
  // new clock.
  std::optional<int64_t> earliest;
  for (long offset : {*offset_before, *offset_after}) {
    const int64_t candidate = as_utc - offset;
    // A candidate counts when its offset is really in force at that moment. A repeated 01:30
    // passes with both offsets, and the smaller value picks its first occurrence.
    if (utc_offset_at(candidate) == offset && (!earliest || candidate < *earliest)) earliest = candidate;
  }
  // A skipped local time is read with the offset in force before the change.
  return earliest ? *earliest : as_utc - *offset_before;
}

// Accepts a date, optionally followed by 'T' or a space and a time, then optionally a zone.
// Seconds and their fraction may be missing, but hour and minute may not once a separator is
// there, and the whole text must be used up.
std::optional<int64_t> iso_to_cocoa_ns(std::string_view text) {
  if (text.empty()) return std::nullopt;
  size_t at = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, microsecond = 0;
  if (!read_digits(text, at, 4, year) || !expect(text, at, '-') || !read_digits(text, at, 2, month) ||
      !expect(text, at, '-') || !read_digits(text, at, 2, day)) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // Rejects days such as February 30 before any day arithmetic is done on them.
  if (year < 1 || !date.ok()) return std::nullopt;
  if (at < text.size()) {
    if (text[at] != 'T' && text[at] != ' ') return std::nullopt;
    ++at;
    if (!read_digits(text, at, 2, hour) || !expect(text, at, ':') || !read_digits(text, at, 2, minute)) {
      return std::nullopt;
    }
    if (at < text.size() && text[at] == ':') {
      ++at;
      if (!read_digits(text, at, 2, second)) return std::nullopt;
      if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        ++at;
        size_t digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
          // Digits after the sixth are read but dropped, not rounded.
          if (digits < 6) microsecond = microsecond * 10 + (text[at] - '0');
          ++digits;
          ++at;
        }
        if (digits == 0) return std::nullopt;
        // Scales short fractions to microseconds: ".25" is read as 25 and multiplied by ten four
        // times, giving 250000.
        for (size_t pad = digits; pad < 6; ++pad) microsecond *= 10;
      }
    }
    // Hour 24 and a leap second of 60 are refused as well.
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  }

  double unix_seconds = 0;
  // No zone follows, so the time is local; a bare date means local midnight.
  if (at == text.size()) {
    std::optional<int64_t> instant = local_to_unix_seconds(year, month, day, hour, minute, second);
    if (!instant) return std::nullopt;
    unix_seconds = static_cast<double>(*instant) + microsecond / 1e6;
  } else {
    long offset = 0;
    if (text[at] == 'Z') {
      ++at;
    } else if (text[at] == '+' || text[at] == '-') {
      const int sign = text[at] == '-' ? -1 : 1;
      ++at;
      int offset_hours = 0, offset_minutes = 0;
      if (!read_digits(text, at, 2, offset_hours)) return std::nullopt;
      // The colon is optional but the minutes are not: "+0530" and "+05:30" are both read, while
      // "+05" is refused.
      if (at < text.size() && text[at] == ':') ++at;
      if (!read_digits(text, at, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59) {
        return std::nullopt;
      }
      offset = sign * (offset_hours * 3600L + offset_minutes * 60L);
    } else {
      return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    // The offset is how far local time runs ahead of UTC, so it is subtracted: 12:00 at +05:30
    // takes off 19800 seconds and becomes 06:30 UTC.
    const int64_t whole = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
    unix_seconds = static_cast<double>(whole * 1000000 + microsecond) / 1e6;
  }
  const double nanoseconds = (unix_seconds - static_cast<double>(COCOA_EPOCH_OFFSET)) * 1e9;
  // Keeps the cast within 64 bits. Nanoseconds from the epoch reach about 291 years either way, so
  // a valid date in year 1600 or 9999 still gives nullopt.
  if (!(std::fabs(nanoseconds) < 9.2e18)) return std::nullopt;
  return static_cast<int64_t>(nanoseconds);
}

}  // namespace threadmere
