/*
 * Checks the insights record for a scope: hour grid, streaks, initiations, replies, senders, emoji
 * and days. A test writes messages into a fixture database, and get_insights computes the figures
 * that insights_json turns into the JSON compared here. Hours and days follow the local time zone,
 * which tests that depend on it set first, while gaps between messages are measured between
 * instants. Undated messages count in the totals, senders and emoji but not in the figures built
 * on time. Where insights and aggregate_scope report the same quantity, tests compare the two, and
 * the last tests cover what is cached.
 */
#include "analysis/insights.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "analysis/scope_aggregate.h"
#include "service/analysis_json.h"
#include "support/messages_fixture.h"
#include "support/problem_matchers.h"
#include "support/scope_builder.h"

namespace threadmere {
namespace {

using testing::cocoa_ns_utc;
using testing::MessageRow;
using testing::MessagesFixture;
using testing::problem_of;
using testing::scope_of;
using testing::ScopedTimeZone;

// Returns the same map whatever addresses are asked for. The lambda holds its own copy, so it
// stays valid after this function has returned.
ContactNameSource names(ContactNames map) {
  return ContactNameSource::replacement([map](const std::vector<std::string>&) { return map; });
}

// The system lookup knows Ann, but it answers only for the live database.
ContactNameSource system_names() {
  return ContactNameSource::system(
      [](const std::vector<std::string>&) { return ContactNames{{"+15550102030", "Ann Lee"}}; });
}

// Opens a new archive and analysis for each call, so no result comes from an earlier call's cache.
// Tests about caching build their own analysis instead. With the default source the fixture's
// senders stay unnamed, as it is not the live database.
JsonValue insights_of(const MessagesFixture& fixture, const AnalysisScope& scope,
                      ContactNameSource source = system_names()) {
  Archive archive(fixture.path(), std::move(source));
  ConversationAnalysis analysis(archive);
  return insights_json(get_insights(analysis, scope));
}

// The grid's non-zero cells as (weekday row, hour) -> count.
std::map<std::pair<int, int>, int64_t> busy_cells(const JsonValue& grid) {
  // The grid's shape, 7 rows of 24 hours, is checked on the way, so each test that calls this
  // covers it too. EXPECT is used because ASSERT cannot appear in a function that returns a value.
  // Row 0 is Monday and row 6 is Sunday.
  std::map<std::pair<int, int>, int64_t> cells;
  EXPECT_EQ(grid.size(), 7u);
  for (int row = 0; row < static_cast<int>(grid.size()); ++row) {
    EXPECT_EQ(grid[row].size(), 24u);
    for (int hour = 0; hour < static_cast<int>(grid[row].size()); ++hour) {
      if (grid[row][hour] != 0) cells[{row, hour}] = grid[row][hour].get<int64_t>();
    }
  }
  return cells;
}

// "p07@example.org": numbered addresses that sort as their numbers do.
std::string numbered_address(int number) {
  return std::string(number < 10 ? "p0" : "p") + std::to_string(number) + "@example.org";
}

JsonValue streak(int64_t days, const char* first, const char* last) {
  return JsonValue{{"days", days}, {"first", first}, {"last", last}};
}

TEST(InsightsTest, RecordShapeOfAnEmptyScope) {
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat();
  fixture.finish();
  // The limit is there to show that the record drops it: the scope it reports has a null limit.
  const JsonValue record = insights_of(fixture, scope_of({{"conversation_id", chat}, {"limit", std::string("7")}}));
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "scope", "analysis_coverage", "total_matching_count",
                                            "analyzed_count", "analyzed_text_count", "truncated", "hour_grid",
                                            "streaks", "initiations", "replies", "senders", "emoji", "days"}));
  EXPECT_EQ(record["scope"]["limit"], nullptr);
  // Counts are zero and lists empty, while streaks and medians are null, because a scope without
  // messages has no day or interval to name. The gap of 6 hours is reported all the same, as it is
  // a rule and not a finding.
  EXPECT_EQ(record["total_matching_count"], 0);
  EXPECT_TRUE(busy_cells(record["hour_grid"]).empty());
  EXPECT_EQ(to_json_text(record["streaks"]), R"({"longest": null, "latest": null})");
  EXPECT_EQ(to_json_text(record["initiations"]), R"({"gap_hours": 6, "sent": 0, "received": 0})");
  EXPECT_EQ(to_json_text(record["replies"]),
            R"({"sent": {"count": 0, "median_seconds": null}, "received": {"count": 0, "median_seconds": null}})");
  EXPECT_EQ(record["senders"], JsonValue::array());
  EXPECT_EQ(record["emoji"], JsonValue::array());
  EXPECT_EQ(record["days"], JsonValue::array());
}

