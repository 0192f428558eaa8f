// The Unicode rules every module uses to trim, lower-case, fold and classify
// text. All functions take and return UTF-8; they are pure and thread-safe.
// Invalid UTF-8 is never passed through silently: decode_utf8 reports it, and
// the other functions treat an ill-formed sequence as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace threadmere::text {

// U+0009..U+000D, U+001C..U+001F, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// Unicode numeric type decimal or digit (superscripts, Arabic-Indic, ...).
bool is_digit(char32_t c);

// Letters of any script, characters with a numeric value, and "_".
bool is_word_character(char32_t c);

// Removes white space (is_white_space) from both ends.
std::string_view trim(std::string_view utf8);

// Full Unicode lower-case mapping, locale independent ("İ" -> "i̇").
std::string to_lower(std::string_view utf8);

// Full Unicode case folding with the default mappings ("Straße" -> "strasse").
std::string case_fold(std::string_view utf8);

// Appends case_fold(utf8) to out; ASCII text is lowered in place of a new string.
void append_case_fold(std::string& out, std::string_view utf8);

// Whether the case folding of utf8 contains folded, a text already folded:
// case_fold(utf8).find(folded) != npos, without a new string for ASCII text.
bool contains_folded(std::string_view utf8, std::string_view folded);

// Whether text ends with suffix once both are case-folded ("Report.CSV", ".csv").
bool ends_with_folded(std::string_view utf8, std::string_view suffix);

// Simple (one-to-one) case folding, code point by code point.
std::string simple_case_fold(std::string_view utf8);

bool is_valid_utf8(std::string_view bytes);

// Code points of well-formed UTF-8; ill-formed sequences become U+FFFD.
std::u32string decode_utf8(std::string_view utf8);
std::string encode_utf8(std::u32string_view code_points);
void append_utf8(std::string& out, char32_t c);

// Lengths and slices count code points.
std::size_t code_point_count(std::string_view utf8);
std::string_view first_code_points(std::string_view utf8, std::size_t count);

}  // namespace threadmere::text
