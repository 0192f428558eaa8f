/*
 * Compares two ways of writing a row as JSON: append_legacy_row_json, which appends text directly,
 * and to_json_text over the tree from to_json. Each row goes through once without a sentiment
 * argument and then once for each sentiment value. A second test expects a JsonWriteError when the
 * text is not valid UTF-8.
 */
#include "legacy/legacy_rows.h"

#include <gtest/gtest.h>

#include "store/cocoa_time.h"

namespace threadmere {
namespace {

// The rows of a list are written straight to text; the bytes must be those
// of the JSON tree they stand for, whatever the fields hold.
TEST(LegacyRowsTest, WrittenTextIsTheTreesText) {
  LocalDateTime noon;
  noon.year = 2024;
  noon.month = 3;
  noon.day = 5;
  noon.hour = 12;
  noon.microsecond = 250;
  // The last id is 2^53 + 1, the first whole number a double cannot hold, so an id that passed
  // through a double would be written as 9007199254740992.
  const LegacyMessageRow rows[] = {
      {.message_id = 1, .text = std::string(ATTACHMENT_PLACEHOLDER)},
      {.message_id = -7,
       .text = "say \"hi\"\\ then\ttab\x01 \x7f caf\u00e9 \U0001F600 \u2028",
       .date = noon,
       .is_from_me = true,
       .has_attachments = true,
       .contact = "+15550102030 (Fam\u00edlia)",
       .service = "iMessage",
       .chat_room = "chat123",
       .is_group_chat = true,
       .participant_count = 3,
       .chat_name = "Fam\u00edlia"},
      {.message_id = 9007199254740993, .text = "", .contact = "", .service = std::nullopt, .participant_count = 1},
  };
  // The empty optional must be written as a null member, which differs from the call without the
  // argument, where no such member appears.
  const std::optional<SentimentScores> sentiments[] = {
      std::nullopt, SentimentScores{.neg = 0.0, .neu = 0.5, .pos = 0.5, .compound = -0.0},
      SentimentScores{.neg = 0.123, .neu = 0.877, .pos = 0.0, .compound = 1e-05}};
  for (const LegacyMessageRow& row : rows) {
    std::string written;
    append_legacy_row_json(written, row);
    EXPECT_EQ(written, to_json_text(row.to_json())) << row.message_id;
    for (const std::optional<SentimentScores>& sentiment : sentiments) {
      JsonValue record = row.to_json();
      record["sentiment"] = sentiment ? tone_scores_json(*sentiment) : JsonValue(nullptr);
      std::string with_tone;
      append_legacy_row_json(with_tone, row, sentiment);
      EXPECT_EQ(with_tone, to_json_text(record)) << row.message_id;
    }
  }
}

TEST(LegacyRowsTest, TextThatIsNotUtf8IsRefused) {
  LegacyMessageRow row{.message_id = 1, .text = "bad \xff byte"};
  std::string written;
  EXPECT_THROW(append_legacy_row_json(written, row), JsonWriteError);
}

}  // namespace
}  // namespace threadmere
