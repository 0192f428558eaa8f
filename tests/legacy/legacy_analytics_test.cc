/*
 * Runs LegacyAnalytics over small message databases and compares rows, timelines, contacts,
 * statistics, tone and word counts with worked results. A database test fills the fixture, calls
 * finish(), and then opens an Archive on the fixture's path. LegacyAnalytics reads through that
 * archive and borrows the scorer by pointer. The time zone is held at UTC, so that days, hours and
 * week keys do not depend on the machine. Many checks compare whole JSON texts, which fixes key
 * order along with values.
 */
#include "legacy/legacy_analytics.h"

#include <gtest/gtest.h>

#include "contracts/api_problem.h"
#include "legacy/legacy_dates.h"
#include "support/fake_platform.h"
#include "support/messages_fixture.h"

// MessageRow's optional members have no default member initializers, so GCC
// warns for every designated initializer that leaves one out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace threadmere {
namespace {

using std::chrono::year_month_day;
using testing::cocoa_ns_utc;
using testing::MessagesFixture;
using testing::ScopedTimeZone;

year_month_day ymd(int year, unsigned month, unsigned day) {
  return {std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
}

// Keeps the order of the rows, so one comparison checks which messages were chosen and that they
// come newest first.
std::vector<int64_t> message_ids(const std::vector<JsonValue>& rows) {
  std::vector<int64_t> ids;
  for (const JsonValue& row : rows) ids.push_back(row["message_id"].get<int64_t>());
  return ids;
}

class LegacyAnalyticsTest : public ::testing::Test {
 protected:
  // Declared first, so the zone is in force before the fixture is built and until after it is
  // destroyed.
  ScopedTimeZone utc_{"UTC"};
  MessagesFixture fixture_;
  // LegacyAnalytics receives the address of this member, which outlives the analytics objects made
  // inside a test.
  const SentimentAnalyzer scorer_;
};

TEST_F(LegacyAnalyticsTest, ContextIsReadInChunksOfEightHundred) {
  const int64_t chat = fixture_.add_chat("Bulk");
  // One transaction holds the 2000 inserts; otherwise each would be committed by itself, which is
  // slow in SQLite.
  fixture_.execute("BEGIN");
  for (int index = 0; index < 2000; ++index) {
    // The dates are one second apart, in nanoseconds, so newest first has just one possible order.
    fixture_.add_chat_message(chat, {.text = "row " + std::to_string(index), .date = cocoa_ns_utc(2024, 1, 1) +
                                                                                      int64_t{index} * 1000000000});
  }
  fixture_.execute("COMMIT");
  fixture_.finish();
  Archive archive(fixture_.path());
  LegacyAnalytics analytics(archive, &scorer_);

  const std::vector<JsonValue> rows = analytics.get_messages();
  ASSERT_EQ(rows.size(), 2000u);
  // 2000 rows split as 800, 800 and a rest of 400; the last chunk is not padded.
  EXPECT_EQ(analytics.last_context_chunks(), (std::vector<size_t>{800, 800, 400}));
  // The indices are the first row, both sides of the first chunk boundary and the last row, where
  // an error in joining the chunks would leave a name missing.
  for (size_t index : {0u, 799u, 800u, 1999u}) EXPECT_EQ(rows[index]["chat_name"], "Bulk") << index;
  EXPECT_EQ(rows.front()["text"], "row 1999");
  // No reader may stay open once get_messages has returned.
  EXPECT_EQ(archive.open_readers(), 0);

  // With no rows there are no chunks, and the list from the previous call must be cleared rather
  // than kept.
  EXPECT_TRUE(analytics.get_messages({.limit = 0}).empty());
  EXPECT_TRUE(analytics.last_context_chunks().empty());
}

// Builds one message for each way a row can find, or fail to find, its chat, sender and name, then
// checks the labels derived from them.
TEST_F(LegacyAnalyticsTest, RowsAndChatContext) {
  const int64_t sam = fixture_.add_handle("+15550102030");
  const int64_t kim = fixture_.add_handle("kim@example.com");
  const int64_t family = fixture_.add_chat("Family", 43);  // one participant, group by style
  fixture_.join_handle(family, sam);
  const int64_t pair = fixture_.add_chat(std::nullopt, 45);  // two participants, no display name
  // Without a display name the chat falls back to its identifier, which is set here to a known
  // text.
  fixture_.execute("UPDATE chat SET chat_identifier = 'chat-pair' WHERE ROWID = " + std::to_string(pair));
  fixture_.join_handle(pair, sam);
  fixture_.join_handle(pair, kim);
  const int64_t solo = fixture_.add_chat("Ignored", 45);
  fixture_.join_handle(solo, kim);
  std::vector<int64_t> high_chats;
  // Chats 1 to 3 exist already, so these take ids 4 to 8 and high_chats[3] is chat 7. The
  // assertions after finish() guard that numbering, because the test for two chats depends on
  // which id is lower.
  for (int index = 0; index < 5; ++index) high_chats.push_back(fixture_.add_chat("Chat seven", 45));

  int minute = 0;
  // Each call moves on one minute, so messages made later are newer and two_chats, the last one,
  // must come first.
  auto at = [&] { return cocoa_ns_utc(2024, 2, 1, 10, minute++); };
  const int64_t group_from_sam = fixture_.add_chat_message(family, {.text = "hello", .date = at(), .handle_id = sam});
  const int64_t group_from_me =
      fixture_.add_chat_message(family, {.text = "hi", .date = at(), .is_from_me = 1, .handle_id = 0});
  const int64_t pair_message = fixture_.add_chat_message(pair, {.text = "yo", .date = at(), .handle_id = kim});
  const int64_t one_to_one = fixture_.add_chat_message(solo, {.text = "hey", .date = at(), .handle_id = kim});
  const int64_t attachment =
      fixture_.add_chat_message(solo, {.date = at(), .is_from_me = 1, .cache_has_attachments = 1});
  const int64_t no_chat = fixture_.add_message({.text = "lost", .date = at(), .handle_id = 0, .service = "SMS"});
  // No handle has id 99. The message is kept, but its contact is blank.
  const int64_t unknown_sender = fixture_.add_chat_message(solo, {.text = "who", .date = at(), .handle_id = 99});
  // A chat row that went while its joins stayed: no name, but its participants still count.
  const int64_t gone = fixture_.add_chat("Gone", 45);
  fixture_.join_handle(gone, sam);
  fixture_.join_handle(gone, kim);
  const int64_t in_gone_chat = fixture_.add_chat_message(gone, {.text = "left", .date = at(), .handle_id = sam});
  fixture_.execute("DELETE FROM chat WHERE ROWID = " + std::to_string(gone));
  // Held by chats 7 and the solo chat (3): the lower id describes it.
  const int64_t two_chats = fixture_.add_chat_message(high_chats[3], {.text = "both", .date = at(), .handle_id = kim});
  // The second join gives one message two chats; it must still come back as one row, and the count
  // of nine below confirms that.
  fixture_.join_message(solo, two_chats);
  fixture_.finish();
  ASSERT_EQ(solo, 3);
  ASSERT_EQ(high_chats[3], 7);

  Archive archive(fixture_.path());
  const std::vector<JsonValue> rows = LegacyAnalytics(archive, &scorer_).get_messages();
  std::map<int64_t, JsonValue> by_id;
  // Indexing by id lets the cases be checked without regard to their position in the result.
  for (const JsonValue& row : rows) by_id[row["message_id"].get<int64_t>()] = row;
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows.front()["message_id"], two_chats);  // newest first

  // A chat is a group if its style is 43 or it has more than one participant: Family passes by
  // style, the pair and the deleted chat by count. In a named group the contact is "sender
  // (name)", or just the name when there is no sender. In a chat of two people it is the sender
  // alone, and the chat's name is not used. A message without a chat counts as individual with one
  // participant.
  const struct {
    int64_t message_id;
    const char* contact;
    bool group;
    int participants;
    const char* chat_name;
  } cases[] = {
      {group_from_sam, "+15550102030 (Family)", true, 1, "Family"},
      {group_from_me, "Family", true, 1, "Family"},
      {pair_message, "kim@example.com (chat-pair)", true, 2, "chat-pair"},
      {one_to_one, "kim@example.com", false, 1, "Ignored"},
      {attachment, "", false, 1, "Ignored"},
      {no_chat, "", false, 1, ""},
      {unknown_sender, "", false, 1, "Ignored"},
      {in_gone_chat, "+15550102030", true, 2, ""},
      {two_chats, "kim@example.com", false, 1, "Ignored"},
  };
  for (const auto& c : cases) {
    const JsonValue& row = by_id.at(c.message_id);
    EXPECT_EQ(row["contact"], c.contact) << c.message_id;
    EXPECT_EQ(row["is_group_chat"], c.group) << c.message_id;
    EXPECT_EQ(row["participant_count"], c.participants) << c.message_id;
    EXPECT_EQ(row["chat_name"], c.chat_name) << c.message_id;
    EXPECT_EQ(row["conversation_type"], c.group ? "group" : "individual") << c.message_id;
  }
  // A message with no text gets a fixed placeholder, which the tone and word counts later
  // recognise and leave out.
  const JsonValue& placeholder = by_id.at(attachment);
  EXPECT_EQ(placeholder["text"], "[Attachment or Reaction]");
  EXPECT_EQ(placeholder["has_attachments"], true);
  std::vector<std::string> keys;
  // The row without a chat is used on purpose: it must have the full set of keys, in this order,
  // with null for the room instead of a missing key.
  for (const auto& item : by_id.at(no_chat).items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"message_id", "text", "date", "is_from_me", "has_attachments", "contact",
                                            "service", "chat_room", "is_group_chat", "participant_count", "chat_name",
                                            "conversation_type"}));
  EXPECT_EQ(by_id.at(no_chat)["service"], "SMS");
  EXPECT_TRUE(by_id.at(no_chat)["chat_room"].is_null());

  // A handle selects every chat it takes part in, and its address labels a message without one.
  const std::vector<JsonValue> for_sam = LegacyAnalytics(archive, &scorer_).get_messages({.handle_id = sam});
  // Membership decides, not authorship: kim's message in the pair chat and the sent one in Family
  // are included. The solo chat is left out because sam is not in it.
  EXPECT_EQ(message_ids(for_sam), (std::vector<int64_t>{in_gone_chat, pair_message, group_from_me, group_from_sam}));
  // Index 2 is group_from_me, whose contact was plain "Family" above. Under the handle filter,
  // sam's address fills the place of the missing sender.
  EXPECT_EQ(for_sam[2]["contact"], "+15550102030 (Family)");
}

