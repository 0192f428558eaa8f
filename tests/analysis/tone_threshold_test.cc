// The tone labels at their bounds: a compound of exactly 0.05 is positive
// and exactly -0.05 negative; 0.0499 and -0.0499 are neutral. The scorer only
// takes text, so each case is a text that scores the value named: a word, a
// negated word ("not" scales a valence by -0.74) and a booster or dampener
// two words before it (0.95 * 0.293 = 0.27835 away from or towards zero).
// A sum s scores s / sqrt(s * s + 15), rounded to four places.
#include <gtest/gtest.h>

#include <string_view>

#include "analysis/analysis_panels.h"
#include "analysis/analysis_records.h"
#include "analysis/quick_take.h"
#include "service/analysis_json.h"
#include "support/messages_fixture.h"
#include "support/scope_builder.h"

namespace threadmere {
namespace {

using testing::cocoa_ns_utc;
using testing::MessagesFixture;
using testing::scope_of;
using testing::ScopedTimeZone;

struct BoundCase {
  std::string_view text;
  double compound;
  std::string_view label;
};

constexpr BoundCase BOUND_CASES[] = {
    {"Broken, not a disaster", 0.05, "positive"},             // -2.1 + 0.74 * 3.1 = 0.194
    {"Effective, not great", -0.05, "negative"},              // 2.1 - 0.74 * 3.1 = -0.194
    {"Admire it, so not adorable", 0.0499, "neutral"},        // 2.1 - 0.74 * 2.2 - 0.27835 = 0.19365
    {"Broken, so not catastrophic", -0.0499, "neutral"},      // -2.1 + 0.74 * 2.2 + 0.27835 = -0.19365
    {"Accepted, slightly not capable", 0.0501, "positive"},   // 1.1 - 0.74 * 1.6 + 0.27835 = 0.19435
    {"Bored, slightly not annoyed", -0.0501, "negative"},     // -1.1 + 0.74 * 1.6 - 0.27835 = -0.19435
};

TEST(ToneThresholdTest, BoundsBelongToTheirLabel) {
  const SentimentAnalyzer analyzer;
  for (const BoundCase& c : BOUND_CASES) {
    SCOPED_TRACE(c.text);
    // The premise first: the text must score exactly the value at the bound.
    EXPECT_EQ(analyzer.polarity_scores(c.text).compound, c.compound);
    EXPECT_EQ(tone_label(analyzer, c.text), c.label);
  }
}

// The panels count labels through their own tally; the bounds must hold there too.
TEST(ToneThresholdTest, LanguagePanelAndQuickTakeCountBoundsAlike) {
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat("Bounds");
  fixture.join_handle(chat, fixture.add_handle("bounds@example.com"));
  int second = 0;
  for (const BoundCase& c : BOUND_CASES) {
    fixture.add_chat_message(chat, {.text = std::string(c.text), .date = cocoa_ns_utc(2024, 3, 1, 9, 0, second++)});
  }
  fixture.finish();
  Archive archive(fixture.path());
  ConversationAnalysis analysis(archive);
  const JsonValue language =
      panel_json(get_detailed_analysis(analysis, "language", scope_of({{"conversation_id", chat}})));
  const JsonValue take = quick_take_json(get_quick_take(analysis, scope_of({{"conversation_id", chat}})));
  for (const JsonValue* tone : {&language["tone"], &take["signals"]["tone"]}) {
    EXPECT_EQ((*tone)["qualified_message_count"], 6);
    EXPECT_EQ((*tone)["distribution"]["positive"], 2);
    EXPECT_EQ((*tone)["distribution"]["neutral"], 2);
    EXPECT_EQ((*tone)["distribution"]["negative"], 2);
  }
}

}  // namespace
}  // namespace threadmere
