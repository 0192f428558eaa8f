#include "store/typedstream_decoder.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace threadmere {
namespace {

// Little-endian archives only: Messages never writes the big-endian "typedstream" form.
constexpr std::string_view SIGNATURE = "\x04\x0Bstreamtyped";

// Head bytes, read as signed 8-bit values. Every other value outside
// FIRST_TAG..LAST_TAG is a literal small integer.
constexpr int TAG_INTEGER_2 = -127;
constexpr int TAG_INTEGER_4 = -126;
constexpr int TAG_FLOAT = -125;
constexpr int TAG_NEW = -124;
constexpr int TAG_NIL = -123;
constexpr int TAG_END = -122;
constexpr int LAST_TAG = -111;
// The reference value of table index 0; references count up from here.
constexpr int64_t FIRST_REFERENCE = -110;

// Real type encodings are a few characters; a cap keeps hostile nesting of
// array types from making the walk quadratic.
constexpr size_t MAX_TYPE_ENCODING_LENGTH = 1024;

enum class EntryKind : uint8_t { object, class_object, c_string };

// One row of the object table. Classes also remember their name and what
// their superclass chain contains, which is all the decoder asks of them.
struct Entry {
  explicit Entry(EntryKind entry_kind) : kind(entry_kind) {}
  EntryKind kind;
  bool is_attributed_string = false;
  bool is_string = false;
  std::string_view class_name;
};

bool is_known_attributed_class(std::string_view name) {
  return name == "NSAttributedString" || name == "NSMutableAttributedString";
}

bool is_known_string_class(std::string_view name) {
  return name == "NSString" || name == "NSMutableString";
}

// Checks that text is well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF) and counts its UTF-16 code units, the unit in which
// attribute runs are measured.
bool measure_utf16(std::string_view text, uint64_t& units) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  uint64_t count = 0;
  size_t index = 0;
  while (index < size) {
    if (size - index >= 8) {
      uint64_t block;
      std::memcpy(&block, bytes + index, 8);
      if ((block & 0x8080808080808080ULL) == 0) {
        index += 8;
        count += 8;
        continue;
      }
    }
    const unsigned char lead = bytes[index];
    if (lead < 0x80) {
      ++index;
      ++count;
      continue;
    }
    size_t trailing;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      trailing = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trailing = 2;
      if (lead == 0xE0) second_low = 0xA0;
      if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trailing = 3;
      if (lead == 0xF0) second_low = 0x90;
      if (lead == 0xF4) second_high = 0x8F;
    } else {
      return false;
    }
    if (size - index <= trailing) return false;
    if (bytes[index + 1] < second_low || bytes[index + 1] > second_high) return false;
    for (size_t offset = 2; offset <= trailing; ++offset) {
      if ((bytes[index + offset] & 0xC0) != 0x80) return false;
    }
    index += trailing + 1;
    count += trailing == 3 ? 2 : 1;
  }
  units = count;
  return true;
}

// The tables one archive fills, kept between archives so that decoding a
// run of bodies allocates nothing once they have grown to a body's size.
struct ReaderTables {
  std::vector<Entry> objects;  // objects, classes and C strings, numbered together
  std::vector<std::string_view> shared_strings;
  std::vector<size_t> chain;  // scratch for read_class, which never nests
};

// Beyond this many rows a table is given back after use, so one huge body
// does not pin its tables to the thread for good.
constexpr size_t KEPT_TABLE_ROWS = 4096;

