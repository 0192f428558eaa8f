#include "text/text_rules.h"

#include <cstdio>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace threadmere::text {
namespace {

std::string hex_of(char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
  return buffer;
}

std::string escaped(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out.push_back(c);
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", byte);
      out += buffer;
    }
  }
  return out;
}

TEST(TextRulesTest, ClassifiesCodePoints) {
  const struct {
    char32_t c;
    bool white_space;
    bool digit;
    bool word;
  } cases[] = {
      {U'a', false, false, true},
      {U'Z', false, false, true},
      {U'_', false, false, true},
      {U'7', false, true, true},
      {U'-', false, false, false},
      {U'.', false, false, false},
      {0x0009, true, false, false},
      {0x000D, true, false, false},
      {0x0008, false, false, false},
      {0x000E, false, false, false},
      {0x001B, false, false, false},
      {0x001C, true, false, false},
      {0x001F, true, false, false},
      {0x0020, true, false, false},
      {0x0085, true, false, false},   // next line
      {0x00A0, true, false, false},   // no-break space
      {0x1680, true, false, false},   // ogham space mark
      {0x180E, false, false, false},  // Mongolian vowel separator: no longer a space
      {0x2000, true, false, false},
      {0x200A, true, false, false},
      {0x200B, false, false, false},  // zero width space
      {0x2028, true, false, false},   // line separator
      {0x2029, true, false, false},
      {0x202F, true, false, false},
      {0x205F, true, false, false},
      {0x2060, false, false, false},  // word joiner
      {0x3000, true, false, false},   // ideographic space
      {0xFEFF, false, false, false},  // byte order mark
      {0x00E9, false, false, true},   // é
      {0x00DF, false, false, true},   // ß
      {0x0416, false, false, true},   // Ж
      {0x02B0, false, false, true},   // modifier letter (Lm)
      {0x4E00, false, false, true},   // 一: a letter with a numeric value, not a digit
      {0x0301, false, false, false},  // combining acute accent (Mn)
      {0x00B2, false, true, true},    // superscript two
      {0x0663, false, true, true},    // Arabic-Indic three
      {0xFF13, false, true, true},    // full-width three
      {0x2460, false, true, true},    // circled one
      {0x1D7CE, false, true, true},   // mathematical bold zero, beyond the BMP
      {0x216B, false, false, true},   // Roman numeral twelve
      {0x00BD, false, false, true},   // vulgar fraction one half
      {0x0BF0, false, false, true},   // Tamil ten
      {0x1F600, false, false, false}, // emoji
      {0xFFFD, false, false, false},
      {0x110000, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_white_space(c.c), c.white_space) << hex_of(c.c);
    EXPECT_EQ(is_digit(c.c), c.digit) << hex_of(c.c);
    EXPECT_EQ(is_word_character(c.c), c.word) << hex_of(c.c);
  }
}

TEST(TextRulesTest, TrimsWhiteSpaceAtBothEnds) {
  const struct {
    const char* given;
    const char* want;
  } cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {" a b ", "a b"},
      {"\x1C\x1F" "x\x1E", "x"},
      {"\u00A0\u3000x\u2028\u0085", "x"},
      {"\u1680\u2000\u200Ax y\u202F\u205F\u2029", "x y"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},
      {"\uFEFFx ", "\uFEFFx"},
      {"\u2000\u200Ax\u200B\u2001", "x\u200B"},
      {"\u00E9 ", "\u00E9"},
      {" \u00A0\u00A0", ""},
      // Ill-formed bytes count as U+FFFD, which is not white space.
      {" \xC2", "\xC2"},
      {"\xA0x\xA0", "\xA0x\xA0"},
      {"x\xE2\x80", "x\xE2\x80"},
      {"x\xE2\xC2\xA0", "x\xE2"},
      {"\xED\xA0\x80 ", "\xED\xA0\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.given), c.want) << escaped(c.given);
  }
  const std::string text = "  kept  ";
  EXPECT_EQ(trim(text).data(), text.data() + 2);
}

