/*
 * Turns raw query maps into AnalysisScope values and checks both outcomes: the normalised fields
 * of an accepted query, and the code and message of a refused one. Most tests walk a table of
 * inputs through from_query. Refusals run inside a lambda given to problem_of, whose result is
 * tested before it is dereferenced, so a missing refusal ends the test instead of reading an empty
 * result. Later tests pin the order of the checks, equality and hashing, and the JSON form of
 * ApiProblem itself.
 */
#include "contracts/analysis_scope.h"

#include <gtest/gtest.h>

#include "contracts/api_problem.h"
#include "support/problem_matchers.h"

namespace threadmere {
namespace {

using testing::problem_of;
using std::chrono::year_month_day;

// Both messages come with the same code, invalid_limit, so only the message tells text that is not
// a number from a number out of range.
constexpr const char* LIMIT_NOT_WHOLE = "Limit must be a whole number.";
constexpr const char* LIMIT_RANGE = "Limit must be between 1 and 5000.";

// Naming the pair type here lets a case be written as nested braces, with a string, an int64_t or
// std::monostate converting to QueryValue.
QueryMap query(std::initializer_list<std::pair<const std::string, QueryValue>> pairs) { return QueryMap(pairs); }

// year_month_day does not check its parts, so an impossible expected date would be built without
// complaint; pass real dates.
year_month_day day(int y, unsigned m, unsigned d) {
  return year_month_day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
}

// Equality alone would still hold if the defaults changed on both sides, so the default values are
// pinned one by one as well.
TEST(AnalysisScopeTest, EmptyQueryIsTheDefaultScope) {
  const AnalysisScope scope = AnalysisScope::from_query({});
  EXPECT_EQ(scope, AnalysisScope());
  EXPECT_FALSE(scope.conversation_id());
  EXPECT_EQ(scope.content_scope(), "messages-and-attachments");
  EXPECT_EQ(scope.limit(), 1000);
}

// Surrounding white space is trimmed before parsing, including the no-break space U+00A0 and the
// ideographic space U+3000. What is left must be the one canonical spelling of the number.
TEST(AnalysisScopeTest, ParseIntegerAcceptsOnlyCanonicalDecimal) {
  const struct { QueryValue given; int64_t want; } accepted[] = {
      {std::string("42"), 42}, {std::string(" 42 "), 42}, {std::string("42\t"), 42},
      {std::string("-7"), -7}, {std::string("0"), 0}, {int64_t{12}, 12},
      {std::string("\u00a042\u3000"), 42},
      {std::string("9223372036854775807"), INT64_MAX}, {std::string("-9223372036854775808"), INT64_MIN},
      // Beyond 64 bits: clamped, so every range check refuses it.
      {std::string("99999999999999999999999"), INT64_MAX}, {std::string("-99999999999999999999999"), INT64_MIN},
  };
  for (const auto& c : accepted) {
    EXPECT_EQ(AnalysisScope::parse_integer(c.given, "limit", "m"), c.want);
  }
  // These are near misses: a plus sign, leading zeros, minus zero, separators, other notations,
  // inner spaces, blanks, and digits outside ASCII such as the full-width 42. A parser built on a
  // general digit test would let the last group through.
  for (const char* given : {"+5", "05", "00", "-0", "1_000", "1,000", "1e3", "4.0", "0x10", "4 2", "", "   ",
                            "\u0663", "\uff14\uff12", "-", "\u00b2"}) {
    // The second argument names the parameter and becomes the tail of the code, so "page_size"
    // gives "invalid_page_size"; the third is passed on unchanged as the message.
    const auto problem = problem_of([&] { AnalysisScope::parse_integer(std::string(given), "page_size", "Bad."); });
    ASSERT_TRUE(problem) << '"' << given << '"';
    EXPECT_EQ(problem->code, "invalid_page_size") << '"' << given << '"';
    EXPECT_EQ(problem->message, "Bad.");
    EXPECT_EQ(problem->status, 400);
  }
}

// The id may arrive as an integer or as text. Empty text and a null value both mean that no
// conversation was chosen, which is not an error.
TEST(AnalysisScopeTest, ConversationId) {
  EXPECT_EQ(AnalysisScope::from_query(query({{"conversation_id", int64_t{12}}})).conversation_id(), 12);
  EXPECT_EQ(AnalysisScope::from_query(query({{"conversation_id", std::string(" 12 ")}})).conversation_id(), 12);
  EXPECT_FALSE(AnalysisScope::from_query(query({{"conversation_id", std::string("")}})).conversation_id());
  EXPECT_FALSE(AnalysisScope::from_query(query({{"conversation_id", std::monostate{}}})).conversation_id());
  // Here syntax and range share one message, unlike the limit. The twenty nines are a positive
  // number but do not fit 64 bits, so they are refused just like 0 or "x".
  for (const QueryValue& given : {QueryValue(std::string("0")), QueryValue(std::string("-3")),
                                  QueryValue(std::string("007")), QueryValue(int64_t{0}),
                                  QueryValue(std::string("99999999999999999999")), QueryValue(std::string("x"))}) {
    const auto problem = problem_of([&] { AnalysisScope::from_query(query({{"conversation_id", given}})); });
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->code, "invalid_conversation_id");
    EXPECT_EQ(problem->message, "conversation_id must be a positive integer.");
  }
}

// The accepted dates sit on edges: a real leap day, and the first day of year 1, the lowest year,
// since year 0 is refused further down.
TEST(AnalysisScopeTest, Dates) {
  EXPECT_EQ(AnalysisScope::from_query(query({{"start_date", std::string("2024-02-29")}})).start_date(),
            day(2024, 2, 29));
  EXPECT_EQ(AnalysisScope::from_query(query({{"end_date", std::string("0001-01-01")}})).end_date(), day(1, 1, 1));
  EXPECT_FALSE(AnalysisScope::from_query(query({{"start_date", std::string("")}})).start_date());
  // The range check is strict about order but allows equal ends, so a scope of a single day is
  // valid.
  const AnalysisScope same_day = AnalysisScope::from_query(
      query({{"start_date", std::string("2024-03-01")}, {"end_date", std::string("2024-03-01")}}));
  EXPECT_EQ(same_day.start_date(), same_day.end_date());

  // Dates are not trimmed, unlike the numbers: one space before or after is refused. So are other
  // ISO forms (compact, week, with a time), full-width digits, and days that do not exist, such as
  // 29 February 2023.
  for (const char* given : {"2023-02-29", "2024-13-01", "0000-01-01", "20240105", "2024-1-5", "2024-W01-1",
                            "2024-01-05T00:00", " 2024-01-05", "2024-01-05 ", "2024-04-31", "２０２４-01-05",
                            "2024-00-10", "2024-01-00"}) {
    // Both keys give the same code and message, so the caller cannot tell from the problem which
    // of the two was wrong.
    for (const char* key : {"start_date", "end_date"}) {
      const auto problem = problem_of([&] { AnalysisScope::from_query(query({{key, std::string(given)}})); });
      ASSERT_TRUE(problem) << key << " " << given;
      EXPECT_EQ(problem->code, "invalid_date") << given;
      EXPECT_EQ(problem->message, "Dates must use YYYY-MM-DD format.");
    }
  }
  // Each date is valid by itself; the problem arises only when the two are compared, here one day
  // apart.
  const auto reversed = problem_of([] {
    AnalysisScope::from_query(query({{"start_date", std::string("2024-03-02")}, {"end_date", std::string("2024-03-01")}}));
  });
  ASSERT_TRUE(reversed);
  EXPECT_EQ(reversed->code, "reversed_date_range");
  EXPECT_EQ(reversed->message, "The start date must be on or before the end date.");
}

// Text is trimmed and lower-cased first. "all" in any case is stored as no direction, the same as
// leaving it empty, so later code has just one way to see "no filter".
TEST(AnalysisScopeTest, Direction) {
  const struct { const char* given; std::optional<std::string> want; } accepted[] = {
      {"", std::nullopt}, {"ALL", std::nullopt}, {" All ", std::nullopt}, {" Sent ", "sent"},
      {"received", "received"}, {"RECEIVED\n", "received"},
  };
  for (const auto& c : accepted) {
    EXPECT_EQ(AnalysisScope::from_query(query({{"direction", std::string(c.given)}})).direction(), c.want)
        << '"' << c.given << '"';
  }
  // Three spaces are refused although empty text is accepted: the test for empty must look at the
  // text before it is trimmed.
  for (const char* given : {"   ", "both", "sent,received"}) {
    const auto problem = problem_of([&] { AnalysisScope::from_query(query({{"direction", std::string(given)}})); });
    ASSERT_TRUE(problem) << '"' << given << '"';
    EXPECT_EQ(problem->code, "invalid_direction");
    EXPECT_EQ(problem->message, "Direction must be sent or received.");
  }
}

// Only the ends are trimmed; letter case and the double space inside "Café  Bar" stay. Blank text
// becomes no search, where a blank direction is an error.
TEST(AnalysisScopeTest, Search) {
  const struct { const char* given; std::optional<std::string> want; } cases[] = {
      {"  hello world  ", "hello world"}, {"   ", std::nullopt}, {"", std::nullopt},
      {"Caf\u00e9  Bar", "Caf\u00e9  Bar"}, {"\u3000tea\u00a0", "tea"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnalysisScope::from_query(query({{"search", std::string(c.given)}})).search(), c.want)
        << '"' << c.given << '"';
  }
}

// A null value falls back to the default, but empty text is refused, in contrast to the id, the
// dates and the direction.
TEST(AnalysisScopeTest, ContentScope) {
  EXPECT_EQ(AnalysisScope::from_query(query({{"content_scope", std::string(" Messages-Only ")}})).content_scope(),
            "messages-only");
  EXPECT_EQ(AnalysisScope::from_query(query({{"content_scope", std::monostate{}}})).content_scope(),
            "messages-and-attachments");
  for (const char* given : {"", "all", "messages"}) {
    const auto problem = problem_of([&] { AnalysisScope::from_query(query({{"content_scope", std::string(given)}})); });
    ASSERT_TRUE(problem) << '"' << given << '"';
    EXPECT_EQ(problem->code, "invalid_content_scope");
    EXPECT_EQ(problem->message, "Content scope must be messages-only or messages-and-attachments.");
  }
}

// A null message marks a case that must be accepted. 18446744073709551616 is 2 to the 64th: it is
// clamped, not rejected as text, and so gets the range message.
TEST(AnalysisScopeTest, Limit) {
  const struct { const char* given; std::optional<int64_t> want; const char* message; } cases[] = {
      {"5000", 5000, nullptr},        {" 250 ", 250, nullptr},        {"1", 1, nullptr},
      {"", std::nullopt, LIMIT_NOT_WHOLE}, {"+250", std::nullopt, LIMIT_NOT_WHOLE},
      {"0250", std::nullopt, LIMIT_NOT_WHOLE}, {"12.0", std::nullopt, LIMIT_NOT_WHOLE},
      {"5001", std::nullopt, LIMIT_RANGE}, {"0", std::nullopt, LIMIT_RANGE}, {"-1", std::nullopt, LIMIT_RANGE},
      {"18446744073709551616", std::nullopt, LIMIT_RANGE},
  };
  for (const auto& c : cases) {
    // The comparison sits inside the lambda because from_query throws before it for a refused
    // value. If such a value were accepted, the nullopt wanted would not match either.
    const auto problem = problem_of([&] {
      EXPECT_EQ(AnalysisScope::from_query(query({{"limit", std::string(c.given)}})).limit(), c.want) << c.given;
    });
    if (c.message == nullptr) {
      EXPECT_FALSE(problem) << c.given;
    } else {
      ASSERT_TRUE(problem) << c.given;
      EXPECT_EQ(problem->code, "invalid_limit") << c.given;
      EXPECT_EQ(problem->message, c.message) << c.given;
    }
  }
}

// Each query is wrong in at least two places, and the code shows which check came first. Together
// the cases fix the order: conversation id, date format, date order, direction, content scope,
// limit. Moving a check changes the error a client sees.
TEST(AnalysisScopeTest, ChecksRunInOrderAndReportTheFirstFailure) {
  const struct { QueryMap given; const char* want; } cases[] = {
      {query({{"start_date", std::string("bad")}, {"limit", std::string("x")}}), "invalid_date"},
      {query({{"start_date", std::string("2024-03-02")}, {"end_date", std::string("2024-03-01")},
              {"direction", std::string("both")}}),
       "reversed_date_range"},
      {query({{"conversation_id", std::string("0")}, {"start_date", std::string("bad")},
              {"limit", std::string("x")}}),
       "invalid_conversation_id"},
      {query({{"direction", std::string("x")}, {"content_scope", std::string("x")}}), "invalid_direction"},
      {query({{"content_scope", std::string("x")}, {"limit", std::string("x")}}), "invalid_content_scope"},
  };
  for (const auto& c : cases) {
    const auto problem = problem_of([&] { AnalysisScope::from_query(c.given); });
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->code, c.want);
  }
}