// Messages writes most bodies with the same bytes around the text: the same
// classes before it, the same attribute runs after it for texts of the same
// UTF-16 length. The walk is a pure function of the bytes it reads (and of
// the value budget, which depends on the input's size), so a body whose
// bytes before the text's length equal those of a body decoded before, whose
// text is well-formed with the same UTF-16 length, and whose bytes after the
// text equal what that body's walk read there, decodes the same way. Those
// comparisons stand in for the walk; anything else takes the whole walk.
struct BodyLayout {
  // A few layouts before the text (Messages writes plain and mutable roots),
  // and what followed texts of each UTF-16 length in each of them.
  static constexpr size_t BEGINNINGS = 4;
  static constexpr size_t ENDINGS = 512;
  struct Beginning {
    uint64_t generation = 0;  // 0: unused
    std::string bytes;        // everything before the text's length
  };
  struct Ending {
    uint64_t generation = 0;  // that of its beginning, which a replaced beginning no longer has
    uint64_t utf16_length = 0;
    std::string bytes;  // what the walk read after the text
    uint64_t values_read = 0;
  };
  static size_t ending_index(size_t beginning, uint64_t utf16_length) {
    return static_cast<size_t>((utf16_length + beginning * 131) % ENDINGS);
  }
  std::array<Beginning, BEGINNINGS> beginnings;
  std::array<Ending, ENDINGS> endings;  // about 100 bytes each in real bodies
  uint64_t last_generation = 0;
  size_t next_replaced = 0;
};

// Layouts longer than this are not remembered: real ones are a few hundred bytes.
constexpr size_t MAX_REMEMBERED_LAYOUT = 1024;

// Walks one archive. Every read checks the remaining input first; any
// failure makes the whole archive undecodable, as it does for NSUnarchiver.
class ArchiveReader {
 public:
  ArchiveReader(std::string_view input, ReaderTables& tables)
      : input_(input),
        objects_(tables.objects),
        shared_strings_(tables.shared_strings),
        chain_(tables.chain),
        value_budget_(2 * static_cast<uint64_t>(input.size()) + 64) {
    objects_.clear();
    shared_strings_.clear();
    chain_.clear();
  }

  // The text of the root attributed string, or nullopt.
  std::optional<std::string_view> read_root_text();

  // The length-prefixed text whose length starts at `at`, or nullopt.
  std::optional<std::string_view> read_text_at(size_t at) {
    position_ = at;
    int head;
    std::optional<std::string_view> text;
    if (!read_head(head) || !read_bytes(head, text)) return std::nullopt;
    return text;
  }

  // After read_root_text succeeded: where the text's length began, where the
  // walk stopped, and how many values it read (each spends the budget).
  size_t text_length_position() const { return text_length_position_; }
  size_t position() const { return position_; }
  uint64_t values_read() const { return initial_value_budget_ - value_budget_; }
  uint64_t value_budget() const { return value_budget_; }

 private:
  class NestingGuard {
   public:
    explicit NestingGuard(int& depth) : depth_(depth) { ++depth_; }
    ~NestingGuard() { --depth_; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
    bool exceeded() const { return depth_ > MAX_TYPEDSTREAM_NESTING; }

   private:
    int& depth_;
  };

  bool read_raw(size_t count, std::string_view& out) {
    if (input_.size() - position_ < count) return false;
    out = input_.substr(position_, count);
    position_ += count;
    return true;
  }

  bool read_head(int& head) {
    if (position_ >= input_.size()) return false;
    head = static_cast<int8_t>(static_cast<unsigned char>(input_[position_++]));
    return true;
  }

  bool read_little_endian(size_t width, uint64_t& out) {
    std::string_view raw;
    if (!read_raw(width, raw)) return false;
    uint64_t value = 0;
    for (size_t index = width; index-- > 0;) {
      value = (value << 8) | static_cast<unsigned char>(raw[index]);
    }
    out = value;
    return true;
  }

  // Unsigned types read the same bytes without sign extension: a length
  // written as 81 FF FF is 65535, not -1.
  bool read_integer(int head, bool is_signed, int64_t& out) {
    if (head > LAST_TAG) {
      out = is_signed ? head : static_cast<int64_t>(static_cast<uint8_t>(head));
      return true;
    }
    uint64_t raw;
    if (head == TAG_INTEGER_2) {
      if (!read_little_endian(2, raw)) return false;
      out = is_signed ? static_cast<int16_t>(raw) : static_cast<int64_t>(raw);
      return true;
    }
    if (head == TAG_INTEGER_4) {
      if (!read_little_endian(4, raw)) return false;
      out = is_signed ? static_cast<int32_t>(raw) : static_cast<int64_t>(raw);
      return true;
    }
    return false;
  }

