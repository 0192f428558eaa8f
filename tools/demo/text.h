// The words of one message. A body is a pure function of its text seed, its
// tone and its chat's language, so the writer can compose a message again
// wherever it is quoted (a reaction, an inline reply's range) instead of
// keeping every body in memory. Nothing here holds state between calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "demo/vocabulary.h"

namespace threadmere::demo {

// Stands in the text where an attachment sits, as Messages writes it.
inline constexpr std::string_view OBJECT_REPLACEMENT = "\uFFFC";

// An ordinary message body, in out (replacing what was there).
void compose_text(uint64_t text_seed, Tone tone, Language chat_language, std::string& out);

// A message from a short code: a sign-in code, a delivery notice and the like.
void compose_automated_text(uint64_t text_seed, std::string& out);

// Decimal digits of value, zero-padded to min_digits; no locale involved.
void append_number(std::string& out, uint64_t value, int min_digits = 1);

// Length in UTF-16 code units, the unit of Messages' text ranges.
int64_t utf16_length(std::string_view utf8);

std::string to_lower_ascii(std::string text);

}  // namespace threadmere::demo