// The messages lie on both sides of midnight, one minute apart, so a date bound that is off by a
// moment changes the result.
TEST_F(LegacyAnalyticsTest, ScopeArguments) {
  const int64_t chat = fixture_.add_chat("Dates");
  const int64_t march4 = fixture_.add_chat_message(chat, {.text = "four", .date = cocoa_ns_utc(2024, 3, 4, 23, 59)});
  const int64_t march5 =
      fixture_.add_chat_message(chat, {.text = "five", .date = cocoa_ns_utc(2024, 3, 5, 0, 0), .is_from_me = 1});
  const int64_t march6 = fixture_.add_chat_message(chat, {.text = "Six", .date = cocoa_ns_utc(2024, 3, 6, 12)});
  fixture_.finish();
  Archive archive(fixture_.path());
  LegacyAnalytics analytics(archive, &scorer_);

  // Eight spellings of 5 March 2024. Time and offset may be present but do not move the bound:
  // "2024-03-05 10:00" still finds the message from 00:00. 2024-W10-2 is the Tuesday of the week
  // that begins on 4 March. Any of "T", a space or "x" is accepted between date and time.
  for (const char* start : {"2024-03-05T23:30:00+05:00", "2024-03-05", "20240305", "2024-W10-2", "2024W102",
                            "2024-03-05 10:00", "2024-03-05T10:00:00.5Z", "2024-03-05x1030"}) {
    EXPECT_EQ(message_ids(analytics.get_messages({.start_date = start})), (std::vector<int64_t>{march6, march5}))
        << start;
  }
  // The time part is checked even though it has no effect, so hour 25 or a bare "T" is refused.
  // Week 53 fails because 2024 has 52 ISO weeks; a day of the year or a month alone is not enough.
  for (const char* bad : {"March 5", "yesterday", "2024-065", "2024-03", "2024-02-30", "2024-03-05T25:00",
                          "2024-W53", "2024-03-05T", "0000-01-01"}) {
    EXPECT_THROW(analytics.get_messages({.start_date = bad}), InvalidDateText) << bad;
  }
  // Empty text sets no start. The end date includes its whole day, so 23:59 on 4 March is in and
  // midnight after it is out.
  EXPECT_EQ(message_ids(analytics.get_messages({.start_date = "", .end_date = "2024-03-04"})),
            (std::vector<int64_t>{march4}));
  // The limit keeps the newest rows, not the oldest.
  EXPECT_EQ(message_ids(analytics.get_messages({.limit = 1})), (std::vector<int64_t>{march6}));
  // A negative limit gives no rows. SQLite itself reads a negative LIMIT as no limit, so the value
  // cannot simply be handed to it.
  EXPECT_EQ(message_ids(analytics.get_messages({.limit = -5})), (std::vector<int64_t>{}));
  // The term is trimmed and matched without regard to case, so "  six " finds "Six".
  EXPECT_EQ(message_ids(analytics.get_messages({.search_term = "  six "})), (std::vector<int64_t>{march6}));
  EXPECT_EQ(message_ids(analytics.get_messages({.direction = " ALL "})).size(), 3u);
  EXPECT_EQ(message_ids(analytics.get_messages({.direction = "Sent"})), (std::vector<int64_t>{march5}));
  // Here the text could be read but the scope is not valid, which is an ApiProblem; an unreadable
  // date above throws InvalidDateText. Callers have to handle both.
  EXPECT_THROW(analytics.get_messages({.direction = "both"}), ApiProblem);
  EXPECT_THROW(analytics.get_messages({.start_date = "2024-03-06", .end_date = "2024-03-05"}), ApiProblem);
}

