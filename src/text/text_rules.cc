#include "text/text_rules.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utypes.h>

namespace threadmere::text {
namespace {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

struct Decoded {
  char32_t code_point;
  std::size_t length;  // bytes consumed, at least 1
  bool well_formed = true;
};

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the sequence at `pos` (which must be inside `bytes`). An ill-formed
// sequence yields U+FFFD for its maximal subpart, the longest prefix of a
// well-formed sequence, or for the one byte that cannot start one; this is
// the replacement practice Unicode recommends and ICU and Python follow.
Decoded decode_at(std::string_view bytes, std::size_t pos) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  const unsigned char lead = data[pos];
  if (lead < 0x80) return {lead, 1};

  std::size_t needed;
  char32_t code_point;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    code_point = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) second_high = 0x9F;  // surrogates U+D800..U+DFFF
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) second_high = 0x8F;  // beyond U+10FFFF
  } else {
    return {REPLACEMENT_CHARACTER, 1, false};
  }

  std::size_t length = 1;
  for (std::size_t index = 0; index < needed; ++index) {
    if (pos + length >= size) return {REPLACEMENT_CHARACTER, length, false};
    const unsigned char byte = data[pos + length];
    const bool fits = index == 0 ? byte >= second_low && byte <= second_high
                                 : is_continuation(byte);
    if (!fits) return {REPLACEMENT_CHARACTER, length, false};
    code_point = (code_point << 6) | (byte & 0x3F);
    ++length;
  }
  return {code_point, length};
}

// The position of the first byte at or after `pos` that is not ASCII.
std::size_t skip_ascii(std::string_view bytes, std::size_t pos) {
  // Eight bytes at a time: most text is ASCII, and this runs on every stored text read.
  while (bytes.size() - pos >= 8) {
    uint64_t block;
    std::memcpy(&block, bytes.data() + pos, 8);
    if ((block & 0x8080808080808080ULL) != 0) break;
    pos += 8;
  }
  while (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) < 0x80) ++pos;
  return pos;
}

bool is_ascii_white_space(unsigned char byte) {
  return (byte >= 0x09 && byte <= 0x0D) || (byte >= 0x1C && byte <= 0x20);
}

// UTF-8 is self-synchronising, so white space at the end can be recognised
// from its bytes alone: a lead byte always starts a new sequence, whatever
// ill-formed bytes stand before it.
std::size_t trailing_white_space_length(std::string_view utf8) {
  const std::size_t size = utf8.size();
  if (size == 0) return 0;
  const auto last = static_cast<unsigned char>(utf8[size - 1]);
  if (last < 0x80) return is_ascii_white_space(last) ? 1 : 0;
  if (!is_continuation(last) || size < 2) return 0;
  const auto before = static_cast<unsigned char>(utf8[size - 2]);
  if (before == 0xC2) return (last == 0x85 || last == 0xA0) ? 2 : 0;
  if (!is_continuation(before) || size < 3) return 0;
  const auto lead = static_cast<unsigned char>(utf8[size - 3]);
  if (lead < 0xE1 || lead > 0xE3) return 0;
  const Decoded decoded = decode_at(utf8, size - 3);
  return decoded.well_formed && is_white_space(decoded.code_point) ? 3 : 0;
}

bool is_valid_from(std::string_view bytes, std::size_t pos) {
  while (true) {
    pos = skip_ascii(bytes, pos);
    if (pos == bytes.size()) return true;
    const Decoded decoded = decode_at(bytes, pos);
    if (!decoded.well_formed) return false;
    pos += decoded.length;
  }
}

// Rewrites ill-formed sequences as U+FFFD, so ICU only ever sees valid UTF-8.
std::string replace_ill_formed(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 8);
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const Decoded decoded = decode_at(utf8, pos);
    append_utf8(out, decoded.code_point);
    pos += decoded.length;
  }
  return out;
}

std::string ascii_lower(std::string_view ascii) {
  std::string out(ascii);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

// Runs an ICU UTF-8 case mapping over valid UTF-8; `map` is called with the
// input, a sink and the error code. ASCII input takes the plain A-Z path,
// which gives the same result for the lower-case and both folding mappings.
template <typename Mapping>
std::string map_case(std::string_view utf8, Mapping map) {
  const std::size_t first_non_ascii = skip_ascii(utf8, 0);
  if (first_non_ascii == utf8.size()) return ascii_lower(utf8);

  std::string sanitized;
  std::string_view input = utf8;
  if (!is_valid_from(utf8, first_non_ascii)) {
    sanitized = replace_ill_formed(utf8);
    input = sanitized;
  }
  if (input.size() > static_cast<std::size_t>(INT32_MAX)) {
    throw std::length_error("text too long for case mapping");
  }
  std::string out;
  out.reserve(input.size() + input.size() / 8 + 4);
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  map(icu::StringPiece(input.data(), static_cast<int32_t>(input.size())), sink, status);
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  return out;
}

}  // namespace

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x001C: case 0x001D: case 0x001E: case 0x001F: case 0x0020:
    case 0x0085: case 0x00A0: case 0x1680:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

