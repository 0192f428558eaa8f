/*
 * Feeds parse_property_list whole documents in both the XML and the binary form and reads the
 * values back through the typed accessors. The two good documents cover each form broadly, while
 * small binary lists assembled by binary_of reach markers, counts and offsets that an ordinary
 * writer would not produce. Damaged input must end in PropertyListError and in no other exception.
 * Dates are held as seconds from the start of 2001 in UTC, and property_list_date_text turns them
 * into text.
 */
#include "store/property_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>

namespace threadmere {
namespace {

using namespace std::string_literals;

// A real description file's shape in XML, with the text escapes and layout
// habits that occur: a byte order mark, a comment, entities, CDATA, empty
// elements, nesting.
constexpr std::string_view XML_DOCUMENT =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n"
    "\t<!-- written by hand -->\n"
    "\t<key>Device Name</key>\t<string>Ann&apos;s &lt;iPhone&gt; &amp; &#x263A; &#233;</string>\n"
    "\t<key>Note</key><string><![CDATA[a <b> & c]]></string>\n"
    "\t<key>Empty</key><string/>\n"
    "\t<key>Last Backup Date</key><date>2025-06-30T21:14:05Z</date>\n"
    "\t<key>IsEncrypted</key><false/>\n"
    "\t<key>Count</key><integer> -42 </integer>\n"
    "\t<key>Ratio</key><real>2.5e-1</real>\n"
    "\t<key>Keys</key><data>\n\tAAEC\n\t/w==\n</data>\n"
    "\t<key>Nested</key><dict><key>List</key><array><true/><integer>7</integer><array/></array></dict>\n"
    "\t<key>Nothing</key><dict/>\n"
    "</dict>\n</plist>\n";

TEST(PropertyListTest, ReadsTheXmlForm) {
  const PropertyList root = parse_property_list(XML_DOCUMENT);
  ASSERT_EQ(root.kind(), PropertyList::Kind::dictionary);
  // Only the outer dictionary's keys count; List, inside Nested, is not among the ten.
  EXPECT_EQ(root.dictionary()->size(), 10u);
  // The two character references are hexadecimal and decimal: &#x263A; gives U+263A, and &#233;
  // gives U+00E9, as 233 is E9.
  EXPECT_EQ(root.find("Device Name")->string(), "Ann's <iPhone> & \u263A \u00E9");
  // Inside CDATA the < and & are plain text and start no element or entity.
  EXPECT_EQ(root.find("Note")->string(), "a <b> & c");
  EXPECT_EQ(root.find("Empty")->string(), "");
  EXPECT_EQ(property_list_date_text(*root.find("Last Backup Date")->date()), "2025-06-30T21:14:05Z");
  EXPECT_EQ(root.find("IsEncrypted")->boolean(), false);
  // The blanks around -42 in the element are skipped, whereas letters after the digits are refused
  // in the test of bad documents.
  EXPECT_EQ(root.find("Count")->integer(), -42);
  EXPECT_EQ(root.find("Ratio")->real(), 0.25);
  // Line breaks and tabs within the base64 are ignored: AAEC gives 00 01 02 and /w== gives FF. The
  // s suffix is needed because the wanted text starts with a NUL, which would end an ordinary
  // literal at once.
  EXPECT_EQ(root.find("Keys")->data(), "\x00\x01\x02\xff"s);
  const PropertyList* list = root.find("Nested")->find("List");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->array()->size(), 3u);
  EXPECT_EQ((*list->array())[0].boolean(), true);
  EXPECT_EQ((*list->array())[1].integer(), 7);
  EXPECT_TRUE((*list->array())[2].array()->empty());
  EXPECT_TRUE(root.find("Nothing")->dictionary()->empty());
  EXPECT_EQ(root.find("Missing"), nullptr);
  // The key exists, so find returns a value and only the accessor is empty; a missing key, as on
  // the line above, gives a null pointer instead.
  EXPECT_EQ(root.find("Count")->string(), std::nullopt) << "an accessor of another kind answers nothing";
}

// Written by Python's plistlib, an independent writer of the binary form:
// {"IsEncrypted": True, "Lockdown": {"DeviceName": "Ann’s iPhone"},
//  "Date": 2025-06-30T21:14:05Z, "Version": "10.0", "Count": -3, "Big": 70000,
//  "Keys": b"\x00\x01", "Ratio": 0.5, "List": ["a", 1, False]}
const std::string BINARY_DOCUMENT =
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xd9\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0e\x0f\x10\x11\x12\x13\x14\x5b"
    "\x49\x73\x45\x6e\x63\x72\x79\x70\x74\x65\x64\x58\x4c\x6f\x63\x6b\x64\x6f\x77\x6e\x54\x44\x61\x74\x65\x57\x56\x65"
    "\x72\x73\x69\x6f\x6e\x55\x43\x6f\x75\x6e\x74\x53\x42\x69\x67\x54\x4b\x65\x79\x73\x55\x52\x61\x74\x69\x6f\x54\x4c"
    "\x69\x73\x74\x09\xd1\x0c\x0d\x5a\x44\x65\x76\x69\x63\x65\x4e\x61\x6d\x65\x6c\x00\x41\x00\x6e\x00\x6e\x20\x19\x00"
    "\x73\x00\x20\x00\x69\x00\x50\x00\x68\x00\x6f\x00\x6e\x00\x65\x33\x41\xc7\x09\x9a\xce\x80\x00\x00\x54\x31\x30\x2e"
    "\x30\x13\xff\xff\xff\xff\xff\xff\xff\xfd\x12\x00\x01\x11\x70\x42\x00\x01\x23\x3f\xe0\x00\x00\x00\x00\x00\x00\xa3"
    "\x15\x16\x17\x51\x61\x10\x01\x08\x08\x1b\x27\x30\x35\x3d\x43\x47\x4c\x52\x57\x58\x5b\x66\x7f\x88\x8d\x96\x9b\x9e"
    "\xa7\xab\xad\xaf\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x18\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\xb0"s;

TEST(PropertyListTest, ReadsTheBinaryForm) {
  const PropertyList root = parse_property_list(BINARY_DOCUMENT);
  ASSERT_EQ(root.kind(), PropertyList::Kind::dictionary);
  const auto& entries = *root.dictionary();
  ASSERT_EQ(entries.size(), 9u);
  // Entries are pairs in a sequence. A container sorted by key would put Big first.
  EXPECT_EQ(entries.front().first, "IsEncrypted") << "keys keep the file's order";
  EXPECT_EQ(root.find("IsEncrypted")->boolean(), true);
  // The curly apostrophe is beyond ASCII, so the binary form has to store this string as UTF-16,
  // unlike the other strings in the document.
  EXPECT_EQ(root.find("Lockdown")->find("DeviceName")->string(), "Ann\u2019s iPhone");
  EXPECT_EQ(property_list_date_text(*root.find("Date")->date()), "2025-06-30T21:14:05Z");
  EXPECT_EQ(root.find("Version")->string(), "10.0");
  EXPECT_EQ(root.find("Count")->integer(), -3);
  EXPECT_EQ(root.find("Big")->integer(), 70000);
  EXPECT_EQ(root.find("Keys")->data(), "\x00\x01"s);
  EXPECT_EQ(root.find("Ratio")->real(), 0.5);
  const auto& list = *root.find("List")->array();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].string(), "a");
  EXPECT_EQ(list[1].integer(), 1);
  EXPECT_EQ(list[2].boolean(), false);
}