// The key counts the Mondays so far in the calendar year, and days before the first Monday are in
// W00. Thus Monday 30 December 2024 is W53, while the Wednesday after it is 2025-W00: one real
// week falls under two keys.
TEST(LegacyDatesTest, WeekKeysAcrossYearEnds) {
  const struct { int year, month, day, weekday; const char* want; } cases[] = {
      {2023, 1, 1, 6, "2023-W00"},  {2024, 1, 1, 0, "2024-W01"},  {2024, 12, 29, 6, "2024-W52"},
      {2024, 12, 30, 0, "2024-W53"}, {2025, 1, 1, 2, "2025-W00"}, {2025, 1, 6, 0, "2025-W01"},
  };
  for (const auto& c : cases) {
    LocalDateTime date;
    date.year = c.year;
    date.month = c.month;
    date.day = c.day;
    // Weekdays run from 0 for Monday to 6 for Sunday, and must fit the date: 1 January 2024 was a
    // Monday and carries 0.
    date.weekday = c.weekday;
    EXPECT_EQ(monday_week_key(date), c.want) << c.want;
  }
  // Parsing follows ISO weeks instead, where week 1 is the one with 4 January. So 2020-W01-1 lies
  // in 2019 and 2020-W53-7 in 2021, and these numbers must not be mixed with the keys above.
  EXPECT_EQ(parse_iso_calendar_date("2020-W01-1"), ymd(2019, 12, 30));
  EXPECT_EQ(parse_iso_calendar_date("2020-W53-7"), ymd(2021, 1, 3));
}

