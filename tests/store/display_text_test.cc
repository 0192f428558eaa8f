#include "store/display_text.h"

#include <gtest/gtest.h>

namespace threadmere {
namespace {

TEST(DisplayTextTest, Cleaning) {
  const struct { const char* given; const char* want; } cases[] = {
      {"", ""},
      {"Hello\nworld", "Hello world"},
      {"  Hi   there  ", "Hi there"},
      {"See you cursor-agent run foo", "See you"},
      {"Build: Cursor-Agent done", "Build:"},
      {"a cursor-agent-b c", "a"},
      {"precursor-agent x", "precursor-agent x"},
      {"cursor-agents x", "cursor-agents x"},
      {"x_cursor-agent y", "x_cursor-agent y"},
      {"CURSOR-AGENT", ""},
      {"cur\u017for-agent tail", ""},               // the long s folds to s
      {"\u00e9cursor-agent x", "\u00e9cursor-agent x"},  // a letter of another script is a word character
      {"\u0663cursor-agent x", "\u0663cursor-agent x"},  // so is a digit of another script
      {"x cursor-agent\u0301", "x"},                // a combining mark is not a word character
      {"+a +b  -c   hi", "hi"},
      {"+B-cHello", "Hello"},
      {"-Hello", "ello"},
      {" -Hello", "-Hello"},
      {"+1 555 0100", "+1 555 0100"},
      {"+\u00e9t\u00e9", "+\u00e9t\u00e9"},          // only ASCII letters make a switch
      {"ok\u00a0\u00a0fine\u2028x", "ok fine x"},
      {"\uFFFC", "\uFFFC"},
      {"\x01\x02\x1f\x7f", ""},
      {"tab\there\rthere", "tab here there"},
      {"a\u3000\u3000b\u0085c", "a b c"},
      {"zero\u200bwidth", "zero\u200bwidth"},       // U+200B is not white space
      {"cursor-agent\u00e9 x", "cursor-agent\u00e9 x"},  // a word character after it, beyond ASCII
      {"\U0001F600 cursor-agent", "\U0001F600"},
      {"+a\u3000-b\u00a0\x01hi", "hi"},               // white space beyond ASCII ends a switch too
      {"\u2000\u200a\u205f\u202f\u1680", ""},
      {"x\u2029", "x"},
      // C2, E1, E2 and E3 start white space and other characters alike.
      {"\u0085\u00a9\u00a0\u00b5", "\u00a9 \u00b5"},
      {"\u1e00\u1680\u1e01", "\u1e00 \u1e01"},
      {"a\u2010b\u2009c", "a\u2010b c"},
      {"\u3001\u3000\u3002", "\u3001 \u3002"},
  };
  std::string reused = "left over from a longer text";
  for (const auto& c : cases) {
    EXPECT_EQ(clean_display_text(c.given), c.want) << '"' << c.given << '"';
    clean_valid_display_text(c.given, reused);
    EXPECT_EQ(reused, c.want) << '"' << c.given << "\" into a used buffer";
  }
}

TEST(DisplayTextTest, IllFormedBytesNeverFail) {
  EXPECT_EQ(clean_display_text(std::string("ok\xff\xfe", 4)), "ok\uFFFD\uFFFD");
}

}  // namespace
}  // namespace threadmere
