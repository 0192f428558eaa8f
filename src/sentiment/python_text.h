// The Python string behaviours VADER's published scores depend on: what
// str.split() and str.strip() treat as white space, str.lower() and
// str.isupper(), all over Unicode code points. Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace threadmere {

// Python's str.isspace() set; U+200B, U+FEFF and U+180E are not in it.
bool is_python_whitespace(char32_t c);

// Python's str.strip() without arguments.
std::u32string_view python_strip(std::u32string_view text);

// Python's str.lower() (full, locale-independent mapping), as UTF-8.
std::string python_lower(std::u32string_view text);

// Python's str.isupper(): at least one upper-case character and none that is
// lower-case or title-case; digits, punctuation and uncased letters are neutral.
bool python_isupper(std::u32string_view text);

// Code points of the UTF-8 text; each ill-formed sequence becomes U+FFFD.
std::u32string decode_utf8_lossy(std::string_view utf8);
// The same into out, reusing its storage.
void decode_utf8_lossy(std::string_view utf8, std::u32string& out);

std::string encode_utf8(std::u32string_view code_points);

}  // namespace threadmere
