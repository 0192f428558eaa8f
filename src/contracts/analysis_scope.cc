/*
 * Turns loosely typed query values into a checked AnalysisScope, and gives scopes a hash so that
 * they can serve as keys. Each field is looked up, normalised and checked in turn, and the first
 * one that breaks its rule throws an ApiProblem with a code of its own, so a scope built from a
 * query is never half valid. Numbers go through one strict integer reader that clamps on overflow
 * and leaves it to the caller whether that is an error. A scope can also be copied with a set of
 * conversations attached, kept sorted and without duplicates.
 */
#include "contracts/analysis_scope.h"

#include <algorithm>

#include <cstdio>
#include <limits>
#include <utility>

#include "contracts/api_problem.h"
#include "text/text_rules.h"

namespace threadmere {
namespace {

const std::string* text_of(const QueryValue& value) { return std::get_if<std::string>(&value); }

// Only a missing value or a zero-length string counts; a string of spaces does not, and goes on to
// the field's own check.
bool is_absent_or_empty(const QueryValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return true;
  const std::string* text = text_of(value);
  return text != nullptr && text->empty();
}

// The fallback is static so that the returned reference stays valid after the call; a found value
// lives as long as the query map.
const QueryValue& lookup(const QueryMap& query, std::string_view key) {
  static const QueryValue absent;
  auto found = query.find(key);
  return found == query.end() ? absent : found->second;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

struct CanonicalInteger {
  int64_t value;  // clamped to the 64-bit range
  bool overflowed;
};

// "0", or an optional "-" then [1-9][0-9]*; nothing else.
std::optional<CanonicalInteger> read_canonical_integer(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty()) return std::nullopt;
  // Every character is checked before any arithmetic, so the early return on overflow below cannot
  // let trailing garbage through.
  for (char c : digits) {
    if (!is_ascii_digit(c)) return std::nullopt;
  }
  // Refuses "007" and "-0", which leaves one spelling for each number.
  if (digits.front() == '0' && (digits.size() > 1 || negative)) return std::nullopt;
  // Accumulate toward the sign so that the 64-bit minimum is exact.
  int64_t value = 0;
  for (char c : digits) {
    int digit = c - '0';
    if (negative) {
      // Tests before multiplying, because signed overflow is undefined. With value at
      // -922337203685477580, a digit of 8 gives exactly the minimum and passes, while 9 moves the
      // threshold to -922337203685477579 and is reported as overflow.
      if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) {
        return CanonicalInteger{std::numeric_limits<int64_t>::min(), true};
      }
      value = value * 10 - digit;
    } else {
      if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) {
        return CanonicalInteger{std::numeric_limits<int64_t>::max(), true};
      }
      value = value * 10 + digit;
    }
  }
  return CanonicalInteger{value, false};
}

// Text is trimmed first, so " 12 " reads as 12; a value that is neither an integer nor text gives
// null.
std::optional<CanonicalInteger> read_integer_value(const QueryValue& value) {
  if (const int64_t* number = std::get_if<int64_t>(&value)) return CanonicalInteger{*number, false};
  if (const std::string* text = text_of(value)) return read_canonical_integer(text::trim(*text));
  return std::nullopt;
}

ApiProblem field_problem(std::string_view field, std::string_view message) {
  return ApiProblem("invalid_" + std::string(field), std::string(message));
}

// Checks nothing itself: both characters must already be known to be ASCII digits inside the text.
int two_digits(std::string_view text, size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); }

// Null for an absent or empty value; else a real YYYY-MM-DD day or "invalid_date".
std::optional<std::chrono::year_month_day> optional_date(const QueryValue& value) {
  if (is_absent_or_empty(value)) return std::nullopt;
  const ApiProblem invalid("invalid_date", "Dates must use YYYY-MM-DD format.");
  const std::string* text = text_of(value);
  // The length test comes first, as the indexing after it relies on ten characters. Nothing is
  // trimmed, so a date with a space around it is refused.
  if (text == nullptr || text->size() != 10 || (*text)[4] != '-' || (*text)[7] != '-') throw invalid;
  for (size_t index : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!is_ascii_digit((*text)[index])) throw invalid;
  }
  const int year = two_digits(*text, 0) * 100 + two_digits(*text, 2);
  const std::chrono::year_month_day day{std::chrono::year{year},
                                        std::chrono::month{static_cast<unsigned>(two_digits(*text, 5))},
                                        std::chrono::day{static_cast<unsigned>(two_digits(*text, 8))}};
  // The calendar check catches days that have the right shape but do not exist, such as
  // 2023-02-29. Year 0 needs its own test because std::chrono accepts it.
  if (year < 1 || !day.ok()) throw invalid;
  return day;
}

}  // namespace

// Stores its arguments unchecked; the range and spelling rules are applied in from_query, so a
// direct caller must pass values that already keep them.
AnalysisScope::AnalysisScope(std::optional<int64_t> conversation_id,
                             std::optional<std::chrono::year_month_day> start_date,
                             std::optional<std::chrono::year_month_day> end_date,
                             std::optional<std::string> direction, std::optional<std::string> search,
                             std::string content_scope, int64_t limit)
    : conversation_id_(conversation_id),
      start_date_(start_date),
      end_date_(end_date),
      direction_(std::move(direction)),
      search_(std::move(search)),
      content_scope_(std::move(content_scope)),
      limit_(limit) {}

AnalysisScope AnalysisScope::over_conversations(std::vector<int64_t> conversation_ids) const {
  // Sorting lets unique see duplicates side by side and gives one form per set: {3, 1, 3} and {1,
  // 3} both become {1, 3}, so they hash alike although the hash depends on order.
  std::sort(conversation_ids.begin(), conversation_ids.end());
  conversation_ids.erase(std::unique(conversation_ids.begin(), conversation_ids.end()), conversation_ids.end());
  AnalysisScope scope = *this;
  scope.conversation_set_ = std::move(conversation_ids);
  return scope;
}

