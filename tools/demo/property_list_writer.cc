/*
 * Turns a PlistValue tree into property list bytes by two separate routes. The XML route walks the
 * tree once and appends text as it goes, with each nested value one tab deeper. The binary route
 * walks it twice: count() finds how many objects there will be, which fixes the width of a
 * reference, and add() then writes the objects and patches each container's references once its
 * children have numbers. The offset table and trailer go last because they depend on where the
 * objects landed. Both passes must agree on what is an object, so a change to one needs the same
 * change in the other.
 */
#include "demo/property_list_writer.h"

#include <bit>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace threadmere::demo {
namespace {

// 2001-01-01T00:00:00Z, the zero of property list dates, as seconds since 1970.
constexpr int64_t COCOA_EPOCH_UNIX_SECONDS = 978307200;

// Escapes text for use between tags, for string values and dictionary keys alike. Quotes pass
// through unchanged, since nothing here is written into an attribute.
void escape_xml(std::string& out, const std::string& text) {
  for (const char character : text) {
    switch (character) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      default:
        out.push_back(character);
    }
  }
}

// Packs three bytes into 24 bits and cuts them into four 6-bit letters; missing bytes count as
// zero and their letters become '='. For example "Ma" gives the group 0x4D6100, whose first three
// letters have the indexes 19, 22 and 4, so the result is "TWE=".
std::string base64(const std::string& bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t index = 0; index < bytes.size(); index += 3) {
    // The cast through unsigned char keeps a byte of 0x80 or more from sign-extending over the
    // rest of the group.
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[index])) << 16;
    if (index + 1 < bytes.size()) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[index + 1])) << 8;
    if (index + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[index + 2]);
    out.push_back(ALPHABET[(group >> 18) & 63]);
    out.push_back(ALPHABET[(group >> 12) & 63]);
    out.push_back(index + 1 < bytes.size() ? ALPHABET[(group >> 6) & 63] : '=');
    out.push_back(index + 2 < bytes.size() ? ALPHABET[group & 63] : '=');
  }
  return out;
}

// Formats a date in UTC at whole seconds; the cast drops any fraction. For example 86461.9 becomes
// 86461, one day and 61 seconds after the epoch, and prints as 2001-01-02T00:01:01Z.
std::string date_text(double seconds_since_2001) {
  const auto unix_seconds = static_cast<int64_t>(seconds_since_2001) + COCOA_EPOCH_UNIX_SECONDS;
  const std::chrono::sys_seconds moment{std::chrono::seconds(unix_seconds)};
  // Rounding down rather than towards zero keeps the time of day non-negative for moments before
  // 1970 too.
  const auto day = std::chrono::floor<std::chrono::days>(moment);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss time(moment - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// Writes one value with its own indent and closing newline, so a container calls it for each child
// and adds no separators.
void write_xml(std::string& out, const PlistValue& node, int depth) {
  const std::string indent(static_cast<size_t>(depth), '\t');
  std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        out += indent;
        if constexpr (std::is_same_v<T, bool>) {
          out += value ? "<true/>" : "<false/>";
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out += "<integer>" + std::to_string(value) + "</integer>";
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += "<string>";
          escape_xml(out, value);
          out += "</string>";
        } else if constexpr (std::is_same_v<T, PlistDate>) {
          out += "<date>" + date_text(value.seconds_since_2001) + "</date>";
        } else if constexpr (std::is_same_v<T, PlistData>) {
          out += "<data>\n" + indent + base64(value.bytes) + "\n" + indent + "</data>";
        } else if constexpr (std::is_same_v<T, PlistUid>) {
          // XML has no UID element, so the reference is written as a dictionary with the single
          // key CF$UID.
          out += "<dict><key>CF$UID</key><integer>" + std::to_string(value.index) + "</integer></dict>";
        } else if constexpr (std::is_same_v<T, PlistArray>) {
          out += "<array>\n";
          for (const PlistValue& item : value) write_xml(out, item, depth + 1);
          out += indent + "</array>";
        } else {
          out += "<dict>\n";
          for (const auto& [key, item] : value) {
            out += indent + "\t<key>";
            escape_xml(out, key);
            out += "</key>\n";
            write_xml(out, item, depth + 1);
          }
          out += indent + "</dict>";
        }
        out += "\n";
      },
      node.value);
}