// The dates cross a year end, where week, day and month grouping differ the most.
TEST_F(LegacyAnalyticsTest, ContactTimeline) {
  const int64_t sam = fixture_.add_handle("sam@example.com");
  const int64_t chat = fixture_.add_chat("Year end");
  fixture_.join_handle(chat, sam);
  const int64_t other = fixture_.add_chat("Other");
  for (int day : {29, 30}) fixture_.add_chat_message(chat, {.text = "x", .date = cocoa_ns_utc(2024, 12, day, 12)});
  fixture_.add_chat_message(chat, {.text = "x", .date = cocoa_ns_utc(2025, 1, 1, 12), .is_from_me = 1});
  // A message without a date belongs to no period, so it must not show up as an extra entry in any
  // grouping.
  fixture_.add_chat_message(chat, {.text = "undated"});
  // This chat does not have sam in it, so the message counts just when no handle is given.
  fixture_.add_chat_message(other, {.text = "x", .date = cocoa_ns_utc(2025, 1, 1, 13)});
  fixture_.finish();
  Archive archive(fixture_.path());
  LegacyAnalytics analytics(archive, &scorer_);

  // "Week" and empty text also group by week. The day rows show three periods and the month rows
  // two, because 29 and 30 December fall together.
  const struct { const char* group_by; std::vector<std::string> periods; } cases[] = {
      {"week", {"2024-W52", "2024-W53", "2025-W00"}},
      {"Week", {"2024-W52", "2024-W53", "2025-W00"}},
      {"", {"2024-W52", "2024-W53", "2025-W00"}},
      {"day", {"2024-12-29", "2024-12-30", "2025-01-01"}},
      {"month", {"2024-12", "2025-01"}},
  };
  for (const auto& c : cases) {
    const JsonValue timeline = analytics.get_contact_timeline({.handle_id = sam}, c.group_by);
    std::vector<std::string> periods;
    for (const JsonValue& entry : timeline["timeline"]) periods.push_back(entry["period"]);
    EXPECT_EQ(periods, c.periods) << c.group_by;
    // The result repeats the argument exactly as it was given, so "Week" and empty text are not
    // changed to "week".
    EXPECT_EQ(timeline["group_by"], c.group_by);
    EXPECT_EQ(timeline["total_periods"], c.periods.size());
  }
  // With no handle both chats count: one sent and one received on 1 January, in a single period.
  // dump() writes no spaces, unlike to_json_text. The grouping defaults to week.
  const JsonValue all = analytics.get_contact_timeline({.start_date = "2025-01-01"});
  EXPECT_EQ(all.dump(), R"({"timeline":[{"period":"2025-W00","total":2,"sent":1,"received":1}],)"
                        R"("group_by":"week","total_periods":1})");
  EXPECT_THROW(analytics.get_contact_timeline({.start_date = "2025-01-02", .end_date = "2025-01-01"}), ApiProblem);
}

