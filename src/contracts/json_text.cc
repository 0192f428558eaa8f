/*
 * Writes a JSON tree, or single strings and integers, as ASCII text appended to a string the
 * caller holds. write_value walks the tree by recursion and hands each leaf to write_string,
 * write_integer or format_real; the public functions are thin entries to the same helpers, so
 * streamed pieces and whole documents look alike. What cannot be written is refused with
 * JsonWriteError rather than replaced.
 */
#include "contracts/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "text/text_rules.h"

namespace threadmere {
namespace {

inline constexpr char HEX_DIGITS[] = "0123456789abcdef";

// Python's repr switches to exponent form outside 1e-4 <= |x| < 1e16.
inline constexpr int SMALLEST_POSITIONAL_EXPONENT = -4;
// 1e15 is therefore written "1000000000000000.0" and 1e16 is written "1e+16".
inline constexpr int LARGEST_POSITIONAL_EXPONENT = 15;

// Writes the low 16 bits only, so a code point above U+FFFF must be split into two units by the
// caller first.
void append_unicode_escape(std::string& out, uint32_t unit) {
  out += "\\u";
  out.push_back(HEX_DIGITS[(unit >> 12) & 0xF]);
  out.push_back(HEX_DIGITS[(unit >> 8) & 0xF]);
  out.push_back(HEX_DIGITS[(unit >> 4) & 0xF]);
  out.push_back(HEX_DIGITS[unit & 0xF]);
}

// Decodes the non-ASCII sequence at `pos` of text already known to be valid UTF-8.
uint32_t read_valid_non_ascii(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  const std::size_t continuations = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  // The mask drops the length bits of the lead byte. For E2 82 AC there are two continuations,
  // 0x3F >> 2 is 0x0F, the lead gives 0x2, and the two six-bit steps make 0x20AC.
  uint32_t code_point = lead & (0x3F >> continuations);
  for (std::size_t index = 1; index <= continuations; ++index) {
    code_point = (code_point << 6) | (static_cast<unsigned char>(text[pos + index]) & 0x3F);
  }
  pos += continuations + 1;
  return code_point;
}

// Printable ASCII other than the quote and the backslash is written as it stands.
constexpr bool is_plain(unsigned char byte) { return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\'; }

// The whole text is checked before the opening quote is added, so a refused string leaves out as
// it was. read_valid_non_ascii relies on this check, as it reads continuation bytes without
// testing the end of the text.
void write_string(std::string& out, std::string_view text) {
  // Guessing at the characters of a string that is not UTF-8 would change it.
  if (!text::is_valid_utf8(text)) throw JsonWriteError("string is not valid UTF-8");
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t plain_end = pos;
    while (plain_end < text.size() && is_plain(static_cast<unsigned char>(text[plain_end]))) ++plain_end;
    if (plain_end > pos) {
      out.append(text, pos, plain_end - pos);  // runs of plain text go in one piece
      pos = plain_end;
      // The text may end with a plain run; without this stop the next line would read past its
      // end.
      if (pos == text.size()) break;
    }
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x80) {
      const uint32_t code_point = read_valid_non_ascii(text, pos);
      if (code_point >= 0x10000) {
        const uint32_t offset = code_point - 0x10000;
        append_unicode_escape(out, 0xD800 + (offset >> 10));
        append_unicode_escape(out, 0xDC00 + (offset & 0x3FF));
      } else {
        append_unicode_escape(out, code_point);
      }
      continue;
    }
    ++pos;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20) {
          append_unicode_escape(out, byte);
        } else {
          out.push_back(static_cast<char>(byte));
        }
    }
  }
  out.push_back('"');
}

template <typename Integer>
void write_integer(std::string& out, Integer value) {
  // The longest 64-bit integer takes 20 characters, sign included, so the conversion cannot run
  // out of room and its error code is not looked at.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void write_value(std::string& out, const JsonValue& value) {
  using Type = JsonValue::value_t;
  switch (value.type()) {
    case Type::null:
      out += "null";
      return;
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Type::number_integer:
      write_integer(out, value.get<int64_t>());
      return;
    case Type::number_unsigned:
      write_integer(out, value.get<uint64_t>());
      return;
    case Type::number_float:
      out += format_real(value.get<double>());
      return;
    case Type::string:
      write_string(out, value.get_ref<const std::string&>());
      return;
    case Type::array: {
      out.push_back('[');
      bool first = true;
      for (const JsonValue& element : value) {
        if (!first) out += ", ";
        first = false;
        write_value(out, element);
      }
      out.push_back(']');
      return;
    }
    case Type::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, element] : value.items()) {
        if (!first) out += ", ";
        first = false;
        // Keys follow the same rules as string values, so a key that is not UTF-8 fails the whole
        // document.
        write_string(out, key);
        out += ": ";
        write_value(out, element);
      }
      out.push_back('}');
      return;
    }
    case Type::binary:
    case Type::discarded:
      break;
  }
  // Binary and discarded values leave the switch and end here; every other type has returned.
  throw JsonWriteError("value has no JSON text");
}

}  // namespace

std::string to_json_text(const JsonValue& value) {
  std::string out;
  write_value(out, value);
  return out;
}

// If a value deep in the tree is refused, out keeps the text already written before it, so the
// caller must drop the partial piece.
void append_json(std::string& out, const JsonValue& value) { write_value(out, value); }

void append_json_string(std::string& out, std::string_view utf8) { write_string(out, utf8); }

void append_json_integer(std::string& out, int64_t value) { write_integer(out, value); }

std::string format_real(double value) {
  if (!std::isfinite(value)) throw JsonWriteError("real number is not finite");

  // Scientific form gives the shortest round-trip digits and their exponent
  // in one call: "d[.ddd]e[+-]XX".
  char buffer[32];
  // The sign is taken off here and put back from signbit below, which also keeps the minus of
  // -0.0.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                    std::chars_format::scientific);
  if (result.ec != std::errc()) throw JsonWriteError("real number could not be written");
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t exponent_mark = scientific.find('e');
  const std::string_view mantissa = scientific.substr(0, exponent_mark);
  // The digits without their point, to be placed again by the exponent: 1234.5 arrives as
  // "1.2345e+03" and leaves "12345" with exponent 3.
  std::string digits;
  digits.reserve(mantissa.size());
  for (const char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  const std::string_view exponent_text = scientific.substr(exponent_mark + 1);
  // from_chars accepts a minus sign but not a plus, so the plus is stepped over.
  const char* exponent_begin = exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0);
  std::from_chars(exponent_begin, exponent_text.data() + exponent_text.size(), exponent);

  std::string out;
  if (std::signbit(value)) out.push_back('-');
  if (exponent < SMALLEST_POSITIONAL_EXPONENT || exponent > LARGEST_POSITIONAL_EXPONENT) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    const int magnitude = exponent < 0 ? -exponent : exponent;
    // The exponent has at least two digits: 1.5e-7 becomes "1.5e-07".
    if (magnitude < 10) out.push_back('0');
    write_integer(out, magnitude);
  } else if (exponent < 0) {
    out += "0.";
    // 0.00025 has the digits "25" and exponent -4, so three zeros go between the point and the
    // digits.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    // The number of digits before the point. 1500 has the digits "15" and exponent 3, so two zeros
    // fill it up to "1500.0"; 12.25 has "1225" and exponent 1, so the point goes after the second
    // digit.
    const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integer_digits) {
      out += digits;
      out.append(integer_digits - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, integer_digits);
      out.push_back('.');
      out.append(digits, integer_digits);
    }
  }
  return out;
}

}  // namespace threadmere