// The binary form: objects in depth-first order, each referred to by its
// number; an offset table; a trailer that says how wide numbers are.
class BinaryWriter {
 public:
  std::string write(const PlistValue& root) {
    count(root);
    // Must be settled before add() runs, because reserve() sets aside this many bytes for each
    // reference. With 300 objects the width is 2.
    reference_size_ = objects_ <= 0xFF ? 1 : objects_ <= 0xFFFF ? 2 : 4;
    out_ = "bplist00";
    add(root);
    const uint64_t table = out_.size();
    // Every object starts before the table does, so a width that can hold the table's position can
    // hold each offset.
    const int offset_size = table <= 0xFF ? 1 : table <= 0xFFFF ? 2 : table <= 0xFFFFFFFF ? 4 : 8;
    for (const uint64_t offset : offsets_) append_big_endian(offset, offset_size);
    // The trailer is 32 bytes: six zeros, the two widths, then the object count, the root's number
    // and the table's position at 8 bytes each. The root is number 0 because add() was first
    // called on it.
    out_.append(6, '\0');
    out_.push_back(static_cast<char>(offset_size));
    out_.push_back(static_cast<char>(reference_size_));
    append_big_endian(offsets_.size(), 8);
    append_big_endian(0, 8);
    append_big_endian(table, 8);
    return out_;
  }

 private:
  void count(const PlistValue& node) {
    ++objects_;
    if (const auto* array = std::get_if<PlistArray>(&node.value)) {
      for (const PlistValue& item : *array) count(item);
    } else if (const auto* dictionary = std::get_if<PlistDictionary>(&node.value)) {
      for (const auto& entry : *dictionary) {
        // A key is written as a string object of its own, so each entry adds one object besides
        // its value.
        ++objects_;
        count(entry.value);
      }
    }
  }

  void append_big_endian(uint64_t value, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out_.push_back(static_cast<char>((value >> shift) & 0xFF));
  }

  // Puts the type in the high four bits and the count in the low four. A count of 15 or more sets
  // the low bits to 15 and follows as an integer object: 20 ASCII characters start with 0x5F 0x10
  // 0x14.
  void marker(unsigned type, uint64_t count) {
    if (count < 15) {
      out_.push_back(static_cast<char>((type << 4) | count));
      return;
    }
    out_.push_back(static_cast<char>((type << 4) | 0x0F));
    integer(static_cast<int64_t>(count));
  }

  void integer(int64_t value) {
    if (value >= 0 && value <= 0xFF) {
      out_.push_back(0x10);
      append_big_endian(static_cast<uint64_t>(value), 1);
    } else if (value >= 0 && value <= 0xFFFF) {
      out_.push_back(0x11);
      append_big_endian(static_cast<uint64_t>(value), 2);
    } else if (value >= 0 && value <= 0xFFFFFFFF) {
      out_.push_back(0x12);
      append_big_endian(static_cast<uint64_t>(value), 4);
    } else {
      // Negative numbers take all 8 bytes in two's complement, because the shorter widths are read
      // as unsigned.
      out_.push_back(0x13);
      append_big_endian(static_cast<uint64_t>(value), 8);
    }
  }

  void string(const std::string& text) {
    bool ascii = true;
    for (const char character : text) ascii = ascii && static_cast<unsigned char>(character) < 0x80;
    if (ascii) {
      marker(0x5, text.size());
      out_ += text;
      return;
    }
    // Text beyond ASCII is stored as big-endian UTF-16, so the UTF-8 input, which must be well
    // formed, is decoded first. For example 0xC3 0xA9 has length 2, keeps 3 from the lead byte and
    // becomes 0xE9.
    std::u16string units;
    for (size_t index = 0; index < text.size();) {
      const auto lead = static_cast<unsigned char>(text[index]);
      const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      char32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
      for (int offset = 1; offset < length; ++offset) {
        code_point = (code_point << 6) | (static_cast<unsigned char>(text[index + offset]) & 0x3F);
      }
      index += static_cast<size_t>(length);
      if (code_point >= 0x10000) {
        // Code points above 0xFFFF need a surrogate pair: 0x1F600 leaves 0xF600, which splits into
        // 0xD83D and 0xDE00.
        code_point -= 0x10000;
        units.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
        units.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
      } else {
        units.push_back(static_cast<char16_t>(code_point));
      }
    }
    // The count is in 16-bit units, not bytes or characters, so a surrogate pair counts as two.
    marker(0x6, units.size());
    for (const char16_t unit : units) append_big_endian(unit, 2);
  }

