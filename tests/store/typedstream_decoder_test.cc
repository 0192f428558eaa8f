/*
 * Exercises the decoder that pulls the plain text out of an archived attributed string, together
 * with the encoder that makes most of the test bodies. Good bodies come from the encoder or from
 * sample files; bad ones are made by changing a few bytes of a good one with replaced(), or by
 * adding groups through custom_root_with(). The decoder answers with the whole text or with an
 * empty string, so a refusal and an empty text look the same to decode_attributed_body. Comparing
 * the encoder with sample files keeps the two from merely agreeing with each other.
 */
#include "store/typedstream_decoder.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "typedstream_encoder.h"
#include "support/messages_fixture.h"

namespace threadmere {
namespace {

using testing::file_contents;
using namespace std::string_literals;
using tools::encode_attributed_string;
using tools::encode_plain_string_root;

// The byte 0B is the length of "streamtyped", 11. The 81 announces a 16-bit number with its low
// byte first, so E8 03 is 1000.
const std::string HEADER = "\x04\x0Bstreamtyped\x81\xE8\x03";

std::string repeat(std::string_view unit, size_t count) {
  std::string text;
  text.reserve(unit.size() * count);
  for (size_t index = 0; index < count; ++index) text.append(unit);
  return text;
}

// A new shared string (a type encoding or a name) as the archive writes it.
std::string shared(std::string_view text) {
  std::string out = "\x84";
  // Lengths from 128 on cannot stand in one byte, where values such as 84 and 86 are tags. They
  // are written as 81 and two bytes, low first: 751 becomes 81 EF 02. Only two bytes are written,
  // so text must be shorter than 65536.
  if (text.size() < 128) {
    out += static_cast<char>(text.size());
  } else {
    out += '\x81';
    out += static_cast<char>(text.size() & 0xFF);
    out += static_cast<char>(text.size() >> 8);
  }
  return out.append(text);
}

bool is_valid_utf8(const std::string& text) {
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  // ICU is asked only for the length, with no room for output. Well-formed text that is not empty
  // therefore ends in U_BUFFER_OVERFLOW_ERROR, which counts as success here; ill-formed text gives
  // U_INVALID_CHAR_FOUND.
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  return status != U_INVALID_CHAR_FOUND && (U_SUCCESS(status) || status == U_BUFFER_OVERFLOW_ERROR);
}

// Replaces the one occurrence of from, so a test can edit a real-format body.
std::string replaced(std::string body, std::string_view from, std::string_view to) {
  const size_t at = body.find(from);
  EXPECT_NE(at, std::string::npos) << "pattern missing from the body";
  // A second match would leave it unclear which bytes a test has changed. Nothing else is
  // adjusted, so when the new bytes differ in length, any length stored before them must be part
  // of the pattern.
  EXPECT_EQ(body.find(from, at + 1), std::string::npos) << "pattern not unique in the body";
  if (at != std::string::npos) body.replace(at, from.size(), to);
  return body;
}

// A root of a subclass the decoder does not know (chain: custom class >
// NSAttributedString > NSObject), holding "Hi" and then the given extra typed
// groups, which such a subclass may archive after its runs. Object numbers:
// 0 root, 1-3 its classes (3 is NSObject); shared string 0 is "@".
std::string custom_root_with(std::string_view extra_groups) {
  // The new name is also 25 bytes long, so the length byte 19 stays right.
  std::string body = replaced(encode_attributed_string("Hi", true), "\x19NSMutableAttributedString",
                              "\x19XXMutableAttributedString");
  // The last byte is the root's END, so the groups go in just before it.
  body.insert(body.size() - 1, extra_groups);
  return body;
}

TEST(TypedstreamDecoderTest, RoundTripsTexts) {
  // Sizes sit on both sides of each change in length form. The last rows separate the two lengths
  // that a body stores: 23334 CJK characters take 70002 bytes of text but only 23334 UTF-16 units
  // in the run, so one length is 32-bit and the other 16-bit.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"one blank", " "},
      {"ascii", "Hello there, see you at 5?"},
      {"127 bytes, longest one-byte length", std::string(127, 'x')},
      {"128 bytes, first 16-bit length", std::string(128, 'x')},
      {"255 bytes", std::string(255, 'x')},
      {"256 bytes", std::string(256, 'x')},
      {"32767 bytes, longest 16-bit length", std::string(32767, 'x')},
      {"32768 bytes, first 32-bit length", std::string(32768, 'x')},
      {"65535 bytes", std::string(65535, 'x')},
      {"65536 bytes", std::string(65536, 'x')},
      {"70000 bytes", repeat("The quick brown fox. ", 3334).substr(0, 70000)},
      {"emoji", "\U0001F440\U0001F440 ok \U0001F602"},
      {"emoji ZWJ family", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"},
      {"flags", "\U0001F1EF\U0001F1F5\U0001F1EB\U0001F1F7"},
      {"skin tone", "\U0001F44D\U0001F3FD"},
      {"CJK", "你好，世界。日本語のテキスト。한국어"},
      {"Arabic", "مرحبا بالعالم"},
      {"combining marks", "e\u0301 a\u0308 \u1100\u1161 n\u0303"},
      {"attachment marker", "\uFFFCphoto \uFFFC"},
      {"controls and NUL", std::string("a\0b\tc\r\n", 7)},
      {"code point boundaries", "\u007F\u0080\u07FF\u0800\uFFFD\uFFFF\U00010000\U0010FFFF"},
      {"70000 bytes of emoji (35000 UTF-16 units)", repeat("\U0001F600", 17500)},
      {"70002 bytes of CJK", repeat("字", 23334)},
  };
  for (const auto& c : cases) {
    for (const bool mutable_root : {false, true}) {
      EXPECT_EQ(decode_attributed_body(encode_attributed_string(c.text, mutable_root)), c.text)
          << c.name << (mutable_root ? " (mutable root)" : "");
    }
  }
}

// A body decoded after others of the same layout must still be read whole:
// what the decoder remembers of earlier bodies may only spare it the walk
// when this body's bytes around the text are the same.
TEST(TypedstreamDecoderTest, BodiesOfALayoutSeenBeforeAreStillCheckedWhole) {
  const std::string two_ascii = encode_attributed_string("ab");
  // Two bytes of text, one UTF-16 unit: the runs still claim two units.
  const std::string one_unit_in_two_bytes = replaced(two_ascii, "\x02" "ab", "\x02\xC3\xA9");
  // C3 opens a two-byte character, but 28 cannot continue it. The length still fits, so only a
  // check of the text itself finds this.
  const std::string ill_formed = replaced(two_ascii, "\x02" "ab", "\x02\xC3\x28");
  const std::string trailing = two_ascii + "\x86\x00 more"s;
  const std::string cut_short = two_ascii.substr(0, two_ascii.size() - 1);
  // The changed name has the same length, so the body differs from the first in content but not in
  // size.
  const std::string other_dictionary = replaced(two_ascii, "__kIMMessagePartAttributeName", "__kIMMessagePartAttributeNamf");
  // The order matters: each step meets whatever the decoder has kept from the steps before. The
  // body with one unit and a run of two is tried again right after a real one-unit text, to show
  // that a remembered layout does not let the wrong run length through.
  const struct { const char* name; std::string body; std::string want; } sequence[] = {
      {"first of its layout", two_ascii, "ab"},
      {"same layout again", two_ascii, "ab"},
      {"one unit, run of two", one_unit_in_two_bytes, ""},
      {"a real one-unit text", encode_attributed_string("\u00e9"), "\u00e9"},
      {"one unit, run of two, after a real one", one_unit_in_two_bytes, ""},
      {"ill-formed text", ill_formed, ""},
      {"bytes after the root", trailing, "ab"},
      {"cut short", cut_short, ""},
      {"another key in the dictionary", other_dictionary, "ab"},
      {"mutable root", encode_attributed_string("cd", true), "cd"},
      {"plain root after a mutable one", encode_attributed_string("ef"), "ef"},
      {"mutable root again", encode_attributed_string("gh", true), "gh"},
      {"a plain string root", encode_plain_string_root("ab"), ""},
      {"longer text", encode_attributed_string(std::string(300, 'y')), std::string(300, 'y')},
      {"the first again", two_ascii, "ab"},
  };
  // In the second pass the first step, too, meets a decoder that has seen every body here.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& step : sequence) {
      EXPECT_EQ(decode_attributed_body(step.body), step.want) << step.name << ", pass " << pass;
      const std::optional<std::string_view> view = attributed_body_text(step.body);
      // value_or merges a refused body with a text that is empty, to match what
      // decode_attributed_body returns.
      EXPECT_EQ(view.value_or(""), step.want) << step.name << ", pass " << pass;
      if (view && !view->empty()) {
        // The view must point into the caller's bytes and not into a buffer of the decoder, so it
        // is valid only while the body lives.
        EXPECT_GE(view->data(), step.body.data()) << "a view into the body itself";
        EXPECT_LE(view->data() + view->size(), step.body.data() + step.body.size());
      }
    }
  }
}

