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
  };
  for (const auto& c : cases) EXPECT_EQ(clean_display_text(c.given), c.want) << '"' << c.given << '"';
}

TEST(DisplayTextTest, IllFormedBytesNeverFail) {
  EXPECT_EQ(clean_display_text(std::string("ok\xff\xfe", 4)), "ok\uFFFD\uFFFD");
}

}  // namespace
}  // namespace threadmere
