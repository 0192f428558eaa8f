#include "typedstream_encoder.h"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

namespace threadmere::tools {
namespace {

// Streamer version 4, the little-endian signature, system version 1000.
constexpr std::string_view HEADER = "\x04\x0Bstreamtyped\x81\xE8\x03";

constexpr char TAG_INTEGER_2 = '\x81';
constexpr char TAG_INTEGER_4 = '\x82';
constexpr char TAG_NEW = '\x84';
constexpr char TAG_NIL = '\x85';
constexpr char TAG_END = '\x86';
// The reference value of table index 0.
constexpr int64_t FIRST_REFERENCE = -110;

constexpr std::string_view MESSAGE_PART_KEY = "__kIMMessagePartAttributeName";

struct ClassDescription {
  std::string_view name;
  int64_t version;
};

// Writes the format's vocabulary and keeps its two numbering tables, so a
// name or class written a second time becomes a reference, as NSArchiver does.
class ArchiveWriter {
 public:
  explicit ArchiveWriter(size_t payload_size) {
    out_.reserve(HEADER.size() + payload_size + 320);
    out_.append(HEADER);
  }

  // Values from -110 to 127 take one byte; wider ones a tag and 2 or 4 bytes.
  void integer(int64_t value) {
    if (value >= FIRST_REFERENCE && value <= 127) {
      out_.push_back(static_cast<char>(value));
    } else if (value >= std::numeric_limits<int16_t>::min() &&
               value <= std::numeric_limits<int16_t>::max()) {
      out_.push_back(TAG_INTEGER_2);
      little_endian(static_cast<uint64_t>(value), 2);
    } else {
      out_.push_back(TAG_INTEGER_4);
      little_endian(static_cast<uint64_t>(value), 4);
    }
  }

  // Readers take lengths as unsigned; 32-bit values past INT32_MAX only fit that way.
  void length(uint64_t value) {
    if (value <= static_cast<uint64_t>(std::numeric_limits<int16_t>::max())) {
      integer(static_cast<int64_t>(value));
    } else {
      out_.push_back(TAG_INTEGER_4);
      little_endian(value, 4);
    }
  }

  void bytes(std::string_view raw) {
    length(raw.size());
    out_.append(raw);
  }

  void shared_string(std::string_view text) {
    for (size_t index = 0; index < shared_strings_.size(); ++index) {
      if (shared_strings_[index] == text) {
        integer(static_cast<int64_t>(index) + FIRST_REFERENCE);
        return;
      }
    }
    shared_strings_.push_back(text);
    out_.push_back(TAG_NEW);
    bytes(text);
  }

  void begin_object() {
    out_.push_back(TAG_NEW);
    ++object_count_;
  }

  void end_object() { out_.push_back(TAG_END); }

  // The class and its superclasses, most derived first; the chain stops at
  // the first class already written, by reference, or at NIL after the root class.
  void class_chain(std::initializer_list<ClassDescription> chain) {
    for (const ClassDescription& description : chain) {
      for (const auto& [name, object_index] : classes_) {
        if (name == description.name) {
          integer(object_index + FIRST_REFERENCE);
          return;
        }
      }
      classes_.emplace_back(description.name, object_count_);
      begin_object();
      shared_string(description.name);
      integer(description.version);
    }
    out_.push_back(TAG_NIL);
  }

  void c_string(std::string_view text) {
    begin_object();
    shared_string(text);
  }

  std::string take() { return std::move(out_); }

 private:
  void little_endian(uint64_t value, int width) {
    for (int index = 0; index < width; ++index) {
      out_.push_back(static_cast<char>((value >> (8 * index)) & 0xFF));
    }
  }

  std::string out_;
  std::vector<std::string_view> shared_strings_;
  std::vector<std::pair<std::string_view, int64_t>> classes_;  // name, object number
  int64_t object_count_ = 0;
};

// Every byte that starts a character counts one unit, and a four-byte lead
// one more for its surrogate pair; defined for any bytes, exact for UTF-8.
uint64_t utf16_length(std::string_view text) {
  uint64_t units = 0;
  for (const char byte : text) {
    const auto value = static_cast<unsigned char>(byte);
    if ((value & 0xC0) != 0x80) ++units;
    if (value >= 0xF0) ++units;
  }
  return units;
}

bool fits_length(std::string_view text) {
  return text.size() <= std::numeric_limits<uint32_t>::max();
}

}  // namespace

std::string encode_attributed_string(std::string_view utf8_text, bool mutable_root) {
  if (!fits_length(utf8_text)) return std::string();
  ArchiveWriter writer(utf8_text.size());
  writer.shared_string("@");
  writer.begin_object();
  if (mutable_root) {
    writer.class_chain(
        {{"NSMutableAttributedString", 0}, {"NSAttributedString", 0}, {"NSObject", 0}});
  } else {
    writer.class_chain({{"NSAttributedString", 0}, {"NSObject", 0}});
  }

  writer.shared_string("@");
  writer.begin_object();
  if (mutable_root) {
    writer.class_chain({{"NSMutableString", 1}, {"NSString", 1}, {"NSObject", 0}});
  } else {
    writer.class_chain({{"NSString", 1}, {"NSObject", 0}});
  }
  writer.shared_string("+");
  writer.bytes(utf8_text);
  writer.end_object();

  // An empty string has no attribute runs at all.
  const uint64_t units = utf16_length(utf8_text);
  if (units > 0) {
    writer.shared_string("iI");
    writer.integer(1);
    writer.length(units);
    writer.shared_string("@");
    writer.begin_object();
    writer.class_chain({{"NSDictionary", 0}, {"NSObject", 0}});
    writer.shared_string("i");
    writer.integer(1);

    writer.shared_string("@");
    writer.begin_object();
    writer.class_chain({{"NSString", 1}, {"NSObject", 0}});
    writer.shared_string("+");
    writer.bytes(MESSAGE_PART_KEY);
    writer.end_object();

    // NSNumber archives its ObjC type as a C string, then the value in that type.
    writer.shared_string("@");
    writer.begin_object();
    writer.class_chain({{"NSNumber", 0}, {"NSValue", 0}, {"NSObject", 0}});
    writer.shared_string("*");
    writer.c_string("i");
    writer.shared_string("i");
    writer.integer(0);
    writer.end_object();

    writer.end_object();
  }
  writer.end_object();
  return writer.take();
}

std::string encode_plain_string_root(std::string_view utf8_text) {
  if (!fits_length(utf8_text)) return std::string();
  ArchiveWriter writer(utf8_text.size());
  writer.shared_string("@");
  writer.begin_object();
  writer.class_chain({{"NSString", 1}, {"NSObject", 0}});
  writer.shared_string("+");
  writer.bytes(utf8_text);
  writer.end_object();
  return writer.take();
}

}  // namespace threadmere::tools