// Lengths past 127 need the wide forms; a round trip alone would not notice
// encoder and decoder agreeing on a one-byte length.
TEST(TypedstreamDecoderTest, EncoderWritesLengthForms) {
  // Each wide form is a tag and then the number with its low byte first: 256 is 81 00 01, and
  // 65536 is 82 00 00 01 00. The 32-bit form begins at 32768, where a signed 16-bit number would
  // run out.
  const struct {
    size_t size;
    std::string wire;
  } cases[] = {
      {1, "\x01"},
      {127, "\x7F"},
      {128, "\x81\x80\x00"s},
      {255, "\x81\xFF\x00"s},
      {256, "\x81\x00\x01"s},
      {32767, "\x81\xFF\x7F"s},
      {32768, "\x82\x00\x80\x00\x00"s},
      {65535, "\x82\xFF\xFF\x00\x00"s},
      {65536, "\x82\x00\x00\x01\x00"s},
  };
  for (const auto& c : cases) {
    const std::string text(c.size, 'x');
    const std::string body = encode_attributed_string(text);
    // The text follows its type "+", whose own length is the 01 before it.
    const std::string text_with_length = std::string("\x01+") + c.wire + text;
    EXPECT_NE(body.find(text_with_length), std::string::npos) << "byte length " << c.size;
    // After the types "iI" come the dictionary's number, 1, and the run's length in UTF-16 units.
    // The text is ASCII, so that length equals the byte length and the same wire bytes serve for
    // both.
    const std::string run = std::string("iI\x01") + c.wire + '\x92';
    EXPECT_NE(body.find(run), std::string::npos) << "run length " << c.size;
  }
}