bool is_digit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  if (c > 0x10FFFF) return false;
  const int32_t type = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
  return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

bool is_word_character(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_';
  }
  if (c > 0x10FFFF) return false;
  const auto code_point = static_cast<UChar32>(c);
  return u_isalpha(code_point) || u_getNumericValue(code_point) != U_NO_NUMERIC_VALUE;
}

std::string_view trim(std::string_view utf8) {
  std::size_t start = 0;
  while (start < utf8.size()) {
    const auto byte = static_cast<unsigned char>(utf8[start]);
    if (byte < 0x80) {
      if (!is_ascii_white_space(byte)) break;
      ++start;
      continue;
    }
    const Decoded decoded = decode_at(utf8, start);
    if (!is_white_space(decoded.code_point)) break;
    start += decoded.length;
  }
  utf8.remove_prefix(start);
  while (const std::size_t length = trailing_white_space_length(utf8)) {
    utf8.remove_suffix(length);
  }
  return utf8;
}

std::string to_lower(std::string_view utf8) {
  return map_case(utf8, [](icu::StringPiece input, icu::ByteSink& sink, UErrorCode& status) {
    // "" is the root locale; a null locale would pick up the process default.
    icu::CaseMap::utf8ToLower("", 0, input, sink, nullptr, status);
  });
}

std::string case_fold(std::string_view utf8) {
  return map_case(utf8, [](icu::StringPiece input, icu::ByteSink& sink, UErrorCode& status) {
    icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, input, sink, nullptr, status);
  });
}

void append_case_fold(std::string& out, std::string_view utf8) {
  if (skip_ascii(utf8, 0) != utf8.size()) {
    out += case_fold(utf8);
    return;
  }
  const size_t start = out.size();
  out += utf8;
  for (size_t at = start; at < out.size(); ++at) {
    if (out[at] >= 'A' && out[at] <= 'Z') out[at] = static_cast<char>(out[at] + ('a' - 'A'));
  }
}

bool contains_folded(std::string_view utf8, std::string_view folded) {
  if (skip_ascii(utf8, 0) != utf8.size()) return case_fold(utf8).find(folded) != std::string::npos;
  // The common case, once per message of a search: lower-case into a buffer that stays.
  thread_local std::string lowered;
  lowered.assign(utf8);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return std::string_view(lowered).find(folded) != std::string_view::npos;
}

bool ends_with_folded(std::string_view utf8, std::string_view suffix) {
  return case_fold(utf8).ends_with(case_fold(suffix));
}

std::string simple_case_fold(std::string_view utf8) {
  const std::size_t first_non_ascii = skip_ascii(utf8, 0);
  std::string out = ascii_lower(utf8.substr(0, first_non_ascii));
  if (first_non_ascii == utf8.size()) return out;
  out.reserve(utf8.size() + 4);
  std::size_t pos = first_non_ascii;
  while (pos < utf8.size()) {
    const Decoded decoded = decode_at(utf8, pos);
    append_utf8(out, static_cast<char32_t>(
                         u_foldCase(static_cast<UChar32>(decoded.code_point), U_FOLD_CASE_DEFAULT)));
    pos += decoded.length;
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) { return is_valid_from(bytes, 0); }

std::u32string decode_utf8(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const auto byte = static_cast<unsigned char>(utf8[pos]);
    if (byte < 0x80) {
      out.push_back(byte);
      ++pos;
      continue;
    }
    const Decoded decoded = decode_at(utf8, pos);
    out.push_back(decoded.code_point);
    pos += decoded.length;
  }
  return out;
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (const char32_t c : code_points) append_utf8(out, c);
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // A surrogate or a value beyond U+10FFFF has no UTF-8 form.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = REPLACEMENT_CHARACTER;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::size_t code_point_count(std::string_view utf8) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::size_t ascii_end = skip_ascii(utf8, pos);
    count += ascii_end - pos;
    pos = ascii_end;
    if (pos == utf8.size()) break;
    pos += decode_at(utf8, pos).length;
    ++count;
  }
  return count;
}

std::string_view first_code_points(std::string_view utf8, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < count && pos < utf8.size(); ++taken) {
    const auto byte = static_cast<unsigned char>(utf8[pos]);
    pos += byte < 0x80 ? 1 : decode_at(utf8, pos).length;
  }
  return utf8.substr(0, pos);
}

}  // namespace threadmere::text