TEST_F(LegacyAnalyticsTest, ContactDirectory) {
  // The position gives the handle id, starting at 1, so "+15550102030" is handle 2.
  const char* identifiers[] = {"5550102030", "+15550102030", "+445550102030", "+1234", "abcdefghij", "a@b", "short"};
  std::vector<int64_t> handles;
  for (const char* identifier : identifiers) handles.push_back(fixture_.add_handle(identifier));
  // A handle with no messages must not be listed; seven contacts are expected from eight handles.
  fixture_.add_handle("unused@example.com");
  const int64_t chat = fixture_.add_chat("All");
  // Handle 2 gets three messages, the others one each, handle 0 (sent) one.
  for (int64_t handle : handles) {
    fixture_.add_chat_message(chat, {.text = "x", .date = cocoa_ns_utc(2024, 1, 1, 0, 0, 0), .handle_id = handle});
  }
  fixture_.add_chat_message(chat, {.text = "x", .date = cocoa_ns_utc(2024, 6, 1), .handle_id = handles[1]});
  // This sent message has no date. It raises the counts of handle 2 but cannot change its last
  // message date, which stays at 1 June.
  fixture_.add_chat_message(chat, {.text = "x", .is_from_me = 1, .handle_id = handles[1]});
  // Handle 0 stands for no sender, so this message creates no contact.
  fixture_.add_chat_message(chat, {.text = "x", .is_from_me = 1, .handle_id = 0});
  fixture_.finish();
  Archive archive(fixture_.path());

  const std::vector<JsonValue> contacts = LegacyAnalytics(archive, &scorer_).get_all_contacts();
  // Ordered by message count, highest first, and then by handle id. An "@" makes an address an
  // email. Ten letters still count as a phone, but are shown unformatted. The (555) form is used
  // for ten digits with or without +1, while the +44 number stays as it is.
  const struct { const char* identifier; const char* display_name; const char* type; } want[] = {
      {"+15550102030", "(555) 010-2030", "phone"},  {"5550102030", "(555) 010-2030", "phone"},
      {"+445550102030", "+445550102030", "phone"}, {"+1234", "+1234", "phone"},
      {"abcdefghij", "abcdefghij", "phone"},       {"a@b", "a@b", "email"},
      {"short", "short", "other"},
  };
  // The sizes must agree before the loop, because it uses the same index for both lists.
  ASSERT_EQ(contacts.size(), std::size(want));
  for (size_t index = 0; index < contacts.size(); ++index) {
    EXPECT_EQ(contacts[index]["identifier"], want[index].identifier) << index;
    EXPECT_EQ(contacts[index]["display_name"], want[index].display_name) << index;
    EXPECT_EQ(contacts[index]["contact_type"], want[index].type) << index;
  }
  EXPECT_EQ(to_json_text(contacts[0]),
            R"({"handle_id": 2, "identifier": "+15550102030", "display_name": "(555) 010-2030", "message_count": 3, )"
            R"("sent_count": 1, "received_count": 2, "service_type": "iMessage", "contact_type": "phone", )"
            R"("last_message_date": "2024-06-01T00:00:00"})");

  // An enricher adds fields; one that fails leaves its record as built.
  auto enriched = LegacyAnalytics(archive, &scorer_, [](JsonValue contact) {
                    // Handle 1 is second in the list, so the failure hits one record in the middle
                    // and the others must still be enriched.
                    if (contact["handle_id"] == 1) throw std::runtime_error("lookup failed");
                    contact["contacts_name"] = "Known";
                    return contact;
                  }).get_all_contacts();
  EXPECT_EQ(enriched[0]["contacts_name"], "Known");
  // Nine is the number of fields before enrichment; the exception was absorbed and no
  // contacts_name was added.
  EXPECT_EQ(enriched[1].size(), 9u);

  Archive missing(fixture_.path().parent_path() / "absent.db");
  // A database that does not exist gives an empty list here, not an exception.
  EXPECT_TRUE(LegacyAnalytics(missing, &scorer_).get_all_contacts().empty());
  // These are Arabic-Indic digits, two bytes each in UTF-8, so the 3-3-4 split has to count code
  // points; by bytes it would cut characters apart.
  EXPECT_EQ(contact_display_name("\u0665\u0665\u0665\u0660\u0661\u0660\u0662\u0660\u0663\u0660", "phone"),
            "(\u0665\u0665\u0665) \u0660\u0661\u0660-\u0662\u0660\u0663\u0660");
}

