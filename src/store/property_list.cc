/*
 * Parses XML and binary property lists into one PropertyList tree and formats its dates.
 * parse_property_list() looks at the leading bytes and hands the input to BinaryReader or
 * XmlReader, whose document() checks the outer frame and then builds values recursively, depth
 * first. Both readers make their values through the PropertyList::of_ functions, so callers see no
 * difference between the formats. Bad input ends in a PropertyListError made by malformed(); no
 * partial tree is returned. Nesting depth is limited in both readers, and the binary one also
 * limits the number of values.
 */
#include "store/property_list.h"

#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

namespace threadmere {
namespace {

constexpr std::string_view BINARY_MAGIC = "bplist00";
// The 11323 days from 1970-01-01 to 2001-01-01, times 86400; subtracted when a date is read and
// added back when it is written.
constexpr int64_t COCOA_EPOCH_UNIX_SECONDS = 978307200;

PropertyListError malformed(const std::string& what) { return PropertyListError("property list: " + what); }

// Expects a code point up to 0x10FFFF that is not a surrogate; both readers rule out others before
// calling. U+00E9 takes the second branch: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits,
// 0x29, give 0xA9.
void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// XML white space.
bool is_blank(char character) {
  return character == ' ' || character == '\t' || character == '\n' || character == '\r';
}

bool is_valid_utf8(std::string_view text) {
  size_t index = 0;
  while (index < text.size()) {
    const auto lead = static_cast<unsigned char>(text[index]);
    size_t length = 0;
    char32_t code_point = 0;
    if (lead < 0x80) {
      ++index;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code_point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code_point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code_point = lead & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid, and the loop below may then read its
    // bytes without further checks.
    if (index + length > text.size()) return false;
    for (size_t offset = 1; offset < length; ++offset) {
      const auto next = static_cast<unsigned char>(text[index + offset]);
      if ((next & 0xC0) != 0x80) return false;
      code_point = (code_point << 6) | (next & 0x3F);
    }
    // The smallest value for each length rejects overlong forms: the bytes C0 80 decode to 0,
    // which is below 0x80. Surrogates and values past 0x10FFFF are refused here too.
    const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code_point < smallest || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      return false;
    }
    index += length;
  }
  return true;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::optional<double> seconds_since_2001(int year, unsigned month, unsigned day, int hour, int minute, int second) {
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
  // ok() refuses dates such as 30 February. Second 60 is let through and runs on into the next
  // minute, so 23:59:60 equals 00:00:00 of the following day. Negative times are not tested,
  // because xml_date() accepts no signs.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  return static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second - COCOA_EPOCH_UNIX_SECONDS);
}

// ---- XML ------------------------------------------------------------------

int64_t decimal_integer(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  // The sign is taken off by hand because from_chars accepts no plus sign, and no minus sign for
  // an unsigned type. A second sign, as in "+-5", therefore fails as a bad integer.
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) throw malformed("bad integer");
  constexpr uint64_t LIMIT = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (magnitude > LIMIT + 1) throw malformed("integer out of range");
    // The magnitude 9223372036854775808 is valid only with a minus sign and does not fit int64_t,
    // so it cannot be cast and then negated like the others.
    return magnitude == LIMIT + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > LIMIT) throw malformed("integer out of range");
  return static_cast<int64_t>(magnitude);
}

std::string base64_decode(std::string_view text) {
  std::string bytes;
  uint32_t buffer = 0;
  int bits = 0;
  bool padding = false;
  for (const char character : text) {
    if (is_blank(character)) continue;
    if (character == '=') {
      // Once padding has begun, only blanks and further "=" may follow; another base64 character
      // is an error.
      padding = true;
      continue;
    }
    int value = -1;
    if (character >= 'A' && character <= 'Z') value = character - 'A';
    if (character >= 'a' && character <= 'z') value = character - 'a' + 26;
    if (character >= '0' && character <= '9') value = character - '0' + 52;
    if (character == '+') value = 62;
    if (character == '/') value = 63;
    if (value < 0 || padding) throw malformed("bad base64 data");
    // Six bits enter per character and a byte leaves as soon as eight are waiting. For "TW" the
    // values 19 and 22 make 1238 in 12 bits; shifting right by 4 gives 77, which is "M", and 4
    // bits stay for the next character. Bits still waiting at the end are dropped. Older bits
    // simply shift out of the unsigned buffer.
    buffer = (buffer << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return bytes;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// "YYYY-MM-DDTHH:MM:SSZ", the only form property lists write.
double xml_date(std::string_view text) {
  text = trimmed(text);
  // Reads a fixed field without checking bounds, so it may be called only after the size test
  // below. The sign test is needed because from_chars would read "-5" as a number.
  auto number = [&](size_t at, size_t length) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + length, value);
    if (error != std::errc() || end != text.data() + at + length || text[at] == '-' || text[at] == '+') {
      throw malformed("bad date");
    }
    return value;
  };
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    throw malformed("bad date");
  }
  const std::optional<double> seconds =
      seconds_since_2001(number(0, 4), static_cast<unsigned>(number(5, 2)), static_cast<unsigned>(number(8, 2)),
                         number(11, 2), number(14, 2), number(17, 2));
  if (!seconds) throw malformed("bad date");
  return *seconds;
}

class XmlReader {
 public:
  // The reader keeps only a view, and tag names are views into the same text, so the text must
  // outlive the reader. position_ is the one cursor shared by the methods, so they have to be
  // called in document order.
  explicit XmlReader(std::string_view text) : text_(text) {}