// New York: clocks went back on 2023-11-05 and 2024-11-03 and forward on
// 2024-03-10, all Sundays. Hours and days are local; gaps are instants.
TEST(InsightsTest, DaylightSavingDaysAndUndatedMessages) {
  ScopedTimeZone new_york("America/New_York");
  MessagesFixture fixture;
  const int64_t person = fixture.add_handle("+1 (555) 010-2030");
  const int64_t chat = fixture.add_chat();
  // Your own messages carry handle 0, the others the one person's handle, so the senders list
  // below has exactly two entries.
  auto add = [&](std::optional<int64_t> date, bool from_me) {
    fixture.add_chat_message(chat,
                             {.text = "hi", .date = date, .is_from_me = from_me, .handle_id = from_me ? 0 : person});
  };
  add(cocoa_ns_utc(2023, 11, 5, 5, 30), false);  // 01:30 EDT
  add(cocoa_ns_utc(2023, 11, 5, 6, 30), false);  // 01:30 EST, an hour later
  add(cocoa_ns_utc(2024, 3, 10, 5, 30), false);  // 00:30 EST
  add(cocoa_ns_utc(2024, 3, 10, 11, 15), true);  // 07:15 EDT: 6 h 45 on the clock, 5 h 45 apart
  add(cocoa_ns_utc(2024, 11, 3, 4, 40), false);  // 00:40 EDT
  add(cocoa_ns_utc(2024, 11, 3, 10, 50), true);  // 05:50 EST: 5 h 10 on the clock, 6 h 10 apart
  // One undated message on each side. They raise the total to 8 and the senders to 5 and 3, while
  // the grid, the days, the initiations and the replies see only the six dated ones.
  add(std::nullopt, false);
  add(std::nullopt, true);
  fixture.finish();
  const JsonValue record = insights_of(fixture, scope_of({{"conversation_id", chat}}));

  EXPECT_EQ(record["total_matching_count"], 8);
  // Both 01:30 messages fall in the same cell although they are an hour apart, because the clock
  // showed that hour twice. The cell for hour 0 holds 00:30 and 00:40 from two different Sundays.
  const std::map<std::pair<int, int>, int64_t> sunday_hours = {{{6, 0}, 2}, {{6, 1}, 2}, {{6, 5}, 1}, {{6, 7}, 1}};
  EXPECT_EQ(busy_cells(record["hour_grid"]), sunday_hours);
  EXPECT_EQ(to_json_text(record["days"]), R"([{"date": "2023-11-05", "sent": 0, "received": 2, "total": 2}, )"
                                          R"({"date": "2024-03-10", "sent": 1, "received": 1, "total": 2}, )"
                                          R"({"date": "2024-11-03", "sent": 1, "received": 1, "total": 2}])");
  // Newest first: 05:50 opens (6 h 10 after 00:40), 00:40 opens (months later), 07:15 does not
  // (5 h 45), 00:30 opens, 01:30 EST does not (an hour), 01:30 EDT opens as the oldest.
  EXPECT_EQ(to_json_text(record["initiations"]), R"({"gap_hours": 6, "sent": 1, "received": 3})");
  // Sent replies: 6 h 10 and 5 h 45; the received reply reaches from March to November.
  const double march_to_november = 20539500.0;  // 2024-03-10T11:15Z to 2024-11-03T04:40Z
  // 6 h 10 is 22,200 seconds and 5 h 45 is 20,700. With an even count the median is the mean of
  // the middle two, here 21,450.
  EXPECT_EQ(record["replies"]["sent"], (JsonValue{{"count", 2}, {"median_seconds", (22200.0 + 20700.0) / 2}}));
  EXPECT_EQ(record["replies"]["received"], (JsonValue{{"count", 1}, {"median_seconds", march_to_november}}));
  EXPECT_EQ(record["streaks"]["longest"], streak(1, "2024-11-03", "2024-11-03"));  // a tie of single days
  EXPECT_EQ(record["streaks"]["latest"], streak(1, "2024-11-03", "2024-11-03"));
  // The handle was written with spaces and brackets, and the record shows the normalized number.
  // The name is null although the lookup knows this number, because the fixture is not the live
  // database.
  EXPECT_EQ(to_json_text(record["senders"]),
            R"([{"address": "+15550102030", "name": null, "is_from_me": false, "messages": 5}, )"
            R"({"address": null, "name": null, "is_from_me": true, "messages": 3}])");
}