// Three messages: one late on a Friday, one an attachment two hours later on the Saturday, and one
// undated. The dates and lengths differ in which of them they can use.
TEST_F(LegacyAnalyticsTest, ConversationStats) {
  const int64_t chat = fixture_.add_chat("Stats");
  fixture_.add_chat_message(chat, {.text = "caf\u00e9s", .date = cocoa_ns_utc(2024, 3, 1, 23), .is_from_me = 1});
  fixture_.add_chat_message(chat, {.date = cocoa_ns_utc(2024, 3, 2, 1), .cache_has_attachments = 1});
  fixture_.add_chat_message(chat, {.text = "abc"});
  fixture_.finish();
  Archive archive(fixture_.path());
  LegacyAnalytics analytics(archive, &scorer_);

  const JsonValue stats = analytics.get_conversation_stats();
  EXPECT_EQ(stats["total_messages"], 3);
  EXPECT_EQ(stats["sent_by_me"], 1);
  EXPECT_EQ(stats["received"], 2);
  EXPECT_EQ(stats["earliest_message"], "2024-03-01T23:00:00");
  EXPECT_EQ(stats["latest_message"], "2024-03-02T01:00:00");
  EXPECT_EQ(stats["messages_with_attachments"], 1);
  // The sum is 8 over 2 texts. Counting bytes would give 4.5, because the accented letter takes
  // two.
  EXPECT_EQ(stats["avg_message_length"], 4.0);  // 5 and 3 code points; the placeholder counts nothing
  // 3 messages over 2 calendar days. The undated one is in the total, and the days are counted by
  // date, although just two hours passed between the messages.
  EXPECT_EQ(stats["messages_per_day_avg"], 1.5);
  // Hours without messages are present with zero, under two-digit keys from "00", so a chart needs
  // no filling in.
  EXPECT_EQ(stats["hour_distribution"].size(), 24u);
  EXPECT_EQ(stats["hour_distribution"]["23"], 1);
  EXPECT_EQ(stats["hour_distribution"].begin().key(), "00");
  // Monday comes first. The counts add up to 2, not 3, as the undated message has no weekday.
  EXPECT_EQ(to_json_text(stats["weekday_distribution"]),
            R"({"Mon": 0, "Tue": 0, "Wed": 0, "Thu": 0, "Fri": 1, "Sat": 1, "Sun": 0})");

  // The search leaves just the undated message, so there are no days to divide by: the average is
  // 0.0, still written as a real, and the dates are null.
  const JsonValue undated = analytics.get_conversation_stats({.search_term = "abc"});
  EXPECT_TRUE(undated["earliest_message"].is_null());
  EXPECT_EQ(to_json_text(undated["messages_per_day_avg"]), "0.0");
  // No match gives an empty object, not a set of zeros.
  EXPECT_EQ(analytics.get_conversation_stats({.search_term = "zzz"}), JsonValue::object());
}

