/*
 * Pins the exact text written by to_json_text and format_real, character by character: number
 * spelling, string escapes, separators and key order. Tables pair a value with its wanted text,
 * and further tests require JsonWriteError for values that have no JSON text. A change of spacing
 * or digits that still parses as the same JSON fails here.
 */
#include "contracts/json_text.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace threadmere {
namespace {

// A real gets the fewest digits that read back as the same double, and keeps ".0" when whole.
// Plain notation runs from 0.0001 to just below 1e16; outside it an exponent of at least two
// digits is used. So 9999999999999998.0 stays plain while 1e16 gives "1e+16", and 0.00001 gives
// "1e-05".
TEST(JsonTextTest, FormatsRealsAsPythonRepr) {
  const struct {
    double value;
    const char* want;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.0, "2.0"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {0.25, "0.25"},
      {0.75, "0.75"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.1 + 0.2, "0.30000000000000004"},
      {100.0, "100.0"},
      {123.456, "123.456"},
      {99.99999999999999, "99.99999999999999"},
      {1000000.0, "1000000.0"},
      {3600000.0, "3600000.0"},
      {123456789.0, "123456789.0"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e20, "1.5e+20"},
      {12345678901234567890.0, "1.2345678901234567e+19"},
      {1e22, "1e+22"},
      {1e100, "1e+100"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.001, "0.001"},
      {0.0001, "0.0001"},
      {0.0001234, "0.0001234"},
      {0.00001, "1e-05"},
      {2.5e-5, "2.5e-05"},
      {-1e-7, "-1e-07"},
      {1.2345e-7, "1.2345e-07"},
      {1e-100, "1e-100"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_real(c.value), c.want);
    // The same value goes through the writer too, so the two routes cannot drift apart.
    EXPECT_EQ(to_json_text(JsonValue(c.value)), c.want);
  }
}

// JSON has no spelling for infinity or NaN. One such value inside an array makes the whole call
// throw, so the caller gets no partial text.
TEST(JsonTextTest, RefusesNonFiniteReals) {
  for (const double value : {std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_THROW(format_real(value), JsonWriteError) << value;
    EXPECT_THROW(to_json_text(JsonValue::array({1, value})), JsonWriteError) << value;
  }
}

// Output is pure ASCII with lower-case hex. Code points above U+FFFF become a surrogate pair:
// U+1F600 less 0x10000 is 0xF600, whose upper ten bits 0x3D give d83d and lower ten 0x200 give
// de00. The slash and byte 0x7F are written as they are.
TEST(JsonTextTest, EscapesStrings) {
  const struct {
    // This is a std::string because one case begins with a NUL byte; a char pointer would end
    // there and test empty text.
    std::string given;
    const char* want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"Jos\u00E9", R"("Jos\u00e9")"},
      {"\U0001F600", R"("\ud83d\ude00")"},
      {"\U00010000\U0010FFFF", R"("\ud800\udc00\udbff\udfff")"},
      {"\u00FF\u0100\u2028\u2029\uFEFF\uFFFF", R"("\u00ff\u0100\u2028\u2029\ufeff\uffff")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x0B\x0E\x1F", 5), R"("\u0000\u0001\u000b\u000e\u001f")"},
      {" ~\x7F", "\" ~\x7F\""},
      {"</script>", R"("</script>")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json_text(JsonValue(c.given)), c.want) << c.want;
  }
}

// The bytes cover a sequence cut short, a stray byte, an overlong form, an encoded surrogate and a
// code point above U+10FFFF.
TEST(JsonTextTest, RefusesStringsThatAreNotUtf8) {
  for (const char* bytes : {"\xC3", "a\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                            "\xF0\x9F\x98"}) {
    EXPECT_THROW(to_json_text(JsonValue(bytes)), JsonWriteError);
    // Keys must pass the same check as values.
    EXPECT_THROW(to_json_text(JsonValue::object({{bytes, 1}})), JsonWriteError);
  }
}

// The 64-bit ends matter: the largest unsigned value must not pass through a signed type, where it
// would become -1.
TEST(JsonTextTest, WritesScalars) {
  const struct {
    JsonValue value;
    const char* want;
  } cases[] = {
      {JsonValue(nullptr), "null"},
      {JsonValue(true), "true"},
      {JsonValue(false), "false"},
      {JsonValue(0), "0"},
      {JsonValue(-42), "-42"},
      {JsonValue(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {JsonValue(std::numeric_limits<int64_t>::max()), "9223372036854775807"},
      {JsonValue(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {JsonValue(1.0), "1.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json_text(c.value), c.want);
  }
}

TEST(JsonTextTest, WritesContainersInInsertionOrder) {
  // "zeta" goes in before "alpha", so a map that sorts its keys would fail the comparison below.
  JsonValue record = JsonValue::object();
  record["zeta"] = 1;
  record["alpha"] = JsonValue::array({1, 2});
  // The key itself has a non-ASCII letter, to show that keys are escaped like values.
  record["m\u00FC"] = JsonValue::object({{"b", nullptr}, {"a", 0.5}});
  record["empty_map"] = JsonValue::object();
  record["empty_list"] = JsonValue::array();
  record["nested"] = JsonValue::array({JsonValue::array(), JsonValue::object(), "x"});

  const struct {
    JsonValue value;
    const char* want;
  } cases[] = {
      {JsonValue::object(), "{}"},
      {JsonValue::array(), "[]"},
      {JsonValue::object({{"a", 1}, {"b", JsonValue::array({1, 2})}}), R"({"a": 1, "b": [1, 2]})"},
      {JsonValue::array({1, "two", 3.0, false}), R"([1, "two", 3.0, false])"},
      {record,
       R"({"zeta": 1, "alpha": [1, 2], "m\u00fc": {"b": null, "a": 0.5}, "empty_map": {}, )"
       R"("empty_list": [], "nested": [[], {}, "x"]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json_text(c.value), c.want);
  }
}

// Binary and discarded values exist in the JSON library's type but not in JSON. They are refused
// at the top level and when nested.
TEST(JsonTextTest, RefusesValuesWithoutJsonText) {
  const JsonValue binary = JsonValue::binary({1, 2, 3});
  const JsonValue discarded(JsonValue::value_t::discarded);
  for (const JsonValue& value : {binary, discarded, JsonValue::array({1, binary}),
                                 JsonValue::object({{"k", discarded}})}) {
    EXPECT_THROW(to_json_text(value), JsonWriteError);
  }
}

}  // namespace
}  // namespace threadmere