TEST(InsightsTest, RepliesSplitTheAggregatesIntervalsByTheNewerMessage) {
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat();
  // Oldest first: received 09:45, sent 09:50 (5 min), received 10:00 (10 min), sent 10:05 (5 min),
  // sent 10:06, received 10:30 (24 min), undated received.
  const struct {
    int minute;
    bool from_me;
  } rows[] = {{45, false}, {50, true}, {60, false}, {65, true}, {66, true}, {90, false}};
  // Minutes run past 59 and are counted from 09:00, so 60 is 10:00 and 90 is 10:30.
  for (const auto& row : rows) {
    fixture.add_chat_message(chat,
                             {.text = "x", .date = cocoa_ns_utc(2024, 1, 1, 9, row.minute), .is_from_me = row.from_me});
  }
  // Without a date there is no instant to measure from, so this message neither makes a reply nor
  // breaks the pairs around it.
  fixture.add_chat_message(chat, {.text = "x"});
  fixture.finish();
  Archive archive(fixture.path());
  ConversationAnalysis analysis(archive);
  const AnalysisScope scope = scope_of({{"conversation_id", chat}});
  const JsonValue replies = insights_json(get_insights(analysis, scope))["replies"];
  // The sent message at 10:06 follows another sent one and is no reply, so the sent side has just
  // the two gaps of 5 minutes.
  EXPECT_EQ(replies["sent"], (JsonValue{{"count", 2}, {"median_seconds", 300.0}}));
  // The 10:30 reply is timed from 10:06, the last message before it, not from 10:05: 24 minutes,
  // or 1,440 seconds. With the 600 seconds of the other reply the median is 1,020.
  EXPECT_EQ(replies["received"], (JsonValue{{"count", 2}, {"median_seconds", (600.0 + 1440.0) / 2}}));
  const ScopeAggregate aggregate = aggregate_scope(archive, scope);
  // The aggregate does not split by side. Its intervals are 300, 300, 600 and 1,440 seconds, so
  // the median is the mean of the middle two, 450.
  EXPECT_EQ(aggregate.median_response_seconds, (300.0 + 600.0) / 2);  // the same four intervals
}