// These methods work on rows passed in, so the archive can stay empty; it is needed just to build
// the object.
TEST_F(LegacyAnalyticsTest, ToneAndWords) {
  fixture_.finish();
  Archive archive(fixture_.path());
  LegacyAnalytics analytics(archive, &scorer_);
  auto row = [](const char* text, bool from_me) { return JsonValue{{"text", text}, {"is_from_me", from_me}}; };

  // The one sent row is a placeholder. It gets no score and is not counted, which leaves the user
  // side empty: null and a count of 0.
  std::vector<JsonValue> received_only = {row("I love this, great work!", false), row("[Attachment or Reaction]", true),
                                          row("This is terrible.", false)};
  // The scores are also written into the caller's rows, which is why the vector is not const and
  // is read again afterwards.
  const JsonValue tone = analytics.analyze_sentiment(received_only);
  EXPECT_TRUE(received_only[1]["sentiment"].is_null());
  EXPECT_TRUE(tone["user_sentiment"].is_null());
  EXPECT_EQ(tone["user_count"], 0);
  EXPECT_EQ(tone["others_count"], 2);
  // With no user scores, the overall figure rests on the received rows alone.
  EXPECT_EQ(tone["overall_sentiment"], tone["others_sentiment"]);
  const double first = received_only[0]["sentiment"]["compound"], second = received_only[2]["sentiment"]["compound"];
  EXPECT_GT(first, 0.05);
  // A plain mean of two scores, compared exactly: rounding it would break this.
  EXPECT_EQ(tone["others_sentiment"]["compound"].get<double>(), (first + second) / 2);
  std::vector<std::string> keys;
  for (const auto& item : tone["others_sentiment"].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"compound", "positive", "negative", "neutral"}));

  // A null scorer is allowed. Messages then carry a null sentiment, and both counts stay at 0,
  // although a sent text is present.
  std::vector<JsonValue> unscored = {row("Lovely", true)};
  EXPECT_EQ(to_json_text(LegacyAnalytics(archive, nullptr).analyze_sentiment(unscored)),
            R"({"messages": [{"text": "Lovely", "is_from_me": true, "sentiment": null}], "user_sentiment": null, )"
            R"("others_sentiment": null, "overall_sentiment": null, "user_count": 0, "others_count": 0})");

  // Words are lower-cased and counted over all rows. Quotes around a word are removed, but the
  // apostrophe in "don't" stays. Very common words such as "it's" are dropped, as are three of the
  // four single letters. Equal counts keep the order of first appearance: "hello" comes before
  // "don't", and "zed" beats "yak" for the one place at 2 each. Zero or a negative top_n gives
  // nothing.
  const struct { std::vector<const char*> texts; int64_t top_n; std::vector<std::pair<std::string, int64_t>> want; }
      cases[] = {
          {{"It's 'Hello' don't"}, 50, {{"hello", 1}, {"don't", 1}}},
          {{"'x 'a 'i 'k"}, 50, {{"x", 1}}},
          {{"BOB bob Ann", "ann ann", "[Attachment or Reaction]"}, 50, {{"ann", 3}, {"bob", 2}}},
          {{"zed yak zed yak wit"}, 1, {{"zed", 2}}},
          {{"hello"}, 0, {}},
          {{"hello"}, -3, {}},
          {{"\u212Aelvin"}, 50, {{"kelvin", 1}}},  // the Kelvin sign lower-cases to ASCII
      };
  for (const auto& c : cases) {
    std::vector<JsonValue> rows;
    for (const char* text : c.texts) rows.push_back(row(text, false));
    EXPECT_EQ(analytics.get_word_frequency(rows, c.top_n), c.want) << c.texts[0];
  }
}