  bool read_integer(bool is_signed, int64_t& out) {
    int head;
    return read_head(head) && read_integer(head, is_signed, out);
  }

  bool read_reference(int head, size_t table_size, size_t& index) {
    int64_t value;
    if (!read_integer(head, true, value)) return false;
    const int64_t offset = value - FIRST_REFERENCE;
    if (offset < 0 || static_cast<uint64_t>(offset) >= table_size) return false;
    index = static_cast<size_t>(offset);
    return true;
  }

  // A length-prefixed byte string (the "+" type); nullopt when NIL.
  bool read_bytes(int head, std::optional<std::string_view>& out) {
    if (head == TAG_NIL) {
      out.reset();
      return true;
    }
    int64_t length;
    if (!read_integer(head, false, length)) return false;
    std::string_view raw;
    if (!read_raw(static_cast<size_t>(length), raw)) return false;
    out = raw;
    return true;
  }

  bool read_shared_string(int head, std::optional<std::string_view>& out) {
    if (head == TAG_NIL) {
      out.reset();
      return true;
    }
    if (head == TAG_NEW) {
      int string_head;
      if (!read_head(string_head) || !read_bytes(string_head, out) || !out) return false;
      shared_strings_.push_back(*out);
      return true;
    }
    size_t index;
    if (!read_reference(head, shared_strings_.size(), index)) return false;
    out = shared_strings_[index];
    return true;
  }

  bool read_group_types(int head, std::string_view& types) {
    std::optional<std::string_view> encoding;
    if (!read_shared_string(head, encoding) || !encoding || encoding->empty() ||
        encoding->size() > MAX_TYPE_ENCODING_LENGTH) {
      return false;
    }
    types = *encoding;
    return true;
  }

  bool read_group_types(std::string_view& types) {
    int head;
    return read_head(head) && read_group_types(head, types);
  }

  // A class and its superclass chain; class_index is nullopt for NIL.
  // Iterative, so a long chain costs no stack.
  bool read_class(int head, std::optional<size_t>& class_index) {
    chain_.clear();
    while (head == TAG_NEW) {
      const size_t index = objects_.size();
      objects_.emplace_back(EntryKind::class_object);
      int name_head;
      std::optional<std::string_view> name;
      int64_t version;
      if (!read_head(name_head) || !read_shared_string(name_head, name) || !name ||
          !read_integer(true, version) || !read_head(head)) {
        return false;
      }
      Entry& entry = objects_[index];
      entry.class_name = *name;
      entry.is_attributed_string = *name == "NSAttributedString";
      entry.is_string = *name == "NSString";
      chain_.push_back(index);
    }
    std::optional<size_t> superclass;
    if (head != TAG_NIL) {
      size_t index;
      if (!read_reference(head, objects_.size(), index) ||
          objects_[index].kind != EntryKind::class_object) {
        return false;
      }
      superclass = index;
    }
    if (chain_.empty()) {
      class_index = superclass;
      return true;
    }
    for (auto link = chain_.rbegin(); link != chain_.rend(); ++link) {
      if (superclass) {
        objects_[*link].is_attributed_string |= objects_[*superclass].is_attributed_string;
        objects_[*link].is_string |= objects_[*superclass].is_string;
      }
      superclass = *link;
    }
    class_index = chain_.front();
    return true;
  }

  // A new object's class, which must not be NIL.
  bool read_object_class(size_t& class_index) {
    int head;
    std::optional<size_t> found;
    if (!read_head(head) || !read_class(head, found) || !found) return false;
    class_index = *found;
    return true;
  }

  bool read_object(int head) {
    if (head == TAG_NIL) return true;
    if (head == TAG_NEW) {
      objects_.emplace_back(EntryKind::object);
      size_t class_index;
      return read_object_class(class_index) && read_object_contents();
    }
    size_t index;
    return read_reference(head, objects_.size(), index) &&
           objects_[index].kind != EntryKind::c_string;
  }

