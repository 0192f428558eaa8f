/*
 * Builds small message databases and checks the JSON of a Quick Take for one conversation and of
 * the overview of the whole archive. The path is the same throughout: fill a MessagesFixture, call
 * finish, open an Archive on its path, give that to a ConversationAnalysis and turn the result
 * into JSON. Volume, balance, cadence and timeline describe the whole scope, while tone is scored
 * on the newest messages up to the limit. What was computed stays in the analysis's aggregate
 * cache, so the tests read its size to see which parts were stored or shared. Where dates or hours
 * are checked, the zone is set to UTC first.
 */
#include "analysis/quick_take.h"

#include <gtest/gtest.h>

#include "contracts/api_problem.h"
#include "service/analysis_json.h"
#include "support/messages_fixture.h"
#include "support/problem_matchers.h"
#include "support/scope_builder.h"

namespace threadmere {
namespace {

using testing::cocoa_ns_utc;
using testing::MessagesFixture;
using testing::problem_of;
using testing::ScopedTimeZone;

using testing::scope_of;

// With 300 messages and a limit of 200, the analysed ones are indexes 100 to 299, which is the
// second and third day in full. The totals must not shrink with them.
TEST(QuickTakeTest, BoundedToneExactEverythingElse) {
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat("Pals");
  fixture.join_handle(chat, fixture.add_handle("pal@example.com"));
  // index / 100 puts 100 messages on each of three days, and index % 3 marks 100 of the 300 as
  // sent. Odd indexes carry the positive text, so the newest 200 hold 100 positive and 100 neutral
  // messages.
  for (int index = 0; index < 300; ++index) {
    fixture.add_chat_message(chat, {.text = index % 2 ? "I love this, great day!" : "the bus",
                                    .date = cocoa_ns_utc(2024, 1, 1 + index / 100, 12, 0, index % 60),
                                    .is_from_me = index % 3 == 0 ? 1 : 0});
  }
  fixture.finish();
  Archive archive(fixture.path());
  ConversationAnalysis analysis(archive);
  const JsonValue take =
      quick_take_json(get_quick_take(analysis, scope_of({{"conversation_id", chat}, {"limit", std::string("200")}})));
  EXPECT_EQ(take["total_matching_count"], 300);
  EXPECT_EQ(take["analyzed_count"], 200);
  EXPECT_EQ(take["analyzed_text_count"], 200);
  EXPECT_EQ(take["truncated"], true);
  // Volume stays at 300 although 200 messages were analysed; a count taken from the sample would
  // show here, and likewise in the balance and the active days below.
  EXPECT_EQ(take["signals"]["volume"]["message_count"], 300);
  EXPECT_EQ(take["signals"]["balance"]["sent"], 100);
  EXPECT_EQ(take["signals"]["balance"]["received"], 200);
  EXPECT_EQ(take["signals"]["cadence"]["active_days"], 3);
  EXPECT_EQ(take["signals"]["tone"]["qualified_message_count"], 200);
  EXPECT_EQ(take["signals"]["tone"]["distribution"]["positive"], 100);
  EXPECT_EQ(take["signals"]["tone"]["distribution"]["neutral"], 100);
  // The JSON timeline runs from the oldest day to the newest, the reverse of what
  // ScopeAggregate::timeline() returns. It includes the first day, which has no message in the
  // sample.
  EXPECT_EQ(to_json_text(take["timeline"]),
            R"([{"date": "2024-01-01", "count": 100}, {"date": "2024-01-02", "count": 100}, )"
            R"({"date": "2024-01-03", "count": 100}])");
  EXPECT_EQ(take["conversation"]["display_name"], "Pals");
  // The seconds are index % 60, so on the third day indexes 239 and 299 both reach 59, the latest
  // moment in the chat.
  EXPECT_EQ(take["conversation"]["latest_message_date"], "2024-01-03T12:00:59");

  // Same scope, other limit: a second Quick Take from the one aggregate.
  quick_take_json(get_quick_take(analysis, scope_of({{"conversation_id", chat}, {"limit", std::string("1000")}})));
  // The limit is part of the key of a quick_take but not of the aggregate or the count. If it were
  // part of all three, two limits would leave six entries.
  EXPECT_EQ(analysis.aggregate_cache().size(), 4u);  // scope_aggregate, matching_count, two quick_takes
}

// A conversation that exists but has no message in the scope gives a full answer of zeros and
// nulls, not a problem as for an unknown conversation.
TEST(QuickTakeTest, EmptyScopeAndNoScorer) {
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat();
  fixture.add_chat_message(chat, {.date = cocoa_ns_utc(2024, 1, 1), .cache_has_attachments = 1});
  fixture.finish();
  Archive archive(fixture.path());
  // Without a scorer the tone is reported as unavailable, with its counts at zero; the other
  // signals do not depend on it.
  ConversationAnalysis analysis(archive, nullptr);
  // The start date lies after the chat's single message, so nothing matches.
  const JsonValue empty = quick_take_json(
      get_quick_take(analysis, scope_of({{"conversation_id", chat}, {"start_date", std::string("2030-01-01")}})));
  // Comparing the whole text pins the order of the keys, the nulls for values that have no data,
  // and the default limit of 1000 echoed in the scope.
  EXPECT_EQ(to_json_text(empty),
            R"({"schema_version": 1, "conversation": {"conversation_id": 1, "display_name": "Unknown conversation", )"
            R"("display_name_source": "unknown", "is_group": false, "participant_summary": "", )"
            R"("latest_message_date": null}, "scope": {"start_date": "2030-01-01", "end_date": null, )"
            R"("direction": null, "search_applied": false, "content_scope": "messages-and-attachments", )"
            R"("limit": 1000}, "total_matching_count": 0, "analyzed_count": 0, "analyzed_text_count": 0, )"
            R"("truncated": false, "signals": {"volume": {"message_count": 0, "attachment_count": 0}, )"
            R"("balance": {"sent": 0, "received": 0}, "cadence": {"active_days": 0, "peak_weekday": null, )"
            R"("peak_time_band": null, "median_response_seconds": null}, "tone": {"available": false, )"
            R"("qualified_message_count": 0, "coverage": 0.0, "distribution": {"positive": 0, "neutral": 0, )"
            R"("negative": 0}, "methodology": "VADER scores wording patterns; it cannot infer intent, emotion, )"
            R"(relationship health, or personality."}}, "timeline": []})");
  // The attachment matches this scope but has no text, so the share of scored messages has zero as
  // its base and must still come out as a number.
  const JsonValue attachments = quick_take_json(get_quick_take(analysis, scope_of({{"conversation_id", chat}})));
  EXPECT_EQ(attachments["analyzed_text_count"], 0);
  // Compared as text, so that the value has to be written as 0.0 and not merely equal zero.
  EXPECT_EQ(to_json_text(attachments["signals"]["tone"]["coverage"]), "0.0");
}