// The messages are added out of date order and in mixed case, one is undated and one does not
// match.
TEST_F(LegacyAnalyticsTest, SearchTimeline) {
  const int64_t chat = fixture_.add_chat("Find");
  fixture_.add_chat_message(chat, {.text = "pizza tonight", .date = cocoa_ns_utc(2024, 5, 2, 9), .is_from_me = 1});
  fixture_.add_chat_message(chat, {.text = "PIZZA!", .date = cocoa_ns_utc(2024, 5, 2, 10)});
  fixture_.add_chat_message(chat, {.text = "more pizza", .date = cocoa_ns_utc(2024, 5, 1, 10)});
  fixture_.add_chat_message(chat, {.text = "pizza undated"});
  fixture_.add_chat_message(chat, {.text = "salad", .date = cocoa_ns_utc(2024, 5, 3)});
  fixture_.finish();
  Archive archive(fixture_.path());
  LegacyAnalytics analytics(archive, &scorer_);

  // The undated match is in total_matches but in no day, so the total is 4 while the days add up
  // to 3. Days are sorted oldest first, and the term is returned with the case it was given.
  EXPECT_EQ(to_json_text(analytics.get_search_timeline({.search_term = "Pizza"})),
            R"({"timeline": [{"date": "2024-05-01", "count": 1, "sent": 0, "received": 1}, )"
            R"({"date": "2024-05-02", "count": 2, "sent": 1, "received": 1}], "total_matches": 4, )"
            R"("search_term": "Pizza"})");
  // An empty term, no term and a term without matches give the same result, which has no
  // search_term key.
  const std::string empty = R"({"timeline": [], "total_matches": 0})";
  EXPECT_EQ(to_json_text(analytics.get_search_timeline({.search_term = ""})), empty);
  EXPECT_EQ(to_json_text(analytics.get_search_timeline()), empty);
  EXPECT_EQ(to_json_text(analytics.get_search_timeline({.search_term = "sushi"})), empty);
}

TEST_F(LegacyAnalyticsTest, QuickStatsCountAgainstTodayAndMonday) {
  const int64_t sam = fixture_.add_handle("sam@example.com");
  const int64_t chat = fixture_.add_chat("Week");
  // 2024-05-15 is a Wednesday; Monday is the 13th. The 22nd, a later
  // Wednesday, counts for today and the week, and breaks the tie with Monday.
  for (int day : {22, 15, 14, 13, 12, 6}) {
    // For 15 May, today counts the 22nd and 15th, and the week adds the 14th and 13th. The 12th is
    // the Sunday before. Just the 14th is sent.
    fixture_.add_chat_message(chat, {.text = "x", .date = cocoa_ns_utc(2024, 5, day, 12), .is_from_me = day == 14,
                                     .handle_id = sam});
  }
  // Without a date this one adds to the totals and to the attachments, but not to today or the
  // week.
  fixture_.add_chat_message(chat, {.handle_id = sam, .cache_has_attachments = 1});
  fixture_.finish();
  Archive archive(fixture_.path());

  const std::string on_the_15th =
      R"({"total_messages": 7, "total_contacts": 1, "today_messages": 2, "week_messages": 4, )"
      R"("sent_by_me": 1, "received": 6, "with_attachments": 1, "most_active_day": "Wednesday"})";
  // quick_stats_on takes the day as an argument, so this result does not depend on a clock.
  EXPECT_EQ(to_json_text(LegacyAnalytics(archive, &scorer_).quick_stats_on(ymd(2024, 5, 15))), on_the_15th);
  // Today is the archive's clock's.
  testing::FakePlatform platform;
  // Noon UTC on the same day. As the zone is UTC, the local date is the 15th too, and the same
  // text must come out.
  platform.clock = std::chrono::sys_days(std::chrono::year(2024) / 5 / 15) + std::chrono::hours(12);
  // The platform is declared before this archive and so is destroyed after it.
  Archive dated(fixture_.path(), {}, platform);
  EXPECT_EQ(to_json_text(LegacyAnalytics(dated, &scorer_).get_quick_stats()), on_the_15th);

  // On failure the caller still gets the full set of keys, with zeros and "Unknown", so a page can
  // be drawn without a special case.
  const std::string fallback =
      R"({"total_messages": 0, "total_contacts": 0, "today_messages": 0, "week_messages": 0, "sent_by_me": 0, )"
      R"("received": 0, "with_attachments": 0, "most_active_day": "Unknown"})";
  Archive missing(fixture_.path().parent_path() / "absent.db");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(to_json_text(LegacyAnalytics(missing, &scorer_).get_quick_stats()), fallback);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // Just the prefix is compared, since the rest depends on the error; the count below makes sure
  // that one line was printed.
  EXPECT_TRUE(printed.starts_with("Quick stats error: ")) << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
}

}  // namespace
}  // namespace threadmere