  // Typed groups up to and including the END tag.
  bool read_object_contents() {
    for (;;) {
      int head;
      if (!read_head(head)) return false;
      if (head == TAG_END) return true;
      std::string_view types;
      if (!read_group_types(head, types)) return false;
      size_t cursor = 0;
      while (cursor < types.size()) {
        if (!read_value(types, cursor)) return false;
      }
    }
  }

  bool read_end() {
    int head;
    return read_head(head) && head == TAG_END;
  }

  // Moves cursor past one type encoding without reading any value.
  static bool skip_type(std::string_view types, size_t& cursor, int depth) {
    if (depth > MAX_TYPEDSTREAM_NESTING || cursor >= types.size()) return false;
    const char type = types[cursor++];
    if (type == '[') {
      while (cursor < types.size() && types[cursor] >= '0' && types[cursor] <= '9') ++cursor;
      if (!skip_type(types, cursor, depth + 1)) return false;
      return cursor < types.size() && types[cursor++] == ']';
    }
    if (type == '{') {
      while (cursor < types.size() && types[cursor] != '=' && types[cursor] != '}') ++cursor;
      if (cursor < types.size() && types[cursor] == '=') {
        ++cursor;
        while (cursor < types.size() && types[cursor] != '}') {
          if (!skip_type(types, cursor, depth + 1)) return false;
        }
      }
      return cursor < types.size() && types[cursor++] == '}';
    }
    return std::string_view("BcCsSiIlLqQfd+*%:#@").find(type) != std::string_view::npos;
  }

  bool read_array(std::string_view types, size_t& cursor) {
    uint64_t count = 0;
    size_t digits = 0;
    while (cursor < types.size() && types[cursor] >= '0' && types[cursor] <= '9') {
      if (++digits > 10) return false;
      count = count * 10 + static_cast<uint64_t>(types[cursor++] - '0');
    }
    if (digits == 0 || count > UINT32_MAX) return false;
    const size_t element = cursor;
    if (!skip_type(types, cursor, 0) || cursor >= types.size() || types[cursor] != ']') {
      return false;
    }
    ++cursor;
    // Arrays of bytes are stored raw, as NSData stores its contents.
    if (cursor - element == 2 && (types[element] == 'c' || types[element] == 'C')) {
      std::string_view raw;
      return read_raw(static_cast<size_t>(count), raw);
    }
    for (uint64_t index = 0; index < count; ++index) {
      size_t element_cursor = element;
      if (!read_value(types, element_cursor)) return false;
    }
    return true;
  }

  bool read_struct(std::string_view types, size_t& cursor) {
    while (cursor < types.size() && types[cursor] != '=' && types[cursor] != '}') ++cursor;
    if (cursor < types.size() && types[cursor] == '=') {
      ++cursor;
      while (cursor < types.size() && types[cursor] != '}') {
        if (!read_value(types, cursor)) return false;
      }
    }
    return cursor < types.size() && types[cursor++] == '}';
  }

  // One value of the type that starts at cursor; cursor moves past the type.
  bool read_value(std::string_view types, size_t& cursor) {
    NestingGuard guard(depth_);
    // Empty structures and arrays read no bytes; the budget stops a huge
    // count of them from spinning.
    if (guard.exceeded() || value_budget_ == 0 || cursor >= types.size()) return false;
    --value_budget_;
    const char type = types[cursor++];
    int head;
    int64_t integer;
    std::string_view raw;
    std::optional<std::string_view> text;
    std::optional<size_t> class_index;
    switch (type) {
      case 'B':
      case 'c':
      case 'C':
        return read_raw(1, raw);
      case 's':
      case 'i':
      case 'l':
      case 'q':
        return read_integer(true, integer);
      case 'S':
      case 'I':
      case 'L':
      case 'Q':
        return read_integer(false, integer);
      case 'f':
      case 'd':
        if (!read_head(head)) return false;
        if (head == TAG_FLOAT) return read_raw(type == 'f' ? 4 : 8, raw);
        return read_integer(head, true, integer);
      case '+':
        return read_head(head) && read_bytes(head, text);
      case '*':
        if (!read_head(head)) return false;
        if (head == TAG_NIL) return true;
        if (head == TAG_NEW) {
          if (!read_head(head) || !read_shared_string(head, text) || !text) return false;
          objects_.emplace_back(EntryKind::c_string);
          return true;
        }
        {
          size_t index;
          return read_reference(head, objects_.size(), index) &&
                 objects_[index].kind == EntryKind::c_string;
        }
      case '%':
      case ':':
        return read_head(head) && read_shared_string(head, text);
      case '#':
        return read_head(head) && read_class(head, class_index);
      case '@':
        return read_head(head) && read_object(head);
      case '[':
        return read_array(types, cursor);
      case '{':
        return read_struct(types, cursor);
      default:
        return false;
    }
  }