// A binary list of the given objects, numbered from 0 in order, with
// one-byte offsets and references. objects_declared and top stand in the trailer.
std::string binary_of(std::initializer_list<std::string> objects, std::optional<uint64_t> objects_declared = {},
                      uint64_t top = 0) {
  // Lays out header, objects, offset table and a 32-byte trailer. For the one object 09, the
  // header takes bytes 0 to 7, the object is byte 8, the table is byte 9 and holds 08, and the
  // trailer brings the total to 42 bytes.
  std::string bytes = "bplist00";
  std::string offsets;
  for (const std::string& object : objects) {
    // The offset is noted before the object is appended, so it names the object's first byte. It
    // must fit in one byte, so the objects have to start below 256.
    offsets.push_back(static_cast<char>(bytes.size()));
    bytes += object;
  }
  const size_t table = bytes.size();
  bytes += offsets;
  bytes.append(6, '\0');
  // The sizes of an offset and of an object reference, one byte each.
  bytes += "\x01\x01"s;
  // Object count, top object and table position, each written as eight bytes with the highest
  // first. objects_declared can make the count disagree with the table, which is how the bad
  // trailers are made.
  for (const uint64_t field : {objects_declared.value_or(objects.size()), top, static_cast<uint64_t>(table)}) {
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((field >> shift) & 0xFF));
  }
  return bytes;
}