  PropertyList document() {
    if (text_.starts_with("\xEF\xBB\xBF")) position_ = 3;
    skip_markup();
    Tag root = tag();
    if (root.name != "plist" || root.closing) throw malformed("no plist element");
    if (root.empty) throw malformed("empty plist");
    skip_markup();
    PropertyList value = this->value(tag(), 1);
    skip_markup();
    // A plist holds exactly one value: a second one would stand here, where only the closing tag
    // is accepted.
    expect_close("plist");
    skip_markup();
    if (position_ != text_.size()) throw malformed("text after the plist element");
    return value;
  }

 private:
  struct Tag {
    std::string_view name;
    bool closing = false;
    bool empty = false;  // <name/>
  };

  // position_ may equal the size of the text but not exceed it, or substr would throw; at the end
  // the view is empty and nothing matches.
  bool at(std::string_view literal) const { return text_.substr(position_).starts_with(literal); }

  void skip_past(std::string_view end) {
    const size_t found = text_.find(end, position_);
    if (found == std::string_view::npos) throw malformed("unterminated markup");
    position_ = found + end.size();
  }

  // White space, comments, processing instructions and the document type.
  void skip_markup() {
    // Blanks, comments and the other markup may alternate, so the loop goes on until a pass finds
    // something else.
    for (;;) {
      while (position_ < text_.size() && is_blank(text_[position_])) ++position_;
      if (at("<?")) {
        skip_past("?>");
      } else if (at("<!--")) {
        skip_past("-->");
      } else if (at("<!DOCTYPE")) {
        skip_past(">");
      } else {
        return;
      }
    }
  }

  Tag tag() {
    if (!at("<")) throw malformed("element expected");
    ++position_;
    Tag found;
    if (at("/")) {
      found.closing = true;
      ++position_;
    }
    const size_t start = position_;
    // The name also stops at a slash, so "<true/>" yields "true" and the slash is left for the
    // loop below to recognise as the mark of an empty element.
    while (position_ < text_.size() && text_[position_] != '>' && text_[position_] != '/' &&
           !is_blank(text_[position_])) {
      ++position_;
    }
    found.name = text_.substr(start, position_ - start);
    // Attributes (plist version="1.0") are skipped, quoted values included.
    char quote = 0;
    while (position_ < text_.size()) {
      const char character = text_[position_];
      // Inside quotes only the matching quote counts, so a ">" in an attribute value does not end
      // the tag.
      if (quote != 0) {
        if (character == quote) quote = 0;
      } else if (character == '"' || character == '\'') {
        quote = character;
      } else if (character == '>') {
        // The bracket is left in place and skipped after the loop, so that running out of text can
        // be told apart from a finished tag.
        break;
      } else if (character == '/' && position_ + 1 < text_.size() && text_[position_ + 1] == '>') {
        found.empty = true;
      }
      ++position_;
    }
    if (position_ >= text_.size()) throw malformed("unterminated element");
    ++position_;
    if (found.name.empty()) throw malformed("element without a name");
    return found;
  }