TEST(InsightsTest, StreaksRunOverLocalCalendarDays) {
  ScopedTimeZone new_york("America/New_York");
  struct Day {
    int year, month, day, hour;
  };  // UTC
  // In the first case the local days are March 9, 10 and 11, a run of three. By UTC dates the 10th
  // would be missing and the run would break. December 30 to January 1 is also three days long: it
  // crosses the year's end, and the second message on January 1 adds nothing. The later of the two
  // runs is reported as the longest.
  const struct {
    const char* name;
    std::vector<Day> days;
    // The latest streak is the run that ends on the newest day with messages, even if it is a
    // single day and shorter than the longest.
    JsonValue longest, latest;
  } cases[] = {
      {"two runs of three tie: the later one wins; the latest is the last day alone",
       // 2024-03-11T03:30Z is still the 10th in New York, the day the clocks went forward.
       {{2024, 3, 9, 17},
        {2024, 3, 11, 3},
        {2024, 3, 11, 16},
        {2024, 12, 30, 17},
        {2024, 12, 31, 17},
        {2025, 1, 1, 17},
        {2025, 1, 1, 18},
        {2025, 2, 14, 17}},
       streak(3, "2024-12-30", "2025-01-01"),
       streak(1, "2025-02-14", "2025-02-14")},
      {"the longest run is older than the latest",
       {{2024, 1, 1, 17}, {2024, 1, 2, 17}, {2024, 1, 3, 17}, {2024, 1, 4, 17}, {2024, 1, 10, 17}, {2024, 1, 11, 17}},
       streak(4, "2024-01-01", "2024-01-04"),
       streak(2, "2024-01-10", "2024-01-11")},
      {"one day", {{2024, 2, 29, 12}}, streak(1, "2024-02-29", "2024-02-29"), streak(1, "2024-02-29", "2024-02-29")},
  };
  for (const auto& c : cases) {
    // Each case gets its own database, since days left from another case could join or lengthen
    // its runs.
    MessagesFixture fixture;
    const int64_t chat = fixture.add_chat();
    for (const Day& day : c.days) {
      fixture.add_chat_message(chat, {.text = "x", .date = cocoa_ns_utc(day.year, day.month, day.day, day.hour)});
    }
    // An undated message belongs to no day, so it must leave both streaks as they are.
    fixture.add_chat_message(chat, {.text = "undated"});
    fixture.finish();
    const JsonValue streaks = insights_of(fixture, scope_of({{"conversation_id", chat}}))["streaks"];
    EXPECT_EQ(streaks["longest"], c.longest) << c.name;
    EXPECT_EQ(streaks["latest"], c.latest) << c.name;
  }
}

TEST(InsightsTest, GroupSendersByAddressWithNames) {
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  // This number and the next are written differently but normalize to the same address, so their
  // messages are counted under one sender.
  const int64_t ann_imessage = fixture.add_handle("+1 (555) 010-2030");
  const int64_t ann_sms = fixture.add_handle("+15550102030");
  const int64_t bo = fixture.add_handle(" Bo@Example.com ");
  const int64_t blank = fixture.add_handle("  ");
  const int64_t chat = fixture.add_chat("Trip", 43);
  // Goes up with each message, so no two share a date and the scan order is definite.
  int minute = 0;
  auto add = [&](int64_t handle_id, bool from_me = false) {
    fixture.add_chat_message(
        chat,
        {.text = "x", .date = cocoa_ns_utc(2024, 1, 1, 9, minute++), .is_from_me = from_me, .handle_id = handle_id});
  };
  for (const int64_t handle : {ann_imessage, ann_sms, ann_imessage}) add(handle);  // one person on two services
  for (int count = 0; count < 3; ++count) add(bo);
  for (const int64_t handle : {int64_t{0}, ann_imessage}) add(handle, true);   // yours, whatever handle they carry
  // The three ways of having no address end in one entry with a null address, not in three.
  for (const int64_t handle : {int64_t{0}, int64_t{999}, blank}) add(handle);  // no handle, no row, no address
  fixture.finish();
  // Three senders tie at 3 messages. Those with an address come first, in text order, so "+1..."
  // precedes "bo@...", and the unknown sender follows. An empty name from the lookup is reported
  // as null, not as an empty string.
  const JsonValue record = insights_of(fixture, scope_of({{"conversation_id", chat}}),
                                       names({{"+15550102030", "Ann Lee"}, {"bo@example.com", ""}}));
  EXPECT_EQ(to_json_text(record["senders"]),
            R"([{"address": "+15550102030", "name": "Ann Lee", "is_from_me": false, "messages": 3}, )"
            R"({"address": "bo@example.com", "name": null, "is_from_me": false, "messages": 3}, )"
            R"({"address": null, "name": null, "is_from_me": false, "messages": 3}, )"
            R"({"address": null, "name": null, "is_from_me": true, "messages": 2}])");

  // Names are joined only to the live database; this one is not.
  const JsonValue unnamed = insights_of(fixture, scope_of({{"conversation_id", chat}}));
  EXPECT_EQ(unnamed["senders"][0]["name"], nullptr);
}