TEST(QuickTakeTest, PeaksSearchEchoAndToneCap) {
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat();
  std::string long_text;
  // The filler takes up exactly the 10000 code points that the scorer reads, so the negative words
  // appended next begin just past the cap.
  for (int index = 0; index < 5000; ++index) long_text += "x ";  // 10000 code points of nothing
  long_text += "terrible awful horrible";
  // Two Mondays and two Fridays; the newest is a Friday.
  fixture.add_chat_message(chat, {.text = "secret plan", .date = cocoa_ns_utc(2024, 1, 1, 20)});
  fixture.add_chat_message(chat, {.text = "secret plan", .date = cocoa_ns_utc(2024, 1, 8, 7)});
  fixture.add_chat_message(chat, {.text = long_text, .date = cocoa_ns_utc(2024, 1, 5, 20)});
  fixture.add_chat_message(chat, {.text = "secret plan", .date = cocoa_ns_utc(2024, 1, 12, 7)});
  fixture.finish();
  Archive archive(fixture.path());
  ConversationAnalysis analysis(archive);
  const JsonValue take = quick_take_json(get_quick_take(analysis, scope_of({{"conversation_id", chat}})));
  // Both peaks are ties: Monday and Friday have two messages each, and so do 20:00 (evening) and
  // 07:00 (morning). The newest message, on Friday 12 January at 07:00, decides both.
  EXPECT_EQ(take["signals"]["cadence"]["peak_weekday"], "Friday");
  EXPECT_EQ(take["signals"]["cadence"]["peak_time_band"], "morning");
  EXPECT_EQ(take["signals"]["tone"]["distribution"]["negative"], 0);  // the words past 10000 are not read
  // The long message still counts as scored although its end was cut off, so coverage stays
  // complete.
  EXPECT_EQ(take["signals"]["tone"]["coverage"], 1.0);

  const JsonValue searched = quick_take_json(
      get_quick_take(analysis, scope_of({{"conversation_id", chat}, {"search", std::string("Secret")}})));
  EXPECT_EQ(searched["scope"]["search_applied"], true);
  // Leaving out the first letter catches both the query's "Secret" and the messages' "secret". The
  // answer says that a search was applied but repeats neither.
  EXPECT_EQ(to_json_text(searched).find("ecret"), std::string::npos);
  EXPECT_EQ(searched["total_matching_count"], 3);
}

// The conversation is looked up after the aggregate and the count are stored, so a failed request
// leaves those two entries behind for its scope.
TEST(QuickTakeTest, MissingConversationKeepsTheAggregate) {
  MessagesFixture fixture;
  fixture.add_chat();
  fixture.finish();
  Archive archive(fixture.path());
  ConversationAnalysis analysis(archive);
  // The second scope names no conversation at all and must end in the same problem as the unknown
  // id 99.
  for (const AnalysisScope& scope : {scope_of({{"conversation_id", int64_t{99}}}), AnalysisScope()}) {
    const auto problem = problem_of([&] { get_quick_take(analysis, scope); });
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->not_found, NotFound::Kind::conversation);
  }
  EXPECT_EQ(analysis.aggregate_cache().size(), 4u);  // aggregates and counts of both scopes, no quick_take
  // The problem leaves by exception, and the reader has to be given back on that path too.
  EXPECT_EQ(archive.open_readers(), 0);
}

// The message in both chats counts once. The undated one counts in the total and as received, but
// adds no active day: three messages on two days.
TEST(QuickTakeTest, ArchiveOverview) {
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  const int64_t first = fixture.add_chat();
  const int64_t second = fixture.add_chat();
  const int64_t shared = fixture.add_chat_message(first, {.text = "both", .date = cocoa_ns_utc(2024, 2, 1), .is_from_me = 1});
  fixture.join_message(second, shared);
  fixture.add_chat_message(second, {.text = "only", .date = cocoa_ns_utc(2024, 1, 1)});
  fixture.add_chat_message(second, {.text = "undated"});
  fixture.finish();
  Archive archive(fixture.path());
  ConversationAnalysis analysis(archive);
  EXPECT_EQ(to_json_text(archive_activity_json(get_all_activity(analysis))),
            R"({"schema_version": 1, "total_messages": 3, "conversation_count": 2, "sent": 1, "received": 2, )"
            R"("active_days": 2, "latest_message_date": "2024-02-01T00:00:00"})");
  EXPECT_EQ(analysis.aggregate_cache().size(), 1u);  // only the overview is stored
}

}  // namespace
}  // namespace threadmere