  // Writes node and everything under it; returns its object number.
  uint64_t add(const PlistValue& node) {
    // The number and offset are taken before any child is written, so a parent always has a lower
    // number than its children.
    const uint64_t number = offsets_.size();
    offsets_.push_back(out_.size());
    if (const auto* array = std::get_if<PlistArray>(&node.value)) {
      marker(0xA, array->size());
      const size_t references = reserve(array->size());
      for (size_t index = 0; index < array->size(); ++index) fill(references, index, add((*array)[index]));
      return number;
    }
    if (const auto* dictionary = std::get_if<PlistDictionary>(&node.value)) {
      marker(0xD, dictionary->size());
      const size_t references = reserve(dictionary->size() * 2);
      for (size_t index = 0; index < dictionary->size(); ++index) {
        // All key references come before all value references, although objects are written key,
        // value, key, value. With two scalar entries the keys are objects 1 and 3 and the values 2
        // and 4, so the slots read 1, 3, 2, 4.
        fill(references, index, add(PlistValue{(*dictionary)[index].key}));
        fill(references, dictionary->size() + index, add((*dictionary)[index].value));
      }
      return number;
    }
    std::visit(
        [&](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, bool>) {
            out_.push_back(value ? 0x09 : 0x08);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            integer(value);
          } else if constexpr (std::is_same_v<T, std::string>) {
            string(value);
          } else if constexpr (std::is_same_v<T, PlistDate>) {
            out_.push_back(0x33);
            // The bits of the double are stored as they are, so the fraction that the XML form
            // drops is kept here.
            append_big_endian(std::bit_cast<uint64_t>(value.seconds_since_2001), 8);
          } else if constexpr (std::is_same_v<T, PlistData>) {
            marker(0x4, value.bytes.size());
            out_ += value.bytes;
          } else if constexpr (std::is_same_v<T, PlistUid>) {
            // The low bits of the marker hold the width less one: index 300 is written as 0x81
            // 0x01 0x2C.
            const int width = value.index <= 0xFF ? 1 : value.index <= 0xFFFF ? 2 : 4;
            out_.push_back(static_cast<char>(0x80 | (width - 1)));
            append_big_endian(value.index, width);
          }
        },
        node.value);
    return number;
  }

  // Leaves zeroed room for references whose numbers are not yet known. It returns a position, not
  // a pointer, because out_ may reallocate while the children are added.
  size_t reserve(size_t references) {
    const size_t at = out_.size();
    out_.append(references * static_cast<size_t>(reference_size_), '\0');
    return at;
  }

  void fill(size_t at, size_t index, uint64_t number) {
    const size_t position = at + index * static_cast<size_t>(reference_size_);
    for (int byte = 0; byte < reference_size_; ++byte) {
      out_[position + static_cast<size_t>(byte)] =
          static_cast<char>((number >> ((reference_size_ - 1 - byte) * 8)) & 0xFF);
    }
  }

  std::string out_;
  // Indexed by object number, so its size is also the next number to give out.
  std::vector<uint64_t> offsets_;
  uint64_t objects_ = 0;
  int reference_size_ = 1;
};

}  // namespace

std::string write_xml_plist(const PlistValue& root) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n";
  write_xml(out, root, 0);
  out += "</plist>\n";
  return out;
}

// Each call needs a new writer, since write() does not reset the object count or the offsets.
std::string write_binary_plist(const PlistValue& root) { return BinaryWriter().write(root); }

}  // namespace threadmere::demo