TEST(InsightsTest, SendersTieYoursBeforeUnknownAndStopAtFifty) {
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat("Everyone", 43);
  int64_t second = 0;
  // Dates are in nanoseconds, so adding 1,000,000,000 each time puts every message one second
  // after the one before.
  auto add = [&](int64_t handle_id, bool from_me = false) {
    fixture.add_chat_message(chat, {.text = "x",
                                    .date = cocoa_ns_utc(2024, 1, 1) + (second++) * 1000000000,
                                    .is_from_me = from_me,
                                    .handle_id = handle_id});
  };
  // Handles are created from p55 down to p01, the reverse of the expected order, so a list that
  // merely followed the order of creation would fail.
  for (int index = 55; index >= 1; --index) {
    const std::string address = numbered_address(index);
    add(fixture.add_handle(address));
  }
  // Two received and two sent without a handle give two entries of 2 messages each, ahead of the
  // 55 senders with one.
  for (const bool from_me : {false, false, true, true}) add(0, from_me);
  fixture.finish();
  const JsonValue senders = insights_of(fixture, scope_of({{"conversation_id", chat}}))["senders"];
  // There are 57 senders in all. The two entries without an address take the first places, which
  // leaves 48 for the numbered ones, so p49 to p55 are cut.
  ASSERT_EQ(senders.size(), MAX_INSIGHT_SENDERS);
  // At equal counts your own entry goes before the unknown sender's.
  EXPECT_EQ(senders[0], (JsonValue{{"address", nullptr}, {"name", nullptr}, {"is_from_me", true}, {"messages", 2}}));
  EXPECT_EQ(senders[1], (JsonValue{{"address", nullptr}, {"name", nullptr}, {"is_from_me", false}, {"messages", 2}}));
  for (size_t index = 2; index < senders.size(); ++index) {
    // Index 2 is p01, hence the shift by one.
    const std::string address = numbered_address(static_cast<int>(index) - 1);
    EXPECT_EQ(senders[index]["address"], address) << index;  // ascending; p48 is the last kept
    EXPECT_EQ(senders[index]["messages"], 1) << index;
  }
}

TEST(InsightsTest, EmojiAreWholeClustersMostFrequentFirstTiesInScanOrder) {
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat();
  // A family joined by U+200D, a flag made of two regional indicators and a keycap that begins
  // with the digit 1 must each count as one emoji. The thumb with a skin tone is a different emoji
  // from the plain thumb. The plain one occurs in two texts and leads with 2, although the scan
  // meets three others before it.
  const char* texts[] = {
      // Oldest first; the scan reads them newest first.
      "party \U0001F389",
      "\U0001F44D\U0001F3FD and \U0001F44D",
      "\U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F1F5\U0001F1F9 1\uFE0F\u20E3 \U0001F44D",
      "no emoji at all",
  };
  int day = 1;
  for (const char* text : texts) fixture.add_chat_message(chat, {.text = text, .date = cocoa_ns_utc(2024, 1, day++)});
  fixture.add_chat_message(chat, {.text = "\u2764\uFE0F"});  // undated texts count too
  // The newest message of all has no text and adds no emoji.
  fixture.add_chat_message(chat, {.date = cocoa_ns_utc(2024, 2, 1), .cache_has_attachments = 1});
  fixture.finish();
  const JsonValue emoji = insights_of(fixture, scope_of({{"conversation_id", chat}}))["emoji"];
  // Ties follow the scan: the newest text with emoji comes first, "party" later, and the undated
  // heart last, after all the dated texts. The JSON text escapes characters outside ASCII, so the
  // raw strings hold surrogate pairs written out as backslash sequences.
  EXPECT_EQ(to_json_text(emoji), R"([{"emoji": "\ud83d\udc4d", "count": 2}, )"
                                 R"({"emoji": "\ud83d\udc68\u200d\ud83d\udc69\u200d\ud83d\udc67", "count": 1}, )"
                                 R"({"emoji": "\ud83c\uddf5\ud83c\uddf9", "count": 1}, )"
                                 R"({"emoji": "1\ufe0f\u20e3", "count": 1}, )"
                                 R"({"emoji": "\ud83d\udc4d\ud83c\udffd", "count": 1}, )"
                                 R"({"emoji": "\ud83c\udf89", "count": 1}, )"
                                 R"({"emoji": "\u2764\ufe0f", "count": 1}])");
}

