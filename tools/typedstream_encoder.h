// Writes message bodies in the archive format that Messages keeps in
// message.attributedBody (Apple's "typedstream"), for the demo archive and
// for tests. Output is deterministic for a given input. Nothing here keeps
// state between calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace threadmere::tools {

// An NSAttributedString (or NSMutableAttributedString) root holding utf8_text,
// with one attribute run over the whole text, as Messages writes it.
std::string encode_attributed_string(std::string_view utf8_text, bool mutable_root = false);

// A plain NSString root: a body the decoder must read as empty text.
std::string encode_plain_string_root(std::string_view utf8_text);

// One key or value of an attribute dictionary: an NSString, or an NSNumber
// of a given Objective-C type. A number is integral; a real type ('d', 'f')
// with an integral value is stored as an integer, as the archiver does.
struct ArchivedObject {
  enum class Kind : uint8_t { String, Number };
  Kind kind = Kind::String;
  std::string text;    // String
  char type = 'i';     // Number: 'i', 'q', 'd'...
  int64_t number = 0;  // Number
  // Written as a reference to the first equal object already in the archive,
  // as the archiver does when one object sits in two places.
  bool repeated = false;

  static ArchivedObject ns_string(std::string_view text) { return {Kind::String, std::string(text), 'i', 0, false}; }
  static ArchivedObject ns_number(char type, int64_t value) { return {Kind::Number, {}, type, value, false}; }
  ArchivedObject again() const {
    ArchivedObject copy = *this;
    copy.repeated = true;
    return copy;
  }
};

struct Attribute {
  ArchivedObject key;
  ArchivedObject value;
};

// A run of text sharing one attribute dictionary. Dictionaries are numbered
// from 1; a run whose number was used before reuses that dictionary and
// writes none (its attributes are ignored).
struct AttributeRun {
  int64_t dictionary = 1;
  uint64_t length = 0;  // in UTF-16 code units
  std::vector<Attribute> attributes;
};

struct AttributedBody {
  std::string text;
  bool mutable_root = false;
  std::vector<AttributeRun> runs;
};

// Any attributed body, runs as given (nothing checks that they span the
// text). Throws std::invalid_argument for a repeated object with no earlier
// equal one.
std::string encode_attributed_body(const AttributedBody& body);

// Length in UTF-16 code units, for run lengths; exact for UTF-8.
uint64_t utf16_length(std::string_view utf8_text);

// The key Messages gives every run: the number of the message part it is in.
inline constexpr std::string_view MESSAGE_PART_KEY = "__kIMMessagePartAttributeName";

}  // namespace threadmere::tools