// The single object has number 0 and is also the top object, so an array in it that refers to 0
// holds itself.
std::string binary_with(std::string object) { return binary_of({std::move(object)}); }

TEST(PropertyListTest, RefusesWhatIsNotAPropertyList) {
  std::string deep = "<plist>";
  // Counting from 0 up to and including the limit opens one array more than
  // MAX_PROPERTY_LIST_DEPTH.
  for (size_t level = 0; level <= MAX_PROPERTY_LIST_DEPTH; ++level) deep += "<array>";
  for (size_t level = 0; level <= MAX_PROPERTY_LIST_DEPTH; ++level) deep += "</array>";
  deep += "</plist>";
  // One byte less shifts the trailer, which is found by counting back from the end.
  std::string truncated = BINARY_DOCUMENT;
  truncated.pop_back();
  // Several cases sit just past a limit. 9223372036854775808 is 2^63, one more than a signed
  // 64-bit integer holds. The marker 5E announces 14 characters but two follow before the offset
  // table; the file itself is long enough, so the bound has to be the table. In the dictionary
  // case, D1 01 01 uses object 1 as both key and value, and that object is a boolean. Byte 9 is
  // the only offset, so replacing it with 02 points into the header.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"not XML", "IsEncrypted = true"},
      {"no plist element", "<dict></dict>"},
      {"mismatched element", "<plist><string>a</key></plist>"},
      {"unknown element", "<plist><color>red</color></plist>"},
      {"key outside a dictionary", "<plist><key>a</key></plist>"},
      {"dictionary value without key", "<plist><dict><string>a</string></dict></plist>"},
      {"integer with letters", "<plist><integer>12a</integer></plist>"},
      {"integer beyond 64 bits", "<plist><integer>9223372036854775808</integer></plist>"},
      {"date not in the one form", "<plist><date>2025-06-30 21:14:05</date></plist>"},
      {"impossible date", "<plist><date>2025-02-30T00:00:00Z</date></plist>"},
      {"bad base64", "<plist><data>AA*A</data></plist>"},
      {"unknown entity", "<plist><string>&nbsp;</string></plist>"},
      {"character reference to a surrogate", "<plist><string>&#xD800;</string></plist>"},
      {"string not UTF-8", "<plist><string>\xC3\x28</string></plist>"},
      {"unterminated", "<plist><string>abc"},
      {"text after the document", "<plist><true/></plist><true/>"},
      {"nested too deeply", deep},
      {"binary version not read", "bplist15" + std::string(40, '\0')},
      {"binary too short", "bplist00"},
      {"binary cut short", truncated},
      {"array that holds itself", binary_with("\xA1\x00"s)},
      {"reference past the last object", binary_with("\xA1\x05"s)},
      {"top object out of range", binary_of({"\x09"s}, 1, 1)},
      {"no objects", binary_of({"\x09"s}, 0)},
      {"more objects declared than the table holds", binary_of({"\x09"s}, 40)},
      {"string running past its end", binary_with("\x5E\x41\x42"s)},
      {"count larger than the file", binary_with("\x4F\x13\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s)},
      {"dictionary key that is no string", binary_of({"\xD1\x01\x01"s, "\x09"s})},
      {"offset into the header", binary_of({"\x09"s}).replace(9, 1, "\x02")},
      {"unknown marker", binary_with("\x7F"s)},
  };
  for (const auto& c : cases) {
    // A std::bad_alloc or std::out_of_range from inside the parser would fail here too, so huge
    // counts have to be refused before they are used.
    EXPECT_THROW(parse_property_list(c.bytes), PropertyListError) << c.what;
  }
}

TEST(PropertyListTest, BinaryValuesAtTheirEdges) {
  // A length of 15 or more does not fit in the marker's low half: F there means that an integer
  // object with the count follows, as in 5F 10 0F. The literal is split after \x0F because the
  // letters a to f would otherwise be read as more hex digits.
  const struct {
    const char* what;
    std::string object;
    PropertyList::Kind kind;
  } cases[] = {
      {"one-byte integer", "\x10\xFF"s, PropertyList::Kind::integer},
      {"unsigned four-byte integer", "\x12\xFF\xFF\xFF\xFF"s, PropertyList::Kind::integer},
      {"single-precision real", "\x22\x3F\x80\x00\x00"s, PropertyList::Kind::real},
      {"string of fifteen characters", "\x5F\x10\x0F" "abcdefghijklmno"s, PropertyList::Kind::string},
      {"unpaired surrogate", "\x61\xD8\x00"s, PropertyList::Kind::string},
      {"byte beyond ASCII in an ASCII string", "\x51\xE9"s, PropertyList::Kind::string},
      {"null", "\x00"s, PropertyList::Kind::data},
  };
  for (const auto& c : cases) {
    // No case expects a boolean, so this starting value cannot pass for a parsed one.
    PropertyList value = PropertyList::of_boolean(false);
    ASSERT_NO_THROW(value = parse_property_list(binary_with(c.object))) << c.what;
    EXPECT_EQ(value.kind(), c.kind) << c.what;
  }
  // Four-byte integers are unsigned, so four FF bytes give 4294967295 and not -1; the eight-byte
  // form carries the negative numbers, such as Count in the document above.
  EXPECT_EQ(parse_property_list(binary_with("\x12\xFF\xFF\xFF\xFF"s)).integer(), 4294967295);
  EXPECT_EQ(parse_property_list(binary_with("\x22\x3F\x80\x00\x00"s)).real(), 1.0);
  // Bad characters in a binary string become U+FFFD and the document is still read, whereas the
  // XML form refuses a reference to a surrogate.
  EXPECT_EQ(parse_property_list(binary_with("\x61\xD8\x00"s)).string(), "\uFFFD");
  EXPECT_EQ(parse_property_list(binary_with("\x51\xE9"s)).string(), "\uFFFD");
  EXPECT_EQ(parse_property_list(binary_with("\x5F\x10\x0F" "abcdefghijklmno"s)).string(), "abcdefghijklmno");
}

TEST(PropertyListTest, DateText) {
  // Year 1 begins 63113904000 seconds before 2001, which is 730485 days, so another million
  // seconds falls outside the range. 1e12 seconds lead past the year 33000, too long for a
  // four-digit year. NaN compares false with every bound, so a range check must be written in a
  // way that still rejects it.
  const struct {
    double seconds;
    std::optional<std::string> want;
  } cases[] = {
      {0, "2001-01-01T00:00:00Z"},
      {-978307200, "1970-01-01T00:00:00Z"},
      {-0.5, "2000-12-31T23:59:59Z"},  // whole seconds, rounded down
      {773010845.75, "2025-06-30T21:14:05Z"},
      {-63113904000 - 1e6, std::nullopt},  // before year 1
      {1e12, std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(property_list_date_text(c.seconds), c.want) << c.seconds;
}

}  // namespace
}  // namespace threadmere