TEST(InsightsTest, AtMostTenEmoji) {
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat();
  std::string many;
  // Encodes each code point by hand as four bytes of UTF-8. The fixed first byte 0xF0 fits here
  // because these code points lie below U+40000. U+1F600, for example, becomes F0 9F 98 80. The
  // faces stand side by side with nothing between them and must still be counted one by one.
  for (char32_t emoji = 0x1F600; emoji < 0x1F60C; ++emoji) {  // twelve faces
    many += static_cast<char>(0xF0);
    many += static_cast<char>(0x80 | ((emoji >> 12) & 0x3F));
    many += static_cast<char>(0x80 | ((emoji >> 6) & 0x3F));
    many += static_cast<char>(0x80 | (emoji & 0x3F));
  }
  fixture.add_chat_message(chat, {.text = many, .date = cocoa_ns_utc(2024, 1, 1)});
  // Repeats the last of the twelve faces, which gives it a count of 2 and lifts it to the top.
  fixture.add_chat_message(chat, {.text = "\U0001F60B", .date = cocoa_ns_utc(2024, 1, 2)});
  fixture.finish();
  const JsonValue emoji = insights_of(fixture, scope_of({{"conversation_id", chat}}))["emoji"];
  ASSERT_EQ(emoji.size(), TOP_EMOJI_COUNT);
  EXPECT_EQ(emoji[0], (JsonValue{{"emoji", "\U0001F60B"}, {"count", 2}}));
  EXPECT_EQ(emoji[1]["emoji"], "\U0001F600");
  // The repeated face takes one of the ten places and the other nine go to U+1F600 through U+1F608
  // in the order met, so U+1F609 and U+1F60A are left out.
  EXPECT_EQ(emoji[9]["emoji"], "\U0001F608");
}