  void expect_close(std::string_view name) {
    const Tag closing = tag();
    if (!closing.closing || closing.name != name) throw malformed("mismatched element");
  }

  // Character data up to the next element: entities decoded, CDATA kept as
  // it stands, comments dropped.
  std::string text() {
    std::string out;
    while (position_ < text_.size()) {
      if (at("<![CDATA[")) {
        // The opening mark is 9 characters long and skip_past() stops after the 3 of the closing
        // one, so "<![CDATA[a<b]]>" contributes "a<b".
        const size_t start = position_ + 9;
        skip_past("]]>");
        out.append(text_.substr(start, position_ - 3 - start));
      } else if (at("<!--")) {
        skip_past("-->");
      } else if (at("<")) {
        break;
      } else if (text_[position_] == '&') {
        const size_t end = text_.find(';', position_);
        // The cap keeps a stray ampersand from pairing with a distant semicolon. The longest
        // reference written without leading zeros, "&#x10FFFF;", has its semicolon 9 characters
        // after the ampersand and fits.
        if (end == std::string_view::npos || end - position_ > 12) throw malformed("bad entity");
        const std::string_view entity = text_.substr(position_ + 1, end - position_ - 1);
        position_ = end + 1;
        if (entity == "lt") {
          out.push_back('<');
        } else if (entity == "gt") {
          out.push_back('>');
        } else if (entity == "amp") {
          out.push_back('&');
        } else if (entity == "quot") {
          out.push_back('"');
        } else if (entity == "apos") {
          out.push_back('\'');
        } else if (entity.size() > 1 && entity.front() == '#') {
          const bool hex = entity[1] == 'x' || entity[1] == 'X';
          // "&#xE9;" leaves "E9" in base 16 and "&#233;" leaves "233" in base 10; both give
          // U+00E9. Zero, surrogates and values past 0x10FFFF are refused before append_utf8()
          // sees them.
          const std::string_view digits = entity.substr(hex ? 2 : 1);
          uint32_t code_point = 0;
          const auto [digits_end, error] =
              std::from_chars(digits.data(), digits.data() + digits.size(), code_point, hex ? 16 : 10);
          if (digits.empty() || error != std::errc() || digits_end != digits.data() + digits.size() ||
              code_point == 0 || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
            throw malformed("bad character reference");
          }
          append_utf8(out, code_point);
        } else {
          throw malformed("unknown entity");
        }
      } else {
        // Bytes pass through unchecked here; value() validates the UTF-8 of strings and keys once
        // the whole text is assembled.
        out.push_back(text_[position_++]);
      }
    }
    return out;
  }

  // The text content of a simple element whose opening tag was just read.
  std::string simple_content(const Tag& opened) {
    // "<string/>" has no closing tag to wait for, and its content is empty.
    if (opened.empty) return {};
    std::string content = text();
    expect_close(opened.name);
    return content;
  }

