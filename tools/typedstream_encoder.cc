#include "typedstream_encoder.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <span>
#include <stdexcept>
#include <utility>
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

struct ClassDescription {
  std::string_view name;
  int64_t version;
};

// Writes the format's vocabulary and keeps its two numbering tables, so a
// name or class written a second time becomes a reference, as NSArchiver does.
// It keeps views of the shared strings, class names and C strings it is given:
// they must outlive it (all of them are literals or static).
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
    } else if (value >= std::numeric_limits<int16_t>::min() && value <= std::numeric_limits<int16_t>::max()) {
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

  // The archiver writes one C string once; later uses refer to that object.
  void c_string(std::string_view text) {
    for (const auto& [seen, object_index] : c_strings_) {
      if (seen == text) {
        integer(object_index + FIRST_REFERENCE);
        return;
      }
    }
    c_strings_.emplace_back(text, object_count_);
    begin_object();
    shared_string(text);
  }

  // A reference to an object written before, by its number.
  void reference(int64_t object_index) { integer(object_index + FIRST_REFERENCE); }

  // The number the next object will get.
  int64_t next_object() const { return object_count_; }

  std::string take() { return std::move(out_); }

 private:
  void little_endian(uint64_t value, int width) {
    for (int index = 0; index < width; ++index) {
      out_.push_back(static_cast<char>((value >> (8 * index)) & 0xFF));
    }
  }

  std::string out_;
  std::vector<std::string_view> shared_strings_;
  std::vector<std::pair<std::string_view, int64_t>> classes_;    // name, object number
  std::vector<std::pair<std::string_view, int64_t>> c_strings_;  // text, object number
  int64_t object_count_ = 0;
};

bool fits_length(std::string_view text) { return text.size() <= std::numeric_limits<uint32_t>::max(); }

// The writer keeps views of the strings it is given, so type encodings come
// from this one static table.
std::string_view type_encoding(char type) {
  static constexpr std::string_view TYPES = "cCsSiIlLqQfd";
  const size_t position = TYPES.find(type);
  if (position == std::string_view::npos) throw std::invalid_argument("not a number type");
  return TYPES.substr(position, 1);
}

// Writes keys and values of attribute dictionaries, and remembers each
// object's number so a repeated one can be written as a reference. It keeps
// pointers to the objects it wrote: they must outlive it.
class ObjectWriter {
 public:
  explicit ObjectWriter(ArchiveWriter& writer) : writer_(writer) {}

  void object(const ArchivedObject& object) {
    writer_.shared_string("@");
    if (object.repeated) {
      for (const auto& [seen, object_index] : written_) {
        if (same(*seen, object)) {
          writer_.reference(object_index);
          return;
        }
      }
      throw std::invalid_argument("a repeated object was not written before");
    }
    written_.emplace_back(&object, writer_.next_object());
    writer_.begin_object();
    if (object.kind == ArchivedObject::Kind::String) {
      writer_.class_chain({{"NSString", 1}, {"NSObject", 0}});
      writer_.shared_string("+");
      writer_.bytes(object.text);
    } else {
      // NSNumber archives its ObjC type as a C string, then the value in that type.
      writer_.class_chain({{"NSNumber", 0}, {"NSValue", 0}, {"NSObject", 0}});
      writer_.shared_string("*");
      const std::string_view type = type_encoding(object.type);
      writer_.c_string(type);
      writer_.shared_string(type);
      writer_.integer(object.number);
    }
    writer_.end_object();
  }

 private:
  static bool same(const ArchivedObject& left, const ArchivedObject& right) {
    if (left.kind != right.kind) return false;
    if (left.kind == ArchivedObject::Kind::String) return left.text == right.text;
    return left.type == right.type && left.number == right.number;
  }

  ArchiveWriter& writer_;
  std::vector<std::pair<const ArchivedObject*, int64_t>> written_;  // object, its number
};

// A run as the writer reads it, so a caller can hand it attributes kept elsewhere.
struct RunView {
  int64_t dictionary;
  uint64_t length;
  std::span<const Attribute> attributes;
};

std::string encode_runs(std::string_view text, bool mutable_root, std::span<const RunView> runs) {
  if (!fits_length(text)) return std::string();
  ArchiveWriter writer(text.size());
  writer.shared_string("@");
  writer.begin_object();
  if (mutable_root) {
    writer.class_chain({{"NSMutableAttributedString", 0}, {"NSAttributedString", 0}, {"NSObject", 0}});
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
  writer.bytes(text);
  writer.end_object();

  ObjectWriter objects(writer);
  std::vector<int64_t> dictionaries_written;
  for (const RunView& run : runs) {
    writer.shared_string("iI");
    writer.integer(run.dictionary);
    writer.length(run.length);
    if (std::find(dictionaries_written.begin(), dictionaries_written.end(), run.dictionary) !=
        dictionaries_written.end()) {
      continue;
    }
    dictionaries_written.push_back(run.dictionary);
    writer.shared_string("@");
    writer.begin_object();
    writer.class_chain({{"NSDictionary", 0}, {"NSObject", 0}});
    writer.shared_string("i");
    writer.integer(static_cast<int64_t>(run.attributes.size()));
    for (const Attribute& attribute : run.attributes) {
      objects.object(attribute.key);
      objects.object(attribute.value);
    }
    writer.end_object();
  }
  writer.end_object();
  return writer.take();
}

}  // namespace

uint64_t utf16_length(std::string_view utf8_text) {
  // Every byte that starts a character counts one unit, and a four-byte lead
  // one more for its surrogate pair; defined for any bytes, exact for UTF-8.
  uint64_t units = 0;
  for (const char byte : utf8_text) {
    const auto value = static_cast<unsigned char>(byte);
    if ((value & 0xC0) != 0x80) ++units;
    if (value >= 0xF0) ++units;
  }
  return units;
}

std::string encode_attributed_body(const AttributedBody& body) {
  std::vector<RunView> runs;
  runs.reserve(body.runs.size());
  for (const AttributeRun& run : body.runs) runs.push_back({run.dictionary, run.length, run.attributes});
  return encode_runs(body.text, body.mutable_root, runs);
}

std::string encode_attributed_string(std::string_view utf8_text, bool mutable_root) {
  static const Attribute MESSAGE_PART_ZERO[] = {
      {ArchivedObject::ns_string(MESSAGE_PART_KEY), ArchivedObject::ns_number('i', 0)},
  };
  // An empty string has no attribute runs at all.
  const uint64_t units = utf16_length(utf8_text);
  const RunView run{1, units, MESSAGE_PART_ZERO};
  return encode_runs(utf8_text, mutable_root, std::span<const RunView>(&run, units > 0 ? 1 : 0));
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