TEST(InsightsTest, CoverExactlyTheMessagesOfTheScope) {
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  const int64_t first = fixture.add_chat();
  const int64_t second = fixture.add_chat();
  const int64_t ann = fixture.add_handle("ann@example.org");
  const int64_t shared = fixture.add_chat_message(
      first, {.text = "both \U0001F600", .date = cocoa_ns_utc(2024, 1, 1, 10), .handle_id = ann});
  // The same message row now belongs to both chats. Each chat's scope includes it, but the whole
  // archive must count it once.
  fixture.join_message(second, shared);
  fixture.add_chat_message(first, {.text = "mine", .date = cocoa_ns_utc(2024, 1, 1, 11), .is_from_me = 1});
  fixture.add_chat_message(second,
                           {.date = cocoa_ns_utc(2024, 1, 2, 11), .handle_id = ann, .cache_has_attachments = 1});
  // Belongs to no chat, so among these cases only the scopes that cover the whole archive can
  // reach it.
  fixture.add_message({.text = "in no chat", .date = cocoa_ns_utc(2024, 1, 3, 11), .handle_id = ann});
  // A row with this associated message type is counted in none of the cases: the archive has 4
  // messages, not 5, and the first chat has 2.
  fixture.add_chat_message(first,
                           {.text = "a reaction", .date = cocoa_ns_utc(2024, 1, 4), .associated_message_type = 2000});
  fixture.finish();
  Archive archive(fixture.path());
  ConversationAnalysis analysis(archive);
  // The archive holds the shared message, "mine", the attachment and the one outside any chat: 4.
  // Messages only drops the attachment. The second chat, received, holds the shared message and
  // the attachment. The one-day case has the same start and end date and still finds the
  // attachment of January 2, so both ends are included.
  const struct {
    const char* name;
    AnalysisScope scope;
    int64_t total;
  } cases[] = {
      {"archive", AnalysisScope(), 4},
      {"archive, messages only", scope_of({{"content_scope", std::string("messages-only")}}), 3},
      {"first chat", scope_of({{"conversation_id", first}}), 2},
      {"second chat, received", scope_of({{"conversation_id", second}, {"direction", std::string("received")}}), 2},
      {"archive, one day",
       scope_of({{"start_date", std::string("2024-01-02")}, {"end_date", std::string("2024-01-02")}}), 1},
  };
  for (const auto& c : cases) {
    // One analysis serves all the cases, so a cached result that ignored part of the scope would
    // show up as a wrong total.
    const JsonValue record = insights_json(get_insights(analysis, c.scope));
    const ScopeAggregate aggregate = aggregate_scope(archive, c.scope);
    EXPECT_EQ(aggregate.total, c.total) << c.name;
    EXPECT_EQ(record["total_matching_count"], c.total) << c.name;
    EXPECT_EQ(record["analyzed_text_count"], aggregate.text_messages) << c.name;
    // The grid, the days and the senders are three separate ways of dividing the same messages, so
    // each must add up to the total. For senders this holds because there are far fewer than the
    // fifty that are kept.
    int64_t in_grid = 0, in_days = 0, by_senders = 0;
    for (const auto& row : record["hour_grid"]) {
      for (const auto& count : row) in_grid += count.get<int64_t>();
    }
    for (const auto& day : record["days"]) in_days += day["total"].get<int64_t>();
    for (const auto& sender : record["senders"]) by_senders += sender["messages"].get<int64_t>();
    EXPECT_EQ(in_grid, c.total) << c.name;  // every message here is dated
    EXPECT_EQ(in_days, c.total) << c.name;
    EXPECT_EQ(by_senders, c.total) << c.name;
    EXPECT_EQ(static_cast<int64_t>(record["days"].size()), aggregate.active_days) << c.name;
  }
  EXPECT_EQ(insights_json(get_insights(analysis, AnalysisScope()))["emoji"][0]["count"], 1);  // the shared message once
}

TEST(InsightsTest, CachedPerScopeWithoutItsLimit) {
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat();
  fixture.add_chat_message(chat, {.text = "hello", .date = cocoa_ns_utc(2024, 1, 1)});
  fixture.finish();
  Archive archive(fixture.path());
  ConversationAnalysis analysis(archive);
  const JsonValue first = insights_json(get_insights(analysis, scope_of({{"conversation_id", chat}})));
  // Insights are stored as a single entry for the scope.
  EXPECT_EQ(analysis.aggregate_cache().size(), 1u);
  // An exclusive lock makes any read wait and fail: a second request must not read.
  Connection writer = testing::open_writer(fixture.path());
  ASSERT_EQ(sqlite3_exec(writer.get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The first repeat asks for the same scope and the second adds a limit. Both must give the same
  // record without touching the database.
  EXPECT_EQ(insights_json(get_insights(analysis, scope_of({{"conversation_id", chat}}))), first);
  EXPECT_EQ(insights_json(get_insights(analysis, scope_of({{"conversation_id", chat}, {"limit", std::string("3")}}))),
            first);
  sqlite3_exec(writer.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  // Closes the second connection once its lock has been released.
  writer.reset();
  // Still one entry, so the request with a limit found the same key and did not add its own.
  EXPECT_EQ(analysis.aggregate_cache().size(), 1u);
}

TEST(InsightsTest, MissingConversationStoresNothing) {
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat();
  fixture.finish();
  Archive archive(fixture.path());
  ConversationAnalysis analysis(archive);
  // The fixture has one chat, so the id after it does not exist. The request must fail as a
  // missing conversation and not return the empty record that an existing chat without messages
  // gets.
  const auto problem = problem_of([&] { get_insights(analysis, scope_of({{"conversation_id", chat + 1}})); });
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->not_found, NotFound::Kind::conversation);
  EXPECT_EQ(analysis.aggregate_cache().size(), 0u);
  // A reader opened for the failed request must be given back although the call ended in an error.
  EXPECT_EQ(archive.open_readers(), 0);
}

}  // namespace
}  // namespace threadmere