  // The string inside the root: a new NSString (or subclass) object whose
  // contents start with its UTF-8 bytes.
  bool read_string_object(std::string_view& text) {
    int head;
    if (!read_head(head) || head != TAG_NEW) return false;
    objects_.emplace_back(EntryKind::object);
    size_t class_index;
    if (!read_object_class(class_index) || !objects_[class_index].is_string) return false;
    const std::string_view class_name = objects_[class_index].class_name;
    std::string_view types;
    std::optional<std::string_view> bytes;
    if (!read_group_types(types) || types != "+") return false;
    text_length_position_ = position_;
    if (!read_head(head) || !read_bytes(head, bytes) || !bytes) return false;
    text = *bytes;
    // A subclass we do not know may archive more after the characters.
    return is_known_string_class(class_name) ? read_end() : read_object_contents();
  }

  // Attribute runs follow the string until they cover all of it: a group
  // "iI" (dictionary number from 1, length in UTF-16 units), then the
  // dictionary itself the first time its number appears.
  bool read_attribute_runs(uint64_t utf16_length) {
    uint64_t covered = 0;
    int64_t dictionaries = 0;
    while (covered < utf16_length) {
      std::string_view types;
      int64_t number;
      int64_t length;
      if (!read_group_types(types) || types != "iI" || !read_integer(true, number) ||
          !read_integer(false, length)) {
        return false;
      }
      if (number == dictionaries + 1) {
        int head;
        if (!read_group_types(types) || types != "@" || !read_head(head) || !read_object(head)) {
          return false;
        }
        ++dictionaries;
      } else if (number < 1 || number > dictionaries) {
        return false;
      }
      if (static_cast<uint64_t>(length) > utf16_length - covered) return false;
      covered += static_cast<uint64_t>(length);
    }
    return true;
  }