  PropertyList value(const Tag& opened, size_t depth) {
    if (opened.closing) throw malformed("unexpected closing element");
    // Arrays and dictionaries pass depth + 1 for their members, so this test bounds the recursion
    // whatever the input.
    if (depth > MAX_PROPERTY_LIST_DEPTH) throw malformed("nested too deeply");
    const std::string_view name = opened.name;
    if (name == "string") {
      std::string content = simple_content(opened);
      if (!is_valid_utf8(content)) throw malformed("string is not UTF-8");
      return PropertyList::of_string(std::move(content));
    }
    // trimmed() returns a view into the temporary string, which lives until the end of the full
    // expression, so decimal_integer() must be called within it.
    if (name == "integer") return PropertyList::of_integer(decimal_integer(trimmed(simple_content(opened))));
    if (name == "real") {
      // The trimmed view is copied into a string of its own, because the temporary it points into
      // is gone after this statement.
      const std::string content(trimmed(simple_content(opened)));
      double number = 0;
      const auto [end, error] = std::from_chars(content.data(), content.data() + content.size(), number);
      if (content.empty() || error != std::errc() || end != content.data() + content.size()) {
        throw malformed("bad real");
      }
      return PropertyList::of_real(number);
    }
    if (name == "true" || name == "false") {
      if (!trimmed(simple_content(opened)).empty()) throw malformed("boolean with content");
      return PropertyList::of_boolean(name == "true");
    }
    if (name == "date") return PropertyList::of_date(xml_date(simple_content(opened)));
    if (name == "data") return PropertyList::of_data(base64_decode(simple_content(opened)));
    if (name == "array") {
      std::vector<PropertyList> items;
      if (opened.empty) return PropertyList::of_array(std::move(items));
      for (;;) {
        skip_markup();
        const Tag next = tag();
        // Only the array's own closing tag ends the loop; a different closing tag goes on to
        // value(), which throws.
        if (next.closing && next.name == "array") break;
        items.push_back(value(next, depth + 1));
      }
      return PropertyList::of_array(std::move(items));
    }
    if (name == "dict") {
      std::vector<std::pair<std::string, PropertyList>> entries;
      if (opened.empty) return PropertyList::of_dictionary(std::move(entries));
      for (;;) {
        skip_markup();
        const Tag key = tag();
        if (key.closing && key.name == "dict") break;
        if (key.closing || key.name != "key") throw malformed("dictionary entry without a key");
        std::string key_text = simple_content(key);
        if (!is_valid_utf8(key_text)) throw malformed("key is not UTF-8");
        skip_markup();
        PropertyList entry = value(tag(), depth + 1);
        // Entries keep the order of the document, and a repeated key is stored again; find() then
        // returns the first.
        entries.emplace_back(std::move(key_text), std::move(entry));
      }
      return PropertyList::of_dictionary(std::move(entries));
    }
    throw malformed("unknown element");
  }

  std::string_view text_;
  size_t position_ = 0;
};

// ---- Binary -----------------------------------------------------------------

class BinaryReader {
 public:
  explicit BinaryReader(std::string_view bytes) : bytes_(bytes) {}

  PropertyList document() {
    constexpr size_t TRAILER = 32;
    // The shortest accepted list has the 8 byte header, one byte of content and the trailer: 41
    // bytes.
    if (bytes_.size() < BINARY_MAGIC.size() + 1 + TRAILER) throw malformed("binary list too short");
    const size_t trailer = bytes_.size() - TRAILER;
    offset_size_ = byte(trailer + 6);
    reference_size_ = byte(trailer + 7);
    const uint64_t object_count = unsigned_at(trailer + 8, 8);
    const uint64_t top_object = unsigned_at(trailer + 16, 8);
    const uint64_t table = unsigned_at(trailer + 24, 8);
    if (offset_size_ < 1 || offset_size_ > 8 || reference_size_ < 1 || reference_size_ > 8) {
      throw malformed("bad integer sizes");
    }
    // The division avoids an overflow that multiplying an untrusted count could cause. With the
    // table at 100, the trailer at 130 and 2 byte offsets, at most 15 objects are accepted. Since
    // table is at most trailer, the cast to size_t below loses nothing.
    if (object_count == 0 || top_object >= object_count || table < BINARY_MAGIC.size() || table > trailer ||
        object_count > (trailer - table) / offset_size_) {
      throw malformed("bad offset table");
    }
    // object() relies on both fields through offset_of() and check_span(), so they are set before
    // the first object is read.
    object_count_ = object_count;
    table_ = static_cast<size_t>(table);
    return object(top_object, 1);
  }

 private:
  unsigned byte(size_t at) const {
    if (at >= bytes_.size()) throw malformed("read past the end");
    return static_cast<unsigned char>(bytes_[at]);
  }

  uint64_t unsigned_at(size_t at, size_t width) const {
    // Subtracting from the size, after at has been checked against it, cannot wrap around as at +
    // width could.
    if (width > 8 || at > bytes_.size() || width > bytes_.size() - at) throw malformed("read past the end");
    uint64_t value = 0;
    // The most significant byte comes first: 01 02 gives 258.
    for (size_t index = 0; index < width; ++index) value = (value << 8) | byte(at + index);
    return value;
  }

  // Objects lie between the header and the offset table.
  void check_span(size_t at, uint64_t count, uint64_t width) const {
    // Dividing the room left keeps a huge count from overflowing. With at 10, table_ 30 and width
    // 2, up to 10 items pass. Callers run this before reserving or copying, so a false count fails
    // before memory is taken for it.
    if (at > table_ || (width != 0 && count > (table_ - at) / width)) throw malformed("object runs past its end");
  }