TEST(TypedstreamDecoderTest, AcceptsWiderIntegerFormsThanNeeded) {
  const std::string body = encode_attributed_string("Hello");
  // The number 5 may come as 05, as 81 05 00 or as 82 05 00 00 00. A reference is signed, unlike a
  // length: the byte 92 is -110, and so is FF92 read as a signed 16-bit number, hence 81 92 FF.
  const struct {
    const char* name;
    std::string_view from;
    std::string to;
  } cases[] = {
      {"16-bit text length", "+\x05H", "+\x81\x05\x00H"s},
      {"32-bit text length", "+\x05H", "+\x82\x05\x00\x00\x00H"s},
      {"16-bit run length", "iI\x01\x05", "iI\x01\x81\x05\x00"s},
      {"16-bit reference to \"@\"", "\x92\x84\x84\x84\x0CNSDictionary",
       "\x81\x92\xFF\x84\x84\x84\x0CNSDictionary"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_attributed_body(replaced(body, c.from, c.to)), "Hello") << c.name;
  }
  // Lengths are unsigned: 81 40 9C is 40000, not a negative number.
  const std::string text(40000, 'x');
  // Both the text length and the run length are narrowed to 16 bits. The x in the first pattern
  // ties it to the start of the text. Read as signed, 9C40 would be -25536.
  const std::string wide = replaced(
      replaced(encode_attributed_string(text), "+\x82\x40\x9C\x00\x00x"s, "+\x81\x40\x9Cx"s),
      "iI\x01\x82\x40\x9C\x00\x00"s, "iI\x01\x81\x40\x9C"s);
  EXPECT_EQ(decode_attributed_body(wide), text) << "unsigned 16-bit lengths";
}