  std::string_view input_;
  size_t position_ = 0;
  std::vector<Entry>& objects_;
  std::vector<std::string_view>& shared_strings_;
  std::vector<size_t>& chain_;
  uint64_t value_budget_;
  uint64_t initial_value_budget_ = value_budget_;
  size_t text_length_position_ = 0;
  int depth_ = 0;
};

std::optional<std::string_view> ArchiveReader::read_root_text() {
  if (!input_.starts_with(SIGNATURE)) return std::nullopt;
  position_ = SIGNATURE.size();
  int64_t system_version;
  std::string_view types;
  int head;
  if (!read_integer(false, system_version) || !read_group_types(types) || types != "@" ||
      !read_head(head) || head != TAG_NEW) {
    return std::nullopt;
  }
  objects_.emplace_back(EntryKind::object);
  size_t class_index;
  if (!read_object_class(class_index) || !objects_[class_index].is_attributed_string) {
    return std::nullopt;
  }
  const std::string_view class_name = objects_[class_index].class_name;
  std::string_view text;
  uint64_t utf16_length;
  if (!read_group_types(types) || types != "@" || !read_string_object(text) ||
      !measure_utf16(text, utf16_length) || !read_attribute_runs(utf16_length)) {
    return std::nullopt;
  }
  // Bytes after the root object are not part of it and are ignored.
  if (!(is_known_attributed_class(class_name) ? read_end() : read_object_contents())) {
    return std::nullopt;
  }
  return text;
}

// The text when archive_bytes has a remembered layout around it, else nullopt.
std::optional<std::string_view> text_in_known_layout(std::string_view archive_bytes, const BodyLayout& layout,
                                                     ReaderTables& tables) {
  for (size_t beginning_index = 0; beginning_index < BodyLayout::BEGINNINGS; ++beginning_index) {
    const BodyLayout::Beginning& beginning = layout.beginnings[beginning_index];
    if (beginning.generation == 0 || !archive_bytes.starts_with(beginning.bytes)) continue;
    ArchiveReader reader(archive_bytes, tables);
    const std::optional<std::string_view> text = reader.read_text_at(beginning.bytes.size());
    uint64_t utf16_length;
    if (!text || !measure_utf16(*text, utf16_length)) return std::nullopt;
    const BodyLayout::Ending& ending = layout.endings[BodyLayout::ending_index(beginning_index, utf16_length)];
    if (ending.generation != beginning.generation || ending.utf16_length != utf16_length ||
        ending.values_read > reader.value_budget() ||
        !archive_bytes.substr(reader.position()).starts_with(ending.bytes)) {
      return std::nullopt;
    }
    return text;
  }
  return std::nullopt;
}

void remember_layout(std::string_view archive_bytes, std::string_view text, const ArchiveReader& reader,
                     BodyLayout& layout) {
  const size_t text_end = static_cast<size_t>(text.data() + text.size() - archive_bytes.data());
  const std::string_view before = archive_bytes.substr(0, reader.text_length_position());
  const std::string_view after = archive_bytes.substr(text_end, reader.position() - text_end);
  if (before.size() + after.size() > MAX_REMEMBERED_LAYOUT) return;
  uint64_t utf16_length;
  if (!measure_utf16(text, utf16_length)) return;
  size_t beginning_index = 0;
  while (beginning_index < BodyLayout::BEGINNINGS && (layout.beginnings[beginning_index].generation == 0 ||
                                                     layout.beginnings[beginning_index].bytes != before)) {
    ++beginning_index;
  }
  if (beginning_index == BodyLayout::BEGINNINGS) {
    beginning_index = layout.next_replaced;
    layout.next_replaced = (layout.next_replaced + 1) % BodyLayout::BEGINNINGS;
    BodyLayout::Beginning& beginning = layout.beginnings[beginning_index];
    beginning.generation = 0;  // unusable until complete
    beginning.bytes.assign(before);
    beginning.generation = ++layout.last_generation;
  }
  BodyLayout::Ending& ending = layout.endings[BodyLayout::ending_index(beginning_index, utf16_length)];
  ending.generation = 0;
  ending.utf16_length = utf16_length;
  ending.bytes.assign(after);
  ending.values_read = reader.values_read();
  ending.generation = layout.beginnings[beginning_index].generation;
}

}  // namespace

std::optional<std::string_view> attributed_body_text(std::string_view archive_bytes) {
  thread_local ReaderTables tables;
  thread_local BodyLayout layout;
  std::optional<std::string_view> text;
  try {
    text = text_in_known_layout(archive_bytes, layout, tables);
    if (!text) {
      ArchiveReader reader(archive_bytes, tables);
      text = reader.read_root_text();
      if (text) {
        try {
          remember_layout(archive_bytes, *text, reader, layout);
        } catch (const std::bad_alloc&) {
          // What was being written stays unusable (generation 0); the text stands.
        }
      }
    }
  } catch (const std::bad_alloc&) {
    text.reset();
  }
  if (tables.objects.capacity() > KEPT_TABLE_ROWS) tables.objects = {};
  if (tables.shared_strings.capacity() > KEPT_TABLE_ROWS) tables.shared_strings = {};
  if (tables.chain.capacity() > KEPT_TABLE_ROWS) tables.chain = {};
  return text;
}

std::string decode_attributed_body(std::string_view archive_bytes) {
  const std::optional<std::string_view> text = attributed_body_text(archive_bytes);
  return text ? std::string(*text) : std::string();
}

}  // namespace threadmere