  size_t offset_of(uint64_t index) const {
    if (index >= object_count_) throw malformed("reference out of range");
    const uint64_t offset = unsigned_at(table_ + static_cast<size_t>(index) * offset_size_, offset_size_);
    // An offset has to point between the header and the offset table, so the header, the table and
    // the trailer cannot be read as objects.
    if (offset < BINARY_MAGIC.size() || offset >= table_) throw malformed("object offset out of range");
    return static_cast<size_t>(offset);
  }

  // The count in a marker's low bits, or in the integer that follows it.
  std::pair<uint64_t, size_t> count_at(size_t marker_at) const {
    const unsigned info = byte(marker_at) & 0x0F;
    // The value 15 is an escape: the bytes 5F 10 14 have a one byte integer after the marker, so
    // the count is 20 and the content starts 3 bytes after the marker.
    if (info != 0x0F) return {info, marker_at + 1};
    const unsigned size_marker = byte(marker_at + 1);
    if ((size_marker & 0xF0) != 0x10 || (size_marker & 0x0F) > 3) throw malformed("bad count");
    const size_t width = size_t{1} << (size_marker & 0x0F);
    const uint64_t count = unsigned_at(marker_at + 2, width);
    return {count, marker_at + 2 + width};
  }

  double real_at(size_t at, size_t width) const {
    // Any width other than 4 is read as 8, so callers must allow only these two. The bytes are
    // first assembled into an integer, which makes the result independent of the host's byte
    // order.
    if (width == 4) return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(unsigned_at(at, 4))));
    return std::bit_cast<double>(unsigned_at(at, 8));
  }

  PropertyList object(uint64_t index, size_t depth) {
    // Objects refer to each other by index, so an array can contain itself; the depth limit is
    // what ends such a circle.
    if (depth > MAX_PROPERTY_LIST_DEPTH) throw malformed("nested too deeply, or references run in a circle");
    // Counts visits, not distinct objects, since a shared object is decoded again for each
    // reference. Arrays that each name the next one twice would double at every level, reaching
    // 1024 values after ten, while staying far within the depth limit.
    if (++values_read_ > MAX_PROPERTY_LIST_VALUES) throw malformed("too many values");
    const size_t at = offset_of(index);
    const unsigned marker = byte(at);
    const unsigned type = marker >> 4;
    const unsigned info = marker & 0x0F;
    switch (type) {
      case 0x0:
        if (marker == 0x08 || marker == 0x09) return PropertyList::of_boolean(marker == 0x09);
        // A null marker is read as empty data rather than refused.
        if (marker == 0x00) return PropertyList::of_data({});
        throw malformed("unknown simple value");
      case 0x1: {
        if (info > 4) throw malformed("bad integer width");
        if (info == 4) {  // 128 bits: only values that fit 64 bits are kept
          check_span(at + 1, 16, 1);
          const uint64_t high = unsigned_at(at + 1, 8);
          const uint64_t low = unsigned_at(at + 9, 8);
          // The upper half must merely extend the sign of the lower: all zeros with a low half up
          // to the int64_t maximum, or all ones with a low half above it. For -1 both halves are
          // all ones.
          const bool fits = (high == 0 && low <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) ||
                            (high == UINT64_MAX && low > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
          if (!fits) throw malformed("integer out of range");
          return PropertyList::of_integer(static_cast<int64_t>(low));
        }
        const size_t width = size_t{1} << info;
        check_span(at + 1, width, 1);
        const uint64_t raw = unsigned_at(at + 1, width);
        // Widths below eight bytes are unsigned; eight bytes are two's complement.
        return PropertyList::of_integer(static_cast<int64_t>(raw));
      }
      case 0x2: {
        if (info != 2 && info != 3) throw malformed("bad real width");
        const size_t width = size_t{1} << info;
        check_span(at + 1, width, 1);
        return PropertyList::of_real(real_at(at + 1, width));
      }
      case 0x3:
        if (marker != 0x33) throw malformed("bad date");
        check_span(at + 1, 8, 1);
        return PropertyList::of_date(real_at(at + 1, 8));
      case 0x4: {
        const auto [count, start] = count_at(at);
        check_span(start, count, 1);
        // check_span() has bounded count by the size of the input, so the narrowing cast is exact.
        return PropertyList::of_data(std::string(bytes_.substr(start, static_cast<size_t>(count))));
      }
      case 0x5: {
        const auto [count, start] = count_at(at);
        check_span(start, count, 1);
        std::string text;
        for (const char character : bytes_.substr(start, static_cast<size_t>(count))) {
          const auto code = static_cast<unsigned char>(character);
          if (code < 0x80) {
            text.push_back(character);
          } else {
            // This string type is meant for ASCII; replacing each byte from 0x80 up keeps the
            // result valid UTF-8.
            append_utf8(text, REPLACEMENT_CHARACTER);
          }
        }
        return PropertyList::of_string(std::move(text));
      }
      case 0x6: {
        const auto [count, start] = count_at(at);
        // The count is in 16 bit units, so each takes two bytes.
        check_span(start, count, 2);
        std::string text;
        for (uint64_t unit = 0; unit < count; ++unit) {
          auto code_point = static_cast<char32_t>(unsigned_at(start + 2 * unit, 2));
          if (code_point >= 0xD800 && code_point <= 0xDBFF && unit + 1 < count) {
            const auto low = static_cast<char32_t>(unsigned_at(start + 2 * (unit + 1), 2));
            if (low >= 0xDC00 && low <= 0xDFFF) {
              // A high and a low half join into one character: D83D DE00 gives 0x10000 + 0xF400 +
              // 0x200, which is U+1F600. The extra step of unit keeps the low half from being read
              // again.
              code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
              ++unit;
            }
          }
          // A half without its partner cannot be written as UTF-8, so it is replaced.
          if (code_point >= 0xD800 && code_point <= 0xDFFF) code_point = REPLACEMENT_CHARACTER;
          append_utf8(text, code_point);
        }
        return PropertyList::of_string(std::move(text));
      }
      case 0x8: {
        // The low bits hold the width less one, so marker 0x81 is followed by two bytes. Widths
        // above 8 are refused by unsigned_at().
        const size_t width = info + 1;
        check_span(at + 1, width, 1);
        return PropertyList::of_integer(static_cast<int64_t>(unsigned_at(at + 1, width)));
      }
      case 0xA:
      case 0xC: {
        // Both type codes hold a plain run of references and become an array.
        const auto [count, start] = count_at(at);
        check_span(start, count, reference_size_);
        std::vector<PropertyList> items;
        items.reserve(static_cast<size_t>(count));
        for (uint64_t item = 0; item < count; ++item) {
          items.push_back(object(unsigned_at(start + item * reference_size_, reference_size_), depth + 1));
        }
        return PropertyList::of_array(std::move(items));
      }
      case 0xD: {
        const auto [count, start] = count_at(at);
        // Guards the doubling in the next line, which would otherwise wrap around and let a huge
        // count pass the span check.
        if (count > std::numeric_limits<uint64_t>::max() / 2) throw malformed("bad count");
        check_span(start, count * 2, reference_size_);
        std::vector<std::pair<std::string, PropertyList>> entries;
        entries.reserve(static_cast<size_t>(count));
        for (uint64_t entry = 0; entry < count; ++entry) {
          // All key references come first, then all value references. With 3 entries and 1 byte
          // references, entry 1 has its key at start + 1 and its value at start + 4.
          PropertyList key = object(unsigned_at(start + entry * reference_size_, reference_size_), depth + 1);
          if (key.kind() != PropertyList::Kind::string) throw malformed("dictionary key is not a string");
          PropertyList value =
              object(unsigned_at(start + (count + entry) * reference_size_, reference_size_), depth + 1);
          entries.emplace_back(std::string(*key.string()), std::move(value));
        }
        return PropertyList::of_dictionary(std::move(entries));
      }
      default:
        throw malformed("unknown object type");
    }
  }

  std::string_view bytes_;
  size_t offset_size_ = 0, reference_size_ = 0;
  uint64_t object_count_ = 0;
  size_t table_ = 0;
  size_t values_read_ = 0;
};

}  // namespace