// Overflow is not an error here: the caller gets the clamped value and must check its range. An
// empty string is refused, unlike in optional_positive_int, where it means no value.
int64_t AnalysisScope::parse_integer(const QueryValue& value, std::string_view field, std::string_view message) {
  std::optional<CanonicalInteger> parsed = read_integer_value(value);
  if (!parsed) throw field_problem(field, message);
  return parsed->value;
}

std::optional<int64_t> AnalysisScope::optional_positive_int(const QueryValue& value, std::string_view field) {
  if (is_absent_or_empty(value)) return std::nullopt;
  const std::string message = std::string(field) + " must be a positive integer.";
  std::optional<CanonicalInteger> parsed = read_integer_value(value);
  // An id beyond 64 bits can name no row; refuse it here rather than fail in the store.
  if (!parsed || parsed->overflowed || parsed->value <= 0) throw field_problem(field, message);
  return parsed->value;
}

AnalysisScope AnalysisScope::from_query(const QueryMap& query) {
  const std::optional<int64_t> conversation_id =
      optional_positive_int(lookup(query, "conversation_id"), "conversation_id");
  const auto start_date = optional_date(lookup(query, "start_date"));
  const auto end_date = optional_date(lookup(query, "end_date"));
  // Equal dates pass and make a range of one day; with either end missing there is nothing to
  // compare.
  if (start_date && end_date && *start_date > *end_date) {
    throw ApiProblem("reversed_date_range", "The start date must be on or before the end date.");
  }

  std::optional<std::string> direction;
  const QueryValue& direction_value = lookup(query, "direction");
  if (!is_absent_or_empty(direction_value)) {
    const std::string* given = text_of(direction_value);
    // A value that is not text becomes an empty string, which matches no accepted word and so ends
    // in the same error as a misspelt one.
    std::string folded = given ? text::to_lower(text::trim(*given)) : std::string();
    // "all" leaves direction unset, so it yields the same scope as giving no direction.
    if (folded != "all") {
      if (folded != "sent" && folded != "received") {
        throw ApiProblem("invalid_direction", "Direction must be sent or received.");
      }
      direction = std::move(folded);
    }
  }

  std::optional<std::string> search;
  const QueryValue& search_value = lookup(query, "search");
  // Search never raises an error: a value that is not text, or is blank after trimming, simply
  // means no search.
  if (const std::string* given = text_of(search_value); given && !given->empty()) {
    std::string_view trimmed = text::trim(*given);
    if (!trimmed.empty()) search = std::string(trimmed);
  }

  std::string content_scope(CONTENT_SCOPE_ALL);
  // Only a missing value keeps the default; an empty string is checked like any other.
  if (const QueryValue& given_scope = lookup(query, "content_scope");
      !std::holds_alternative<std::monostate>(given_scope)) {
    const std::string* given = text_of(given_scope);
    std::string folded = given ? text::to_lower(text::trim(*given)) : std::string();
    if (folded != CONTENT_SCOPE_MESSAGES_ONLY && folded != CONTENT_SCOPE_ALL) {
      throw ApiProblem("invalid_content_scope", "Content scope must be messages-only or messages-and-attachments.");
    }
    content_scope = std::move(folded);
  }

  int64_t limit = DEFAULT_ANALYSIS_LIMIT;
  if (const QueryValue& given_limit = lookup(query, "limit"); !std::holds_alternative<std::monostate>(given_limit)) {
    limit = parse_integer(given_limit, "limit", "Limit must be a whole number.");
    // A clamped number is caught here as well: "-99999999999999999999" arrives as the 64-bit
    // minimum and fails the lower bound.
    if (limit < 1 || limit > MAX_ANALYSIS_LIMIT) {
      throw ApiProblem("invalid_limit",
                       "Limit must be between 1 and " + std::to_string(MAX_ANALYSIS_LIMIT) + ".");
    }
  }

  return AnalysisScope(conversation_id, start_date, end_date, std::move(direction), std::move(search),
                       std::move(content_scope), limit);
}

// Zero padding gives keys of equal width for years 0 to 9999, such as 2024-03-07, so comparing
// them as text also orders them by date.
std::string format_day_key(const std::chrono::year_month_day& day) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

}  // namespace threadmere

std::size_t std::hash<threadmere::AnalysisScope>::operator()(const threadmere::AnalysisScope& scope) const noexcept {
  std::size_t seed = 0;
  // Shifting the running seed into each step makes the order of fields count, so a day given only
  // as the start does not simply cancel out or match the same day given only as the end.
  auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  auto day_hash = [](const std::optional<std::chrono::year_month_day>& day) -> std::size_t {
    // The 1 added keeps a present value apart from an absent one: 1970-01-01 is day 0 and gives 1,
    // while no date gives 0.
    return day ? static_cast<std::size_t>(std::chrono::sys_days(*day).time_since_epoch().count()) + 1 : 0;
  };
  mix(scope.conversation_id() ? std::hash<int64_t>{}(*scope.conversation_id()) + 1 : 0);
  mix(day_hash(scope.start_date()));
  mix(day_hash(scope.end_date()));
  mix(scope.direction() ? std::hash<std::string>{}(*scope.direction()) + 1 : 0);
  mix(scope.search() ? std::hash<std::string>{}(*scope.search()) + 1 : 0);
  mix(std::hash<std::string>{}(scope.content_scope()));
  mix(std::hash<int64_t>{}(scope.limit()));
  for (const int64_t id : scope.conversation_set()) mix(std::hash<int64_t>{}(id));
  return seed;
}
