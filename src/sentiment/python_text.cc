/*
 * Converts text between UTF-8 and code points, and trims, lowers and tests the case of code points
 * in between. Lowering and the case test settle ASCII by plain comparisons and use ICU's Unicode
 * data for the rest. Both decoders share one loop: the returning form calls the one that fills a
 * caller's buffer. No state is kept between calls.
 */
#include "sentiment/python_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace threadmere {

bool is_python_whitespace(char32_t c) {
  if (c <= 0x20) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  // Everything from 0x21 to 0x84 leaves here, so ordinary ASCII text never reaches the switch.
  if (c < 0x85) return false;
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The result points into the caller's storage and must not outlive it. All-blank text moves begin
// up to end and gives an empty view.
std::u32string_view python_strip(std::u32string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_python_whitespace(text[begin])) ++begin;
  while (end > begin && is_python_whitespace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string python_lower(std::u32string_view text) {
  std::string lowered;
  bool ascii = true;
  for (char32_t c : text) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    lowered.reserve(text.size());
    for (char32_t c : text) {
      lowered.push_back(static_cast<char>(c >= U'A' && c <= U'Z' ? c + 32 : c));
    }
    return lowered;
  }
  // The whole token goes to ICU at once: the final-sigma rule looks at
  // neighbouring letters, and some code points lower to two.
  icu::UnicodeString utf16;
  for (char32_t c : text) utf16.append(static_cast<UChar32>(c));
  // The root locale keeps the machine's language out of the result; under Turkish rules "I" would
  // lower to a dotless letter.
  utf16.toLower(icu::Locale::getRoot());
  utf16.toUTF8String(lowered);
  return lowered;
}

bool python_isupper(std::u32string_view text) {
  bool has_upper = false;
  for (char32_t c : text) {
    if (c < 0x80) {
      // One lower-case letter settles the answer: "OKs" fails here, "OK!" passes, and "123" ends
      // false because has_upper is never set.
      if (c >= U'a' && c <= U'z') return false;
      if (c >= U'A' && c <= U'Z') has_upper = true;
      continue;
    }
    const auto code_point = static_cast<UChar32>(c);
    // Derived properties, so Other_Lowercase (ª, modifier letters) and
    // Other_Uppercase (Ⓐ, Roman numerals) count as Python counts them.
    if (u_hasBinaryProperty(code_point, UCHAR_LOWERCASE) ||
        u_charType(code_point) == U_TITLECASE_LETTER) {
      return false;
    }
    if (u_hasBinaryProperty(code_point, UCHAR_UPPERCASE)) has_upper = true;
  }
  return has_upper;
}

std::u32string decode_utf8_lossy(std::string_view utf8) {
  std::u32string decoded;
  decode_utf8_lossy(utf8, decoded);
  return decoded;
}

void decode_utf8_lossy(std::string_view utf8, std::u32string& out) {
  out.resize(utf8.size());  // never more code points than bytes
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int64_t>(utf8.size());
  int64_t offset = 0;
  size_t count = 0;
  while (offset < length) {
    if (bytes[offset] < 0x80) {
      out[count++] = bytes[offset++];
      continue;
    }
    UChar32 c;
    // Moves offset on by at least one byte even for ill-formed input, so the loop ends.
    U8_NEXT_OR_FFFD(bytes, offset, length, c);
    out[count++] = static_cast<char32_t>(c);
  }
  // Cuts the oversized buffer to what was written: "é!" is three bytes but two code points.
  out.resize(count);
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string utf8;
  utf8.reserve(code_points.size());
  for (char32_t c : code_points) {
    char bytes[U8_MAX_LENGTH];
    int32_t length = 0;
    UBool failed = false;
    U8_APPEND(bytes, length, U8_MAX_LENGTH, static_cast<UChar32>(c), failed);
    if (failed) continue;  // not a scalar value; decode_utf8_lossy never yields one
    utf8.append(bytes, static_cast<std::size_t>(length));
  }
  return utf8;
}

}  // namespace threadmere