PropertyList PropertyList::of_integer(int64_t value) {
  PropertyList list(Kind::integer);
  list.integer_ = value;
  return list;
}

PropertyList PropertyList::of_real(double value) {
  PropertyList list(Kind::real);
  list.real_ = value;
  return list;
}

PropertyList PropertyList::of_date(double seconds_since_2001) {
  PropertyList list(Kind::date);
  // Dates share real_ with real numbers; kind_ alone tells them apart, so real() returns nothing
  // for a date and date() nothing for a real.
  list.real_ = seconds_since_2001;
  return list;
}

PropertyList PropertyList::of_boolean(bool value) {
  PropertyList list(Kind::boolean);
  list.boolean_ = value;
  return list;
}

PropertyList PropertyList::of_array(std::vector<PropertyList> items) {
  PropertyList list(Kind::array);
  list.items_ = std::move(items);
  return list;
}

PropertyList PropertyList::of_dictionary(std::vector<std::pair<std::string, PropertyList>> entries) {
  PropertyList list(Kind::dictionary);
  list.entries_ = std::move(entries);
  return list;
}

// The accessors answer only for their own kind and convert nothing. The view points into text_,
// which data() also uses, so it is valid only as long as this object lives unchanged.
std::optional<std::string_view> PropertyList::string() const {
  return kind_ == Kind::string ? std::optional<std::string_view>(text_) : std::nullopt;
}
std::optional<int64_t> PropertyList::integer() const {
  return kind_ == Kind::integer ? std::optional<int64_t>(integer_) : std::nullopt;
}
std::optional<double> PropertyList::real() const {
  return kind_ == Kind::real ? std::optional<double>(real_) : std::nullopt;
}
std::optional<bool> PropertyList::boolean() const {
  return kind_ == Kind::boolean ? std::optional<bool>(boolean_) : std::nullopt;
}
std::optional<double> PropertyList::date() const {
  return kind_ == Kind::date ? std::optional<double>(real_) : std::nullopt;
}
std::optional<std::string_view> PropertyList::data() const {
  return kind_ == Kind::data ? std::optional<std::string_view>(text_) : std::nullopt;
}
// The pointer refers to a member of this object and must not outlive it; null means another kind,
// while an empty array gives a pointer to an empty vector.
const std::vector<PropertyList>* PropertyList::array() const { return kind_ == Kind::array ? &items_ : nullptr; }
const std::vector<std::pair<std::string, PropertyList>>* PropertyList::dictionary() const {
  return kind_ == Kind::dictionary ? &entries_ : nullptr;
}