TEST(TextRulesTest, MapsCase) {
  const struct {
    const char* given;
    const char* lower;
    const char* folded;
    const char* simply_folded;
  } cases[] = {
      {"", "", "", ""},
      {"HeLLo, World 42!", "hello, world 42!", "hello, world 42!", "hello, world 42!"},
      {"Stra\u00DFe", "stra\u00DFe", "strasse", "stra\u00DFe"},
      {"STRASSE", "strasse", "strasse", "strasse"},
      {"\u1E9E", "\u00DF", "ss", "\u00DF"},                    // capital sharp s
      {"\u017F", "\u017F", "s", "s"},                          // long s
      {"\u0130", "i\u0307", "i\u0307", "\u0130"},              // dotted capital I
      {"I", "i", "i", "i"},                                    // no Turkish rules
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2", "\u03BF\u03B4\u03BF\u03C3",
       "\u03BF\u03B4\u03BF\u03C3"},                            // final sigma
      {"\u03BF\u03B4\u03BF\u03C2", "\u03BF\u03B4\u03BF\u03C2", "\u03BF\u03B4\u03BF\u03C3",
       "\u03BF\u03B4\u03BF\u03C3"},
      {"\u00C0\u00C9\u00CE", "\u00E0\u00E9\u00EE", "\u00E0\u00E9\u00EE", "\u00E0\u00E9\u00EE"},
      {"\u01C5", "\u01C6", "\u01C6", "\u01C6"},                // title-case digraph
      {"\u212A", "k", "k", "k"},                               // Kelvin sign
      {"\uFB01", "\uFB01", "fi", "\uFB01"},                    // ligature fi
      {"\U00010400", "\U00010428", "\U00010428", "\U00010428"},  // Deseret, beyond the BMP
      {"\u00B2\u0663\U0001F600", "\u00B2\u0663\U0001F600", "\u00B2\u0663\U0001F600",
       "\u00B2\u0663\U0001F600"},
      {"A\xFF" "B", "a\uFFFD" "b", "a\uFFFD" "b", "a\uFFFD" "b"},
      {"\xC3\u00C9\xE2\x82", "\uFFFD\u00E9\uFFFD", "\uFFFD\u00E9\uFFFD", "\uFFFD\u00E9\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower(c.given), c.lower) << escaped(c.given);
    EXPECT_EQ(case_fold(c.given), c.folded) << escaped(c.given);
    EXPECT_EQ(simple_case_fold(c.given), c.simply_folded) << escaped(c.given);
  }
}

// ASCII text skips ICU; appending a non-ASCII letter forces the ICU path.
TEST(TextRulesTest, AsciiShortcutAgreesWithIcu) {
  const std::string suffix = "\u00C9";
  for (int byte = 0; byte < 0x80; ++byte) {
    const std::string ascii(1, static_cast<char>(byte));
    EXPECT_EQ(to_lower(ascii) + "\u00E9", to_lower(ascii + suffix)) << byte;
    EXPECT_EQ(case_fold(ascii) + "\u00E9", case_fold(ascii + suffix)) << byte;
    EXPECT_EQ(simple_case_fold(ascii) + "\u00E9", simple_case_fold(ascii + suffix)) << byte;
  }
}

TEST(TextRulesTest, FoldingMakesCaseVariantsEqual) {
  const struct {
    const char* left;
    const char* right;
  } equal[] = {
      {"Stra\u00DFe", "STRASSE"},
      {"STRA\u1E9EE", "strasse"},
      {"Ma\u017Fs", "MASS"},
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},
  };
  for (const auto& c : equal) {
    EXPECT_EQ(case_fold(c.left), case_fold(c.right)) << escaped(c.left);
  }
}

// The search test: what case_fold(text).find(folded) says, on both paths.
TEST(TextRulesTest, ContainsFoldedAgreesWithFoldingTheText) {
  const struct {
    const char* text;
    const char* search;
    bool found;
  } cases[] = {
      {"See you THERE", "there", true},
      {"See you THERE", "here ", false},
      {"abc", "", true},
      {"", "", true},
      {"", "a", false},
      {"plain ascii", "\u00E9", false},          // ASCII never folds to a non-ASCII letter
      {"Caf\u00C9 au lait", "caf\u00E9", true},
      {"Stra\u00DFe", "strasse", true},          // one letter folds to two
      {"MA\u017FS", "mass", true},               // long s folds to an ASCII letter
      {"\u212Aelvin", "kelvin", true},           // so does the Kelvin sign
      {"bad \xFF byte", "bad \uFFFD", true},      // ill-formed bytes fold as U+FFFD
      {"Tab\tIn", "b\ti", true},
  };
  for (const auto& c : cases) {
    const std::string folded = case_fold(c.search);
    EXPECT_EQ(contains_folded(c.text, folded), c.found) << escaped(c.text) << " / " << escaped(c.search);
    EXPECT_EQ(contains_folded(c.text, folded), case_fold(c.text).find(folded) != std::string::npos) << escaped(c.text);
    std::string appended = "[";
    append_case_fold(appended, c.text);
    EXPECT_EQ(appended, "[" + case_fold(c.text)) << escaped(c.text);
  }
}