TEST(TypedstreamDecoderTest, RootMustBeAnAttributedString) {
  const std::string immutable = encode_attributed_string("Hello");
  const std::string mutable_body = encode_attributed_string("Hello", true);
  // Each replacement name is as long as the one it replaces, so these bodies are refused for the
  // name and not for broken lengths. The unknown subclass is accepted because NSAttributedString
  // is still among its superclasses.
  const struct {
    const char* name;
    std::string body;
    std::string want;
  } cases[] = {
      {"plain NSString root", encode_plain_string_root("Hello"), ""},
      {"NSAttributedString renamed",
       replaced(immutable, "\x12NSAttributedString", "\x12NSAttributedStrinX"), ""},
      // Only the superclass links count, not a name that looks right.
      {"mutable name without NSAttributedString in its chain",
       replaced(mutable_body, "\x12NSAttributedString", "\x12NSAttributedStrinX"), ""},
      {"unknown subclass of NSAttributedString",
       replaced(mutable_body, "\x19NSMutableAttributedString", "\x19XXMutableAttributedString"),
       "Hello"},
      {"nil root", HEADER + shared("@") + "\x85", ""},
      {"inner object not a string", replaced(immutable, "\x08NSString", "\x08NSStrinX"), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_attributed_body(c.body), c.want) << c.name;
  }
}

TEST(TypedstreamDecoderTest, DamagedBodiesAreEmpty) {
  const std::string body = encode_attributed_string("Hello");
  // Some rows break the agreement between text and runs: "Hello" has five units, so runs of 4 or 6
  // are refused. Dictionaries are numbered from 1 as they appear, so the first run can name only
  // 1. The extra nil group 92 85 is refused here because the root's class is known; the same group
  // after an unknown subclass is accepted in the test of other values.
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"no bytes", ""},
      {"header only", HEADER},
      {"big-endian signature", replaced(body, "streamtyped", "typedstream")},
      {"streamer version 3", "\x03" + body.substr(1)},
      {"text length past the end", replaced(body, "+\x05H", "+\x7FH")},
      {"float tag as a length", replaced(body, "+\x05H", "+\x83H")},
      {"END tag as a length", replaced(body, "+\x05H", "+\x86H")},
      {"runs longer than the text", replaced(body, "iI\x01\x05", "iI\x01\x06")},
      {"runs shorter than the text", replaced(body, "iI\x01\x05", "iI\x01\x04")},
      {"first run names dictionary 2", replaced(body, "iI\x01\x05", "iI\x02\x05")},
      {"first run names dictionary 0", replaced(body, "iI\x01\x05", "iI\x00\x05"s)},
      {"reference to an unseen shared string", replaced(body, "\x86\x84\x02iI", "\x86\xA0")},
      {"group after the runs of a known class", body.substr(0, body.size() - 1) + "\x92\x85\x86"},
      {"trailing END missing", body.substr(0, body.size() - 1)},
      {"string object has extra contents", replaced(body, "Hello\x86", "Hello\x92\x85\x86")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_attributed_body(c.body), "") << c.name;
  }
  // Reading stops at the root's END, so what follows it does not spoil the text.
  EXPECT_EQ(decode_attributed_body(body + "trailing bytes"), "Hello") << "bytes after the root";
}