const PropertyList* PropertyList::find(std::string_view key) const {
  if (kind_ != Kind::dictionary) return nullptr;
  // A linear search in stored order, so the first of several equal keys wins: with a = 1 and then
  // a = 2, looking up a gives 1.
  for (const auto& [name, value] : entries_) {
    if (name == key) return &value;
  }
  return nullptr;
}

PropertyList parse_property_list(std::string_view bytes) {
  if (bytes.starts_with(BINARY_MAGIC)) return BinaryReader(bytes).document();
  // Tested after the supported header, so that another binary version gets its own message instead
  // of failing as broken XML.
  if (bytes.starts_with("bplist")) throw malformed("unsupported binary version");
  return XmlReader(bytes).document();
}

std::optional<std::string> property_list_date_text(double seconds_since_2001) {
  // Years 1 to 9999, in seconds from the Unix epoch.
  constexpr double FIRST = -62135596800.0;
  constexpr double LAST = 253402300799.0;
  // NaN has to be refused here: both range comparisons below would be false for it, and casting it
  // to an integer is undefined.
  if (!std::isfinite(seconds_since_2001)) return std::nullopt;
  // Rounds down and not toward zero, so -0.5 becomes 2000-12-31T23:59:59Z and not the first second
  // of 2001.
  const double unix_seconds = std::floor(seconds_since_2001) + static_cast<double>(COCOA_EPOCH_UNIX_SECONDS);
  if (unix_seconds < FIRST || unix_seconds > LAST) return std::nullopt;
  const auto seconds = static_cast<int64_t>(unix_seconds);
  const std::chrono::sys_seconds moment{std::chrono::seconds(seconds)};
  // Flooring keeps the time of day from being negative before 1970: one second before the epoch is
  // 23:59:59 of the previous day.
  const auto day = std::chrono::floor<std::chrono::days>(moment);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss time(moment - day);
  char text[64];
  // The range check above holds the year to four digits, so the text is always 20 characters and
  // fits the buffer.
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02lldZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  return std::string(text);
}

}  // namespace threadmere
