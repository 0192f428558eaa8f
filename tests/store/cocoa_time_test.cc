#include "store/cocoa_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/messages_fixture.h"

namespace threadmere {
namespace {

using testing::ScopedTimeZone;

std::optional<std::string> shown(const SqlValue& raw) {
  auto converted = convert_cocoa_date(raw);
  return converted ? std::optional<std::string>(converted->to_text()) : std::nullopt;
}

TEST(CocoaTimeTest, ConvertsStoredValuesInUtc) {
  ScopedTimeZone utc("UTC");
  const struct { SqlValue raw; std::optional<std::string> want; } cases[] = {
      {int64_t{700000000123456789}, "2023-03-08T20:26:40.123457"},
      {int64_t{1}, "2001-01-01T00:00:00"},
      {int64_t{-978307199000000000}, "1970-01-01T00:00:01"},
      {int64_t{-978307200000000000}, std::nullopt},
      {int64_t{INT64_MIN}, std::nullopt},
      {int64_t{0}, std::nullopt},
      {0.0, std::nullopt},
      {std::monostate{}, std::nullopt},
      {700000000123456789.0, "2023-03-08T20:26:40.123457"},  // a real is truncated first
      {1.9, "2001-01-01T00:00:00"},                           // truncated to 1 ns, a real moment
      {std::string(" 700000000000000000 "), "2023-03-08T20:26:40"},
      {std::string("+1000000000"), "2001-01-01T00:00:01"},
      {std::string("0"), "2001-01-01T00:00:00"},  // a text zero is not the number zero
      {std::string("12.5"), std::nullopt},
      {std::string("1e9"), std::nullopt},
      {std::string("\u0661\u0662"), std::nullopt},
      {std::string(""), std::nullopt},
      {SqlBlob{"123"}, std::nullopt},
      {1e300, std::nullopt},
      {int64_t{INT64_MAX}, "2293-04-11T23:47:16.854776"},
      {int64_t{999999}, "2001-01-01T00:00:00.001000"},
      {int64_t{500}, "2001-01-01T00:00:00"},         // half a microsecond rounds to even
      {int64_t{1500}, "2001-01-01T00:00:00.000002"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(c.raw), c.want);
  }
}

TEST(CocoaTimeTest, QuotientIsCorrectlyRounded) {
  // (double)raw / 1e9 rounds raw to 53 bits first and lands one ulp off for these.
  // Just below a power of two the next double down is half as far away.
  const int64_t raws[] = {700000000123456789, 123456789012345678, 734567890999999999, 999999999999999999, 3, 1,
                          16777215999999999,  134217727999999991, 1073741823999999999};
  for (int64_t raw : raws) {
    const double quotient = divide_by_billion(raw);
    const long double exact = static_cast<long double>(raw) / 1e9L;
    const double below = std::nextafter(quotient, 0.0);
    const double above = std::nextafter(quotient, INFINITY);
    EXPECT_LE(std::fabs(static_cast<long double>(quotient) - exact), std::fabs(static_cast<long double>(below) - exact));
    EXPECT_LE(std::fabs(static_cast<long double>(quotient) - exact), std::fabs(static_cast<long double>(above) - exact));
    EXPECT_EQ(divide_by_billion(-raw), -quotient);
  }
}

TEST(CocoaTimeTest, LocalTimeFollowsTheZoneInForceAtThatInstant) {
  ScopedTimeZone berlin("Europe/Berlin");
  const struct { int64_t raw; const char* want; int weekday; } cases[] = {
      {testing::cocoa_ns_utc(2024, 1, 15, 12), "2024-01-15T13:00:00", 0},  // CET, a Monday
      {testing::cocoa_ns_utc(2024, 7, 15, 12), "2024-07-15T14:00:00", 0},  // CEST
      {testing::cocoa_ns_utc(2024, 3, 31, 0, 59, 59), "2024-03-31T01:59:59", 6},
      {testing::cocoa_ns_utc(2024, 3, 31, 1), "2024-03-31T03:00:00", 6},  // spring forward
      {testing::cocoa_ns_utc(2024, 10, 27, 0, 30), "2024-10-27T02:30:00", 6},
      {testing::cocoa_ns_utc(2024, 10, 27, 1, 30), "2024-10-27T02:30:00", 6},  // the hour that repeats
  };
  for (const auto& c : cases) {
    auto converted = convert_cocoa_date(c.raw);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->to_text(), c.want);
    EXPECT_EQ(converted->weekday, c.weekday);
  }
  // Equal wall-clock texts, different instants: ordering uses the instant.
  auto first = convert_cocoa_date(testing::cocoa_ns_utc(2024, 10, 27, 0, 30));
  auto second = convert_cocoa_date(testing::cocoa_ns_utc(2024, 10, 27, 1, 30));
  EXPECT_LT(first->instant_microseconds(), second->instant_microseconds());
}

TEST(CocoaTimeTest, LocalTimeCacheAgreesAcrossClockChanges) {
  // Zones whose changes fall off the UTC hour or whose offsets are not whole
  // hours; each window holds one change (none for Kolkata, whose local days
  // start at 18:30 UTC). right/UTC counts leap seconds: 2016 ended with one.
  const struct { const char* zone; int year, month, day, hour, minute; } changes[] = {
      {"America/New_York", 2024, 3, 10, 7, 0},    {"America/New_York", 2024, 11, 3, 6, 0},
      {"Australia/Lord_Howe", 2024, 4, 6, 15, 0}, {"Australia/Lord_Howe", 2024, 10, 5, 15, 30},
      {"Asia/Kathmandu", 1985, 12, 31, 18, 30},   {"Pacific/Chatham", 2024, 9, 28, 14, 0},
      {"Asia/Kolkata", 2024, 6, 1, 18, 30},       {"right/UTC", 2016, 12, 31, 23, 59},
  };
  for (const auto& change : changes) {
    ScopedTimeZone zone(change.zone);
    const int64_t at = testing::cocoa_ns_utc(change.year, change.month, change.day, change.hour, change.minute);
    // Two days either side in scan order (newest first), then oldest first,
    // one cache for all: every 53 s plus a fraction, and the change's own seconds.
    std::vector<int64_t> raws;
    for (int64_t offset = 2 * 86400; offset >= -2 * 86400; offset -= 53) {
      raws.push_back(at + offset * NANOSECONDS_PER_SECOND + 123456789);
    }
    for (int64_t offset : {-1, 0, 1}) raws.push_back(at + offset * NANOSECONDS_PER_SECOND);
    for (int64_t offset = -2 * 86400; offset <= 2 * 86400; offset += 3607) {
      raws.push_back(at + offset * NANOSECONDS_PER_SECOND + 999999999);
    }
    LocalTimeCache cache;
    size_t mismatches = 0;
    for (const int64_t raw : raws) {
      const auto cached = cache.convert(raw);
      const auto direct = convert_cocoa_date(raw);
      ASSERT_TRUE(cached && direct) << change.zone << ' ' << raw;
      const bool same = cached->to_text() == direct->to_text() && cached->weekday == direct->weekday &&
                        cached->instant_microseconds() == direct->instant_microseconds();
      if (!same && ++mismatches <= 3) {
        ADD_FAILURE() << change.zone << ' ' << raw << ": " << cached->to_text() << " vs " << direct->to_text();
      }
    }
    EXPECT_EQ(mismatches, 0u) << change.zone;
  }
  LocalTimeCache cache;
  for (const SqlValue& raw : {SqlValue{std::monostate{}}, SqlValue{int64_t{0}}, SqlValue{int64_t{INT64_MIN}},
                              SqlValue{std::string("x")}}) {
    EXPECT_EQ(cache.convert(raw), std::nullopt);
  }
}

TEST(CocoaTimeTest, IsoTextToCocoaNanoseconds) {
  ScopedTimeZone utc("UTC");
  const struct { const char* text; std::optional<int64_t> want; } cases[] = {
      {"2024-03-05T00:00:00", 731289600000000000},
      {"2024-03-05T00:00:00.000001", 731289600000000896},
      {"2024-03-05", 731289600000000000},
      {"2024-03-05 00:00:00", 731289600000000000},
      {"2024-03-05T01:00:00+01:00", 731289600000000000},
      {"2024-03-05T00:00:00Z", 731289600000000000},
      {"2001-01-01T00:00:00", 0},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"2024-02-30T00:00:00", std::nullopt},
      {"2024-03-05T24:00:00", std::nullopt},
      {"2024-03-05T00:00:00+", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(iso_to_cocoa_ns(c.text), c.want) << c.text;
}

TEST(CocoaTimeTest, LocalTextAcrossClockChanges) {
  ScopedTimeZone new_york("America/New_York");
  // 01:30 occurs twice on 2024-11-03: the first (EDT, UTC-4) is taken.
  EXPECT_EQ(iso_to_cocoa_ns("2024-11-03T01:30:00"), testing::cocoa_ns_utc(2024, 11, 3, 5, 30));
  // 02:30 never occurs on 2024-03-10: read with the offset before the change (EST, UTC-5).
  EXPECT_EQ(iso_to_cocoa_ns("2024-03-10T02:30:00"), testing::cocoa_ns_utc(2024, 3, 10, 7, 30));
  EXPECT_EQ(local_to_unix_seconds(2024, 3, 10), int64_t{1710046800});
}

}  // namespace
}  // namespace threadmere