// The values would be bad for their keys, yet nothing is thrown: from_query does not look at keys
// that belong to other requests.
TEST(AnalysisScopeTest, UnknownKeysAreIgnored) {
  EXPECT_EQ(AnalysisScope::from_query(query({{"page_size", std::string("x")}, {"cursor", std::string("?")}})),
            AnalysisScope());
}

// a and b differ in key order and in spaces around the term, but hold the same normalised values,
// so they must be equal and hash alike. c differs just in the capital T. Its hash is not compared,
// since unequal values may share one.
TEST(AnalysisScopeTest, ValueSemantics) {
  const AnalysisScope a = AnalysisScope::from_query(query({{"search", std::string("tea")}, {"limit", std::string("9")}}));
  const AnalysisScope b = AnalysisScope::from_query(query({{"limit", std::string("9")}, {"search", std::string(" tea ")}}));
  const AnalysisScope c = AnalysisScope::from_query(query({{"search", std::string("Tea")}, {"limit", std::string("9")}}));
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<AnalysisScope>{}(a), std::hash<AnalysisScope>{}(b));
  EXPECT_NE(a, c);
  EXPECT_NE(AnalysisScope(), a);
}

// The status defaults to 400 and is left out of the body; what() returns the message without the
// code.
TEST(ApiProblemTest, PayloadCarriesCodeAndMessageButNoStatus) {
  const ApiProblem problem("invalid_limit", "Limit must be between 1 and 5000.");
  EXPECT_EQ(problem.status(), 400);
  EXPECT_STREQ(problem.what(), "Limit must be between 1 and 5000.");
  EXPECT_EQ(to_json_text(problem.to_json()),
            R"({"success": false, "error": {"code": "invalid_limit", "message": "Limit must be between 1 and 5000."}})");
  EXPECT_EQ(ApiProblem("x", "y.", 404).status(), 404);
}

}  // namespace
}  // namespace threadmere
