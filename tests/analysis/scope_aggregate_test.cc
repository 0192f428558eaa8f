/*
 * Checks the one pass over a scope that yields its totals, daily activity, weekday and time band
 * counts, response times and a sample of the newest messages. The pass runs from the newest
 * message to the oldest, which fixes the order of the rows and makes a response interval the gap
 * between two neighbours of different direction. The limit of a scope bounds the sample but none
 * of the counts. IntervalList, which collects the intervals in microseconds, is checked against
 * the plain median_of on seconds.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "analysis/conversation_analysis.h"
#include "analysis/scope_aggregate.h"
#include "support/messages_fixture.h"
#include "support/scope_builder.h"

namespace threadmere {
namespace {

using testing::cocoa_ns_utc;
using testing::MessagesFixture;
using testing::ScopedTimeZone;

using testing::scope_of;

// A chat without messages has no median and no latest date, which are absent rather than zero, and
// the reader is closed afterwards.
TEST(ScopeAggregateTest, EmptyScope) {
  MessagesFixture fixture;
  fixture.add_chat();
  fixture.finish();
  Archive archive(fixture.path());
  const ScopeAggregate aggregate = aggregate_scope(archive, AnalysisScope());
  EXPECT_EQ(aggregate.total, 0);
  EXPECT_EQ(aggregate.active_days, 0);
  EXPECT_TRUE(aggregate.activity_rows.empty() && aggregate.weekdays.empty() && aggregate.time_bands.empty());
  EXPECT_EQ(aggregate.median_response_seconds, std::nullopt);
  EXPECT_EQ(aggregate.latest_valid_date, std::nullopt);
  EXPECT_TRUE(aggregate.sample.empty());
  EXPECT_EQ(archive.open_readers(), 0);
}

TEST(ScopeAggregateTest, CountsDaysBandsAndResponseIntervals) {
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat();
  // The times on the second day sit on both sides of each band's edge: 05:59 and 06:00, 11:59 and
  // 12:00, 17:59 and 18:00. An edge moved by a minute changes a count below.
  const struct { int day, hour, minute; int64_t from_me; bool attachment; const char* text; } rows[] = {
      {1, 9, 45, 1, false, "first"},    // a Monday
      {1, 9, 50, 0, false, "second"},
      {1, 10, 0, 0, true, "third"},
      {1, 10, 5, 1, false, "fourth"},
      {2, 5, 59, 0, false, "overnight"},
      {2, 6, 0, 1, false, "morning"},
      {2, 11, 59, 0, false, "still morning"},
      {2, 12, 0, 0, false, "afternoon"},
      {2, 17, 59, 1, false, "still afternoon"},
      {2, 18, 0, 1, false, "evening"},
  };
  for (const auto& row : rows) {
    fixture.add_chat_message(chat, {.text = row.text, .date = cocoa_ns_utc(2024, 1, row.day, row.hour, row.minute),
                                    .is_from_me = row.from_me, .handle_id = 0,
                                    .cache_has_attachments = row.attachment ? 1 : 0});
  }
  // It counts in the total, as received and as an attachment, but has no text and belongs to no
  // day, weekday or band. Hence 11 messages in total but 10 in the timeline.
  fixture.add_chat_message(chat, {.date = std::nullopt, .cache_has_attachments = 1});  // undated, attachment only
  fixture.finish();
  Archive archive(fixture.path());
  const ScopeAggregate aggregate =
      aggregate_scope(archive, scope_of({{"conversation_id", chat}, {"limit", std::string("2")}}));
  EXPECT_EQ(aggregate.total, 11);
  EXPECT_EQ(aggregate.sent, 5);
  EXPECT_EQ(aggregate.received, 6);
  EXPECT_EQ(aggregate.attachments, 2);
  EXPECT_EQ(aggregate.text_messages, 10);
  EXPECT_EQ(aggregate.active_days, 2);
  EXPECT_EQ(aggregate.timeline(), (std::vector<std::pair<std::string, int64_t>>{{"2024-01-02", 6}, {"2024-01-01", 4}}));
  EXPECT_EQ(aggregate.activity_rows[0], (ActivityRow{"2024-01-02", 3, 3, 6}));
  // The entries stand in the order in which the pass first meets them, not by count or calendar:
  // the newest message is from Tuesday evening, so "Tuesday" and "evening" lead.
  EXPECT_EQ(aggregate.weekdays.items(), (std::vector<std::pair<std::string, int64_t>>{{"Tuesday", 6}, {"Monday", 4}}));
  EXPECT_EQ(aggregate.time_bands.items(), (std::vector<std::pair<std::string, int64_t>>{
                                              {"evening", 1}, {"afternoon", 2}, {"morning", 6}, {"overnight", 1}}));
  EXPECT_EQ(aggregate.latest_valid_date, "2024-01-02T18:00:00");
  EXPECT_EQ(aggregate.contact_count, 1);  // handle 0 is a value like any other
  // Conversations are counted for the whole archive; a scope of one conversation leaves this at
  // zero.
  EXPECT_EQ(aggregate.conversation_count, 0);
  // The limit of 2 cuts the sample while the total above still says 11.
  ASSERT_EQ(aggregate.sample.size(), 2u);
  EXPECT_EQ(aggregate.sample[0].text, "evening");
  EXPECT_EQ(aggregate.sample[1].text, "still afternoon");  // copies, not the pass's one buffer
  // Newest first the direction changes give 21540 (17:59 -> 12:00), 21540 (11:59 -> 06:00),
  // 60 (06:00 -> 05:59), 71640 (across the night into day 1), 300 and 300: median (300 + 21540) / 2.
  ASSERT_TRUE(aggregate.median_response_seconds);
  EXPECT_EQ(*aggregate.median_response_seconds, 10920.0);
}

TEST(ScopeAggregateTest, MedianAndDirection) {
  // An even count averages the middle pair, an odd one takes the middle value after sorting, and
  // an empty list has no median.
  EXPECT_EQ(median_of({60.0, 180.0}), 120.0);
  EXPECT_EQ(median_of({300.0, 300.0}), 300.0);
  EXPECT_EQ(median_of({5.0, 1.0, 3.0}), 3.0);
  EXPECT_EQ(median_of({}), std::nullopt);

  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat();
  // Newest first the directions are sent, received, received, sent. The changes at 10:05 to 10:00
  // and 9:50 to 9:45 give 300 seconds each; the ten minutes between the two received messages are
  // no response.
  fixture.add_chat_message(chat, {.text = "a", .date = cocoa_ns_utc(2024, 1, 1, 10, 5), .is_from_me = 1});
  fixture.add_chat_message(chat, {.text = "b", .date = cocoa_ns_utc(2024, 1, 1, 10, 0)});
  fixture.add_chat_message(chat, {.text = "c", .date = cocoa_ns_utc(2024, 1, 1, 9, 50)});
  fixture.add_chat_message(chat, {.text = "d", .date = cocoa_ns_utc(2024, 1, 1, 9, 45), .is_from_me = 1});
  fixture.finish();
  Archive archive(fixture.path());
  ConversationAnalysis analysis(archive);
  EXPECT_EQ(aggregate_scope(archive, AnalysisScope()).median_response_seconds, 300.0);
  // With one direction left there is no change of direction, so there is no median either.
  EXPECT_EQ(aggregate_scope(archive, scope_of({{"direction", std::string("sent")}})).median_response_seconds,
            std::nullopt);
}

TEST(ScopeAggregateTest, IntervalListGivesTheMedianOfTheSeconds) {
  constexpr int64_t SHORT_LIMIT = int64_t{UINT32_MAX};  // the largest interval held in four bytes
  // The cases cover the edge between short and long intervals, negative values, repeated values,
  // odd and even counts and the empty list. For example {-7000000, 3, 9000000000000, -2, 4} sorts
  // to -7000000, -2, 3, 4, 9000000000000, so the median is 3 microseconds.
  const std::vector<std::vector<int64_t>> cases = {
      {},
      {300000000},
      {60000000, 180000000},
      {SHORT_LIMIT, SHORT_LIMIT + 1},
      {SHORT_LIMIT + 1, 5, SHORT_LIMIT},
      {-1, 0, 1},
      {-7000000, 3, 9000000000000, -2, 4},           // negatives, short and long, odd count
      {9000000000000, 8000000000000, 7, -5},          // the middle pair straddles two stores
      {-3, -1, -2, -4},
      {1, 1, 1, 1, SHORT_LIMIT + 1, SHORT_LIMIT + 1},
      {123456, 654321, 1000001, 999999, 2, 86400000000},
  };
  for (const auto& microseconds : cases) {
    IntervalList intervals;
    std::vector<double> seconds;
    for (int64_t value : microseconds) {
      intervals.add(value);
      seconds.push_back(static_cast<double>(value) / 1e6);
    }
    // The comparison allows no tolerance, so the list has to round exactly as median_of does on
    // values already turned into seconds.
    EXPECT_EQ(intervals.median_seconds(), median_of(seconds)) << ::testing::PrintToString(microseconds);
  }
}

TEST(ScopeAggregateTest, NoIntervalAcrossAnUndatedMessageOrAClockChange) {
  // Intervals are measured in real time. In Berlin the question reads 02:50 and the reply 02:30,
  // since the clock went back between them; subtracting local times would give minus 20 minutes.
  ScopedTimeZone berlin("Europe/Berlin");
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat();
  // 01:30Z and 00:50Z both read 02:xx local on 2024-10-27; the interval is 40 minutes of real time.
  fixture.add_chat_message(chat, {.text = "reply", .date = cocoa_ns_utc(2024, 10, 27, 1, 30), .is_from_me = 1});
  fixture.add_chat_message(chat, {.text = "question", .date = cocoa_ns_utc(2024, 10, 27, 0, 50)});
  fixture.finish();
  Archive archive(fixture.path());
  EXPECT_EQ(aggregate_scope(archive, AnalysisScope()).median_response_seconds, 2400.0);

  MessagesFixture gap;
  const int64_t gap_chat = gap.add_chat();
  // This message is sent and "y" is received, so a change of direction between them is possible,
  // but without a date it has no interval to give.
  const int64_t undated = gap.add_message({.text = "undated", .is_from_me = 1});
  gap.join_message(gap_chat, undated);
  gap.add_chat_message(gap_chat, {.text = "x", .date = cocoa_ns_utc(2024, 1, 1), .is_from_me = 1});
  gap.add_chat_message(gap_chat, {.text = "y", .date = cocoa_ns_utc(2023, 12, 31)});
  gap.finish();
  Archive gap_extractor(gap.path());
  const ScopeAggregate aggregate = aggregate_scope(gap_extractor, AnalysisScope());
  EXPECT_EQ(aggregate.total, 3);
  // The one interval is the day between "y" and "x"; the undated message still counts in the total
  // of three.
  EXPECT_EQ(aggregate.median_response_seconds, 86400.0);
}

// The archive counts messages, not their links to chats: the one in two chats counts once, and the
// orphan in no chat counts as well.
TEST(ScopeAggregateTest, ArchiveCountsSharedMessagesOnceAndEveryConversation) {
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  const int64_t first = fixture.add_chat();
  const int64_t second = fixture.add_chat();
  // The small raw dates 30, 20 and 10 just put the three messages in a definite order.
  const int64_t shared = fixture.add_chat_message(first, {.text = "both", .date = 30, .handle_id = 7});
  fixture.join_message(second, shared);
  fixture.add_chat_message(first, {.text = "one", .date = 20, .is_from_me = 1});
  fixture.add_message({.text = "orphan", .date = 10, .handle_id = 8});
  fixture.finish();
  Archive archive(fixture.path());
  const ScopeAggregate aggregate = aggregate_scope(archive, AnalysisScope());
  EXPECT_EQ(aggregate.total, 3);
  EXPECT_EQ(aggregate.conversation_count, 2);
  EXPECT_EQ(aggregate.contact_count, 3);  // handles 7, 8 and the 0 of the message sent
  EXPECT_EQ(aggregate.sample.size(), 3u);
  ConversationAnalysis analysis(archive);
  // The separate count query must agree with the aggregate on shared and orphaned messages.
  EXPECT_EQ(analysis.count_matching_messages(AnalysisScope()), 3);
}

}  // namespace
}  // namespace threadmere