TEST(TextRulesTest, ValidatesAndDecodesUtf8) {
  const char32_t R = 0xFFFD;
  const struct {
    std::string_view bytes;
    bool valid;
    std::u32string decoded;
  } cases[] = {
      {"", true, U""},
      {"abc", true, U"abc"},
      {std::string_view("a\0b", 3), true, std::u32string(U"a\0b", 3)},
      {"\u00E9\u20AC", true, U"\u00E9\u20AC"},
      {"\U0001F600", true, U"\U0001F600"},
      {"\xEF\xBF\xBD", true, U"\uFFFD"},              // a real U+FFFD is fine
      {"\xF4\x8F\xBF\xBF", true, U"\U0010FFFF"},
      {"\xEE\x80\x80", true, U"\uE000"},
      {"\xC0\xAF", false, {R, R}},                    // overlong "/"
      {"\xC1\xBF", false, {R, R}},
      {"\xE0\x80\xAF", false, {R, R, R}},             // overlong, three bytes
      {"\xE0\x9F\xBF", false, {R, R, R}},
      {"\xF0\x80\x80\xAF", false, {R, R, R, R}},      // overlong, four bytes
      {"\xF0\x8F\xBF\xBF", false, {R, R, R, R}},
      {"\xED\xA0\x80", false, {R, R, R}},             // encoded surrogate U+D800
      {"\xED\xBF\xBF", false, {R, R, R}},             // encoded surrogate U+DFFF
      {"\xF4\x90\x80\x80", false, {R, R, R, R}},      // U+110000
      {"\xF5\x80\x80\x80", false, {R, R, R, R}},
      {"\xFF", false, {R}},
      {"\x80\x80", false, {R, R}},                    // lone continuation bytes
      {"\xC3", false, {R}},                           // truncated
      {"\xE2\x82", false, {R}},
      {"\xF0\x9F\x98", false, {R}},
      {"a\xF0\x9F\x98" "b", false, {U'a', R, U'b'}},
      {"\xC3(", false, {R, U'('}},
      {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF" "A", false, {R, R, R, R, U'A'}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << escaped(c.bytes);
    EXPECT_EQ(decode_utf8(c.bytes), c.decoded) << escaped(c.bytes);
    EXPECT_EQ(code_point_count(c.bytes), c.decoded.size()) << escaped(c.bytes);
    if (c.valid) {
      EXPECT_EQ(encode_utf8(c.decoded), c.bytes) << escaped(c.bytes);
    }
  }
}

TEST(TextRulesTest, EncodesOnlyScalarValues) {
  const struct {
    char32_t c;
    const char* want;
  } cases[] = {
      {0x7F, "\x7F"},
      {0x80, "\u0080"},
      {0x7FF, "\u07FF"},
      {0x800, "\u0800"},
      {0xFFFF, "\uFFFF"},
      {0x10000, "\U00010000"},
      {0x10FFFF, "\U0010FFFF"},
      {0xD800, "\uFFFD"},
      {0xDFFF, "\uFFFD"},
      {0x110000, "\uFFFD"},
      {0xFFFFFFFF, "\uFFFD"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    append_utf8(out, c.c);
    EXPECT_EQ(out, std::string("x") + c.want) << hex_of(c.c);
  }
}

TEST(TextRulesTest, CountsAndSlicesCodePoints) {
  const struct {
    const char* text;
    std::size_t count;
    std::size_t take;
    const char* prefix;
  } cases[] = {
      {"", 0, 3, ""},
      {"abc", 3, 0, ""},
      {"abc", 3, 10, "abc"},
      {"a\U0001F600" "b", 3, 2, "a\U0001F600"},
      {"\U0001F600\U0001F600", 2, 1, "\U0001F600"},
      {"\u00E9\u20AC\U0001D11Ex", 4, 3, "\u00E9\u20AC\U0001D11E"},
      {"\U0001F44D\U0001F3FD!", 3, 1, "\U0001F44D"},          // emoji and skin tone
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 5, 2, "\U0001F468\u200D"},
      {"e\u0301", 2, 1, "e"},
      {"\xF0\x9F\x98x", 2, 1, "\xF0\x9F\x98"},
      {"\xED\xA0\x80x", 4, 2, "\xED\xA0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code_point_count(c.text), c.count) << escaped(c.text);
    EXPECT_EQ(first_code_points(c.text, c.take), c.prefix) << escaped(c.text);
  }
}

}  // namespace
}  // namespace threadmere::text
