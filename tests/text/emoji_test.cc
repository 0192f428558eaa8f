#include "text/emoji.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace threadmere::text {
namespace {

std::vector<std::string> emoji_in(EmojiFinder& finder, std::string_view text) {
  std::vector<std::string_view> found;
  finder.find(text, found);
  return {found.begin(), found.end()};
}

TEST(EmojiFinderTest, WholeClustersOfEveryKind) {
  EmojiFinder finder;
  const struct {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"plain words, 123 # *", {}},
      {"caf\u00e9 na\u0131\u0308ve \u0416", {}},  // letters and marks are not emoji
      {"ok \U0001F44D", {"\U0001F44D"}},
      // Skin tones stay with their base; the bare base is another emoji.
      {"\U0001F44D\U0001F3FD\U0001F44D", {"\U0001F44D\U0001F3FD", "\U0001F44D"}},
      // A ZWJ family and a ZWJ profession are one emoji each.
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467 and \U0001F469\U0001F3FE\u200D\U0001F4BB",
       {"\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F469\U0001F3FE\u200D\U0001F4BB"}},
      // Flags pair their regional indicators in order; an odd one out is no flag.
      {"\U0001F1F5\U0001F1F9\U0001F1EF\U0001F1F5\U0001F1EB", {"\U0001F1F5\U0001F1F9", "\U0001F1EF\U0001F1F5"}},
      // A tag flag (England) is one cluster.
      {"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F!",
       {"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"}},
      // Keycaps with and without the emoji variation selector; a digit with a selector alone is none.
      {"1\uFE0F\u20E3 #\u20E3 *\uFE0F\u20E3 7\uFE0F", {"1\uFE0F\u20E3", "#\u20E3", "*\uFE0F\u20E3"}},
      // Text-style pictographs count, with or without their selector.
      {"\u2764\uFE0F \u2764 \u00A9", {"\u2764\uFE0F", "\u2764", "\u00A9"}},
      {"\u20E3 alone", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(emoji_in(finder, c.text), c.want) << c.text;
}

TEST(EmojiFinderTest, IllFormedBytesAreNoEmojiAndDoNotShiftTheOthers) {
  EmojiFinder finder;
  EXPECT_EQ(emoji_in(finder, "\xff\U0001F600\xe2\x9d"), std::vector<std::string>{"\U0001F600"});
}

TEST(EmojiFinderTest, ReusedAcrossTexts) {
  EmojiFinder finder;
  EXPECT_EQ(emoji_in(finder, "a \U0001F600 b"), std::vector<std::string>{"\U0001F600"});
  EXPECT_EQ(emoji_in(finder, "none here"), std::vector<std::string>{});
  EXPECT_EQ(emoji_in(finder, "\U0001F389\U0001F389"), (std::vector<std::string>{"\U0001F389", "\U0001F389"}));
}

TEST(EmojiFinderTest, QuickTestPassesOnlyWhatCouldHoldAnEmoji) {
  for (const char* text : {"\U0001F600", "x\u20E3", "\U0001F1F5", "\u00A9"}) EXPECT_TRUE(may_hold_emoji(text)) << text;
  for (const char* text : {"", "ascii only", "\u00E9\u0416\u65E5\u672C", "\xff\xfe"}) {
    EXPECT_FALSE(may_hold_emoji(text)) << text;
  }
}

}  // namespace
}  // namespace threadmere::text