TEST(TypedstreamDecoderTest, IllFormedUtf8IsEmpty) {
  // The overlong forms spell a character in more bytes than it needs, such as C0 AF for a slash.
  // F4 90 80 80 would be U+110000, one past the last code point, and ED A0 80 is the surrogate
  // U+D800.
  const struct {
    const char* name;
    std::string_view text;
  } cases[] = {
      {"lone continuation byte", "ab\x80"},    {"byte FF", "\xFF"},
      {"bad second byte", "\xC3\x28"},         {"overlong slash", "\xC0\xAF"},
      {"overlong three-byte", "\xE0\x80\xAF"}, {"UTF-16 surrogate", "\xED\xA0\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80"},   {"cut at the end", "ok \xE2\x82"},
      {"cut four-byte form", "\xF0\x9F\x98"},  {"five-byte lead", "\xFB\x8C\x8B\x8D\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_attributed_body(encode_attributed_string(c.text)), "") << c.name;
  }
}

// Groups that a subclass may archive after its runs must be walked to the
// root's END; walking them must stay bounded on hostile types and nesting.
TEST(TypedstreamDecoderTest, WalksOtherValuesWithinBounds) {
  // References count up from 92, so 92 is number 0, 95 is number 3 and A0 is number 14. One level
  // opens with three bytes, and the END bytes for all levels follow together at the end.
  const auto nested_objects = [](size_t depth) {
    // "@" group, new object of class NSObject (object number 3), per level.
    return repeat("\x92\x84\x95", depth) + std::string(depth, '\x86');
  };
  // The refused rows aim at work that the input's size does not limit. Empty structures take up no
  // bytes, so 4294967295 of them would keep a plain loop busy without ever reaching the end of the
  // input. The array of 2147483647 integers has two bytes behind it, and 100000 nested objects
  // would exhaust the stack of a decoder that recursed without a limit.
  const struct {
    const char* name;
    std::string groups;
    // False means that the whole body is refused, although "Hi" stands before the groups and could
    // already have been read.
    bool decodes;
  } cases[] = {
      {"nil object", "\x92\x85", true},
      {"byte array", shared("[3c]") + "abc", true},
      {"array of integers", shared("[3i]") + "\x01\x81\x00\x01\xFF"s, true},
      {"structure of a real and an integer",
       shared("{Pair=di}") + "\x83\x00\x00\x00\x00\x00\x00\xF0\x3F\x05"s, true},
      {"selector and class", shared(":#") + shared("init") + "\x95", true},
      // The new C string takes object number 14, after the 14 objects before it.
      {"C string then a reference to it", shared("**") + "\x84" + shared("ok") + "\xA0", true},
      {"50 nested objects", nested_objects(50), true},
      {"100000 nested objects", nested_objects(100000), false},
      {"deeply nested array type", shared(repeat("[1", 250) + "i" + std::string(250, ']')) + "\x01",
       false},
      {"unknown type", shared("!"), false},
      {"4294967295 empty structures", shared("[4294967295{}]"), false},
      {"array count over 32 bits", shared("[12345678901i]"), false},
      {"array without element type", shared("[3]"), false},
      {"array of 2^31 integers in a short input", shared("[2147483647i]") + "\x01\x01", false},
      {"C string reference to a class", shared("*") + "\x95", false},
      {"class reference to an object", "\x92\x84\x92\x86", false},
      {"object reference past the table", "\x92\x81\x00\x10"s, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_attributed_body(custom_root_with(c.groups)), c.decodes ? "Hi" : "") << c.name;
  }
}

// The root's END is the last byte, so no proper prefix is a whole archive.
TEST(TypedstreamDecoderTest, EveryTruncationIsEmpty) {
  const struct {
    std::string text;
    bool mutable_root;
  } cases[] = {
      {"", false},
      {"Hello", false},
      {"\U0001F440 \u05E9\u05DC\u05D5\u05DD", true},
      {repeat("ab\u00E9", 100), false},
  };
  for (const auto& c : cases) {
    const std::string body = encode_attributed_string(c.text, c.mutable_root);
    // Makes sure that the complete body is good; otherwise prefixes that give nothing would prove
    // nothing.
    ASSERT_EQ(decode_attributed_body(body), c.text);
    // Counted, so that a fault gives one failure for a body instead of one for each prefix. The
    // row with the empty text can only show that no prefix yields text out of nothing.
    size_t decoded_prefixes = 0;
    for (size_t size = 0; size < body.size(); ++size) {
      if (!decode_attributed_body(body.substr(0, size)).empty()) ++decoded_prefixes;
    }
    EXPECT_EQ(decoded_prefixes, 0u) << "body of " << body.size() << " bytes";
  }
}

TEST(TypedstreamDecoderTest, ByteFlipsNeverGiveInvalidText) {
  const std::string bodies[] = {
      encode_attributed_string("Hello there"),
      encode_attributed_string("\U0001F468\u200D\U0001F469\u200D\U0001F467 \u4F60\u597D", true),
      encode_attributed_string(std::string(200, 'x')),
      custom_root_with(shared("[3i]") + "\x01\x02\x03" + shared("**") + "\x84" + shared("ok") +
                       "\xA0"),
  };
  // The fixed seed makes a failing trial come back on the next run with the same standard library.
  std::mt19937 random(20240501);
  for (const std::string& body : bodies) {
    std::uniform_int_distribution<size_t> position(0, body.size() - 1);
    // Drawn as int, because the standard does not allow this distribution over character types.
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> flips(1, 3);
    for (int trial = 0; trial < 5000; ++trial) {
      // Each trial starts from the intact body, so damage never builds up beyond three bytes.
      std::string damaged = body;
      for (int flip = flips(random); flip > 0; --flip) {
        damaged[position(random)] = static_cast<char>(byte(random));
      }
      // Either outcome is accepted: nothing, or text that differs from the original, as a changed
      // letter is still a good body. What must hold is that the text is valid UTF-8 and no longer
      // than its input.
      const std::string text = decode_attributed_body(damaged);
      ASSERT_TRUE(is_valid_utf8(text)) << "trial " << trial;
      ASSERT_LE(text.size(), damaged.size());
    }
  }
}

// Bodies from real databases, and bodies the project rebuilt in the shapes of
// others (tests/data/README.md says which is which).
std::filesystem::path samples_dir() { return std::filesystem::path(THREADMERE_TEST_DATA_DIR) / "typedstream"; }

TEST(TypedstreamDecoderTest, DecodesSampleBodies) {
  // 120 bytes, so the samples that add 7 and 8 more have 127 and 128 bytes, the last one-byte
  // length and the first 16-bit one.
  const std::string aab = repeat("aaaaabbbbb", 12);
  const struct {
    const char* file;
    std::string want;
  } cases[] = {
      {"langchain-241480-yeh.typedstream", "Yeh"},
      {"langchain-241488-eyes-emoji.typedstream",
       "\U0001F440\U0001F440\U0001F440\U0001F440\U0001F440"},
      {"langchain-241615-typographic-apostrophe.typedstream",
       "Yehh unfortunately screen is cracked so can\u2019t play games too well"},
      {"langchain-251967-len127.typedstream", aab + "aaaaabb"},
      {"langchain-251968-len128.typedstream", aab + "aaaaabbb"},
      {"langchain-252040-reaction-mutable.typedstream", "Loved \u201CI see nothing here add\u201D"},
      {"rebuilt-two-key-dictionary.typedstream", "Test 3"},
      {"rebuilt-blank.typedstream", ""},
      {"rebuilt-multi-part.typedstream", "\uFFFCtest 1\uFFFCtest 2 \uFFFCtest 3"},
      {"rebuilt-damaged-length.typedstream", ""},
      {"rebuilt-mention.typedstream", "Test Dad "},
      {"rebuilt-attachment.typedstream",
       "\uFFFCThis is how the notes look to me fyi, in case it helps make sense of anything"},
      {"uetchy-NSString-plain-root.typedstream", ""},
  };
  for (const auto& c : cases) {
    const std::string body = file_contents(samples_dir() / c.file);
    // Some rows expect an empty text, so a sample that came back without bytes would otherwise
    // pass unnoticed.
    ASSERT_FALSE(body.empty()) << c.file;
    EXPECT_EQ(decode_attributed_body(body), c.want) << c.file;
    // Cuts each sample at every length, as in the truncation test, so that archives from outside
    // the encoder are held to the same rule.
    size_t decoded_prefixes = 0;
    for (size_t size = 0; size < body.size(); ++size) {
      if (!decode_attributed_body(body.substr(0, size)).empty()) ++decoded_prefixes;
    }
    EXPECT_EQ(decoded_prefixes, 0u) << c.file;
  }
}

TEST(TypedstreamDecoderTest, EncoderWritesBodiesAsMessagesDoes) {
  const struct {
    const char* file;
    std::string text;
    bool mutable_root;
  } cases[] = {
      {"langchain-241480-yeh.typedstream", "Yeh", false},
      {"langchain-241488-eyes-emoji.typedstream", repeat("\U0001F440", 5), false},
      {"langchain-251968-len128.typedstream", repeat("aaaaabbbbb", 12) + "aaaaabbb", false},
      {"langchain-252040-reaction-mutable.typedstream", "Loved \u201CI see nothing here add\u201D",
       true},
      {"rebuilt-blank.typedstream", "", false},  // the same bytes as a real empty body
  };
  for (const auto& c : cases) {
    // Compared byte for byte. A mistake shared by encoder and decoder would survive every round
    // trip, but not this.
    EXPECT_EQ(encode_attributed_string(c.text, c.mutable_root), file_contents(samples_dir() / c.file))
        << c.file;
  }
  // The plain string root is used above as a body to refuse, so its form, too, is checked against
  // a sample.
  EXPECT_EQ(encode_plain_string_root("abcdefgABCDEFG!?@[]/+*^&-_"),
            file_contents(samples_dir() / "uetchy-NSString-plain-root.typedstream"));
}

}  // namespace
}  // namespace threadmere
