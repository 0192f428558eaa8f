/*
 * Checks which messages a scan yields, in what order and with what contents, and how long it holds
 * a database connection. Each test sets a time zone, fills a MessagesFixture, calls finish and
 * only then opens an Archive on its path. Scans are pulled one message at a time, and most checks
 * go through scan_all, which drains a scan so that ids or texts can be compared with a list.
 * Expected lists run from the newest message to the oldest, so many tests give their rows falling
 * dates to keep them in insertion order.
 */
#include "store/message_scan.h"

#include <gtest/gtest.h>

#include "store/archive.h"
#include "support/messages_fixture.h"
#include "support/scope_builder.h"
#include "typedstream_encoder.h"

namespace threadmere {
namespace {

using testing::cocoa_ns_utc;
using testing::MessageRow;
using testing::MessagesFixture;
using testing::ScopedTimeZone;
using tools::encode_attributed_string;
using tools::encode_plain_string_root;

using testing::scope_of;

// Drains a scan from the cursor, or from the newest message when there is none. The scan is local,
// so its reader is given back on return and callers can count open readers afterwards.
std::vector<CanonicalMessage> scan_all(Archive& archive, const AnalysisScope& scope,
                                       std::optional<ResumePosition> cursor = std::nullopt,
                                       bool include_conversation = false,
                                       std::optional<int64_t> handle_id = std::nullopt) {
  std::vector<CanonicalMessage> messages;
  MessageScan scan = archive.scan_messages(scope, cursor, include_conversation, handle_id);
  while (auto message = scan.next()) messages.push_back(std::move(*message));
  return messages;
}

std::vector<int64_t> ids_of(const std::vector<CanonicalMessage>& messages) {
  std::vector<int64_t> ids;
  for (const auto& message : messages) ids.push_back(message.message_id);
  return ids;
}

std::vector<std::string> texts_of(const std::vector<CanonicalMessage>& messages) {
  std::vector<std::string> texts;
  for (const auto& message : messages) texts.push_back(message.text);
  return texts;
}

TEST(MessageScanTest, TextComesFromTheColumnOrTheArchivedBody) {
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat();
  const std::string long_text(300, 'x');
  // The column wins when anything is left of it after cleaning, so "Hi" beats "Other", while the
  // blank first row falls back to its body, "Hello". The plain string root, the two control
  // characters and the damaged body all come out as empty text, not as errors. Runs of blanks and
  // line breaks shrink to one space, and the ends are trimmed.
  const struct { std::optional<std::string> text; std::optional<std::string> body; int64_t attachments; } rows[] = {
      {"   ", encode_attributed_string("Hello"), 0},
      {"Hi", encode_attributed_string("Other"), 0},
      {std::nullopt, encode_plain_string_root("Plain root"), 1},
      {std::nullopt, encode_attributed_string("\u0645\u0631\u062d\u0628\u0627 \U0001F469\u200D\U0001F4BB " + long_text), 0},
      {"\x01\x02", std::nullopt, 1},
      {std::nullopt, std::string("\x04\x0bstreamtyped\x81\xe8\x03", 16), 1},  // damaged
      {"  two\n\nlines  ", std::nullopt, 0},
  };
  // Each row is one nanosecond older than the one before, so the newest-first scan returns them in
  // the order of the table above.
  int64_t date = cocoa_ns_utc(2024, 1, 1);
  for (const auto& row : rows) {
    fixture.add_chat_message(chat, {.text = row.text, .date = date--, .cache_has_attachments = row.attachments,
                                    .attributed_body = row.body});
  }
  fixture.finish();
  Archive archive(fixture.path());
  EXPECT_EQ(texts_of(scan_all(archive, scope_of({}))),
            (std::vector<std::string>{"Hello", "Hi", "", "\u0645\u0631\u062d\u0628\u0627 \U0001F469\u200D\U0001F4BB " + long_text,
                                      "", "", "two lines"}));
  // Messages-only drops the three rows whose text came out empty, although they have attachments,
  // and leaves four of the seven.
  EXPECT_EQ(texts_of(scan_all(archive, scope_of({{"content_scope", std::string("messages-only")}}))),
            (std::vector<std::string>{"Hello", "Hi", "\u0645\u0631\u062d\u0628\u0627 \U0001F469\u200D\U0001F4BB " + long_text,
                                      "two lines"}));
}

TEST(MessageScanTest, ContentScopeAndSearch) {
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat();
  const char* texts[] = {"Annabel says hi", "Stra\u00dfe 5", "two  blanks", "nothing"};
  int64_t date = cocoa_ns_utc(2024, 1, 1);
  for (const char* text : texts) fixture.add_chat_message(chat, {.text = text, .date = date--});
  fixture.add_chat_message(chat, {.date = date--, .cache_has_attachments = 1});
  // This row and the next contain "ann" too, so the "ANN" case would list them if reactions and
  // system messages were not kept out.
  fixture.add_chat_message(chat, {.text = "ann loved", .date = date--, .associated_message_type = 2000});
  fixture.add_chat_message(chat, {.text = "ann joined", .date = date--, .item_type = 1});
  fixture.finish();
  Archive archive(fixture.path());
  // Search ignores case and matches inside words, so "ANN" finds "Annabel", and it treats the
  // sharp s as "ss". The search with two blanks finds nothing, because the scanned text of that
  // row has a single blank.
  const struct { const char* search; const char* content; std::vector<std::string> want; } cases[] = {
      {"ANN", "messages-and-attachments", {"Annabel says hi"}},
      {"strasse", "messages-and-attachments", {"Stra\u00dfe 5"}},
      {"STRASSE", "messages-only", {"Stra\u00dfe 5"}},
      {"two  blanks", "messages-and-attachments", {}},
      {"", "messages-and-attachments", {"Annabel says hi", "Stra\u00dfe 5", "two blanks", "nothing", ""}},
      {"", "messages-only", {"Annabel says hi", "Stra\u00dfe 5", "two blanks", "nothing"}},
  };
  for (const auto& c : cases) {
    const auto messages = scan_all(
        archive, scope_of({{"search", std::string(c.search)}, {"content_scope", std::string(c.content)}}));
    EXPECT_EQ(texts_of(messages), c.want) << c.search << " " << c.content;
    for (const auto& message : messages) EXPECT_FALSE(message.is_reaction || message.is_system);
  }
  // The attachment-only message is the oldest of those that pass the filters, so it comes last.
  const auto attachment_only = scan_all(archive, scope_of({}));
  EXPECT_TRUE(attachment_only.back().has_attachments);
}

TEST(MessageScanTest, OrderAndResumePositions) {
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat();
  const int64_t d = cocoa_ns_utc(2024, 5, 1);
  // Ids 1..6: two undated, two sharing date d, one later, one earlier.
  const std::optional<int64_t> dates[] = {std::nullopt, d, d - 1000, std::nullopt, d, d + 1000};
  for (const auto& date : dates) fixture.add_chat_message(chat, {.text = "m", .date = date});
  fixture.finish();
  Archive archive(fixture.path());
  const AnalysisScope scope = scope_of({{"conversation_id", chat}});
  // Later dates come first, equal dates fall back to the higher id, and undated messages follow
  // the dated ones, again by falling id: 5 comes before 2, and 4 before 1.
  EXPECT_EQ(ids_of(scan_all(archive, scope)), (std::vector<int64_t>{6, 5, 2, 3, 4, 1}));
  // A position names the last message already seen, and the scan goes on strictly after it. It
  // needs both parts: after date d and id 5 the next message is 2, which has the same date, so the
  // date alone would either skip 2 or repeat 5. A position without a date lies among the undated
  // messages, where id 4 leaves just 1.
  const struct { ResumePosition after; std::vector<int64_t> want; } cases[] = {
      {{d + 1000, 6}, {5, 2, 3, 4, 1}},
      {{d, 5}, {2, 3, 4, 1}},
      {{d, 2}, {3, 4, 1}},
      {{d - 1000, 3}, {4, 1}},
      {{std::nullopt, 4}, {1}},
      {{std::nullopt, 1}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids_of(scan_all(archive, scope, c.after)), c.want) << c.after.message_id;
}

// Scans read side by side, each on a reader of its own: one that is under
// way is not disturbed by others that start, run and end between its messages.
TEST(MessageScanTest, OtherScansMayRunBetweenItsMessages) {
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat();
  const int64_t d = cocoa_ns_utc(2024, 5, 1);
  const std::optional<int64_t> dates[] = {std::nullopt, d, d - 1000, std::nullopt, d, d + 1000, d};
  for (const auto& date : dates) fixture.add_chat_message(chat, {.text = "m", .date = date});
  fixture.finish();
  Archive archive(fixture.path());
  const AnalysisScope scope = scope_of({{"conversation_id", chat}});
  const std::vector<int64_t> whole = ids_of(scan_all(archive, scope));
  // Stops here if the scan came back short, since the comparisons below would mean little against
  // an incomplete list.
  ASSERT_EQ(whole.size(), 7u);

  MessageScan scan = archive.scan_messages(scope);
  std::vector<int64_t> got;
  CanonicalMessage message;
  // The inner scan runs to its end between two steps of this one. If they shared a statement or a
  // cursor, the outer scan would lose its place and got would differ from whole. The reader count
  // is taken before the inner scan starts, so from the second round on it also shows that the
  // previous inner scan gave its reader back.
  while (scan.next(message)) {
    got.push_back(message.message_id);
    EXPECT_EQ(archive.open_readers(), 1);  // its own, held while it is under way
    // Another request: a whole scan of its own.
    EXPECT_EQ(ids_of(scan_all(archive, scope)), whole);
  }
  EXPECT_EQ(got, whole);
  // The scan has already run to its end, so both calls check that releasing with nothing left to
  // release does no harm.
  scan.release();
  scan.release();
}

TEST(MessageScanTest, DateBoundsAreLocalMidnights) {
  for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata"}) {
    // The zone has to be in force before the midnights are worked out, as the same date text means
    // a different instant in each zone.
    ScopedTimeZone scoped(zone);
    MessagesFixture fixture;
    const int64_t chat = fixture.add_chat();
    // One message a second either side of each local midnight around the range.
    const auto midnight = [](int day) { return *iso_to_cocoa_ns("2024-03-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "T00:00:00"); };
    // These become ids 1 to 6. Dates count nanoseconds, so ids 1, 3 and 5 are the last instants of
    // 9, 10 and 11 March, and ids 2, 4 and 6 the first instants of the days that follow.
    const int64_t rows[] = {midnight(10) - 1, midnight(10), midnight(11) - 1, midnight(11), midnight(12) - 1,
                            midnight(12)};
    for (int64_t date : rows) fixture.add_chat_message(chat, {.text = "m", .date = date});
    // Id 7 is in none of the expected lists: a bound on either side shuts out undated messages,
    // even one so wide that it takes in every dated message.
    fixture.add_chat_message(chat, {.text = "undated"});
    fixture.finish();
    Archive archive(fixture.path());
    // 2024-03-10 is the short spring-forward day in New York.
    const struct { const char* start; const char* end; std::vector<int64_t> want; } cases[] = {
        {"2024-03-10", "2024-03-10", {3, 2}},
        {"2024-03-10", "2024-03-11", {5, 4, 3, 2}},
        {"2024-03-11", "", {6, 5, 4}},
        {"", "2024-03-09", {1}},
        {"1000-01-01", "", {6, 5, 4, 3, 2, 1}},  // before 64-bit Cocoa time: every dated message
        {"", "9999-12-31", {6, 5, 4, 3, 2, 1}},
        {"9999-12-31", "", {}},
        {"", "1000-01-01", {}},
    };
    // The end date is included up to its last nanosecond, so 10 March alone gives ids 3 and 2. In
    // New York that day has 23 hours: adding 24 hours to its midnight would reach 01:00 on 11
    // March and let in id 4. The years 1000 and 9999 lie outside what 64-bit nanoseconds can hold,
    // and must act as open or empty ranges instead of wrapping round.
    for (const auto& c : cases) {
      EXPECT_EQ(ids_of(scan_all(archive, scope_of({{"start_date", std::string(c.start)},
                                                     {"end_date", std::string(c.end)}}))),
                c.want)
          << zone << " " << c.start << ".." << c.end;
    }
  }
}

TEST(MessageScanTest, ConversationColumnDirectionAndHandleFilter) {
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  const int64_t ann = fixture.add_handle("+15550100001");
  const int64_t bob = fixture.add_handle("+15550100002");
  const int64_t direct = fixture.add_chat();
  const int64_t group = fixture.add_chat(std::nullopt, 43);
  const int64_t other = fixture.add_chat();
  fixture.join_handle(direct, ann);
  fixture.join_handle(group, ann);
  fixture.join_handle(group, bob);
  fixture.join_handle(other, bob);
  const int64_t to_ann = fixture.add_chat_message(direct, {.text = "1", .date = 50, .is_from_me = 1});
  const int64_t from_bob_in_group = fixture.add_chat_message(group, {.text = "2", .date = 40, .handle_id = bob});
  fixture.join_message(other, from_bob_in_group);  // one message in two chats
  const int64_t from_bob_alone = fixture.add_chat_message(other, {.text = "3", .date = 30, .handle_id = bob});
  // Joined to no chat, so it shows that a scan does not lose messages without a conversation.
  const int64_t orphan = fixture.add_message({.text = "4", .date = 20});
  fixture.finish();
  Archive archive(fixture.path());

  const auto everything = scan_all(archive, scope_of({}), std::nullopt, /*include_conversation=*/true);
  // With the conversation asked for, a message yields one row per chat it belongs to, so Bob's
  // group message appears twice.
  ASSERT_EQ(ids_of(everything), (std::vector<int64_t>{to_ann, from_bob_in_group, from_bob_in_group, from_bob_alone, orphan}));
  EXPECT_EQ(everything[0].conversation_id, direct);
  // Just the difference is checked, as the order of two rows for the same message is left open.
  EXPECT_NE(everything[1].conversation_id, everything[2].conversation_id);
  EXPECT_EQ(everything[4].conversation_id, std::nullopt);
  EXPECT_EQ(scan_all(archive, scope_of({}))[1].conversation_id, std::nullopt);  // not asked for

  EXPECT_EQ(ids_of(scan_all(archive, scope_of({{"direction", std::string("sent")}}))), std::vector<int64_t>{to_ann});
  // Without the conversation column the message in two chats is listed once.
  EXPECT_EQ(ids_of(scan_all(archive, scope_of({{"direction", std::string("received")}}))),
            (std::vector<int64_t>{from_bob_in_group, from_bob_alone, orphan}));
  // Ann takes part in the group, so Bob's message there is hers to see too.
  EXPECT_EQ(ids_of(scan_all(archive, scope_of({}), std::nullopt, false, ann)),
            (std::vector<int64_t>{to_ann, from_bob_in_group}));
  EXPECT_EQ(ids_of(scan_all(archive, scope_of({{"conversation_id", group}}))),
            std::vector<int64_t>{from_bob_in_group});
}

// Reads the same rows twice, first into a new object per message and then into one object used
// throughout. Any field that a row leaves unset would show the value of the row before it. The
// rows are arranged so that values are followed by nulls and a long text by a short one.
TEST(MessageScanTest, AReusedMessageKeepsNothingOfTheRowBefore) {
  ScopedTimeZone kolkata("Asia/Kolkata");
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat();
  // Kolkata is 5 hours 30 minutes ahead of UTC, so 18:29:59 becomes 23:59:59 on the same local
  // day.
  const int64_t d = cocoa_ns_utc(2024, 6, 1, 18, 29, 59);  // a second before local midnight
  const std::string long_text = "a text long enough to live on the heap, " + std::string(40, 'x');
  fixture.add_chat_message(chat, {.text = long_text, .date = d, .handle_id = 5, .cache_has_attachments = 1});
  const int64_t from_body = fixture.add_chat_message(
      chat, {.date = d - 1, .is_from_me = 1, .attributed_body = encode_attributed_string("from the body")});
  fixture.add_chat_message(chat, {.text = "   ", .date = d - 2, .cache_has_attachments = 1, .service = "SMS"});
  const int64_t text_date = fixture.add_chat_message(chat, {.text = "text date", .date = d - 3});
  const int64_t undated = fixture.add_message({.text = "undated", .handle_id = 9});
  fixture.execute("UPDATE message SET cache_roomnames = 'chat-room-with-a-long-name-0001' WHERE ROWID = 1");
  fixture.execute("UPDATE message SET service = NULL, handle_id = NULL WHERE ROWID = " + std::to_string(from_body));
  // A no-break space keeps the column's integer affinity from turning the text back into a number.
  fixture.execute("UPDATE message SET date = char(160) || date WHERE ROWID = " + std::to_string(text_date));
  // Still the last row in the scan: the other dates count nanoseconds since 2001, which makes them
  // more than 700 quadrillion, far above this number.
  fixture.execute("UPDATE message SET date = 1500000000.25 WHERE ROWID = " + std::to_string(undated));
  fixture.finish();
  Archive archive(fixture.path());
  // The reference for the comparison below, read through the form of next that returns its own
  // message.
  const std::vector<CanonicalMessage> fresh = scan_all(archive, scope_of({}), std::nullopt, true);
  // A text date sorts above every number, so that row comes first.
  ASSERT_EQ(ids_of(fresh), (std::vector<int64_t>{text_date, 1, from_body, 3, undated}));

  MessageScan scan = archive.scan_messages(scope_of({}), std::nullopt, true);
  CanonicalMessage reused;
  for (size_t index = 0; index < fresh.size(); ++index) {
    // Stops at a missing message, because the fields would otherwise be compared with what the
    // last row left behind.
    ASSERT_TRUE(scan.next(reused)) << index;
    const CanonicalMessage& want = fresh[index];
    EXPECT_EQ(reused.message_id, want.message_id) << index;
    EXPECT_EQ(reused.raw_date, want.raw_date) << index;
    EXPECT_EQ(reused.text, want.text) << index;
    EXPECT_EQ(reused.date.has_value(), want.date.has_value()) << index;
    // The line above reports a date that is present on one side only; this guard keeps such a
    // mismatch from dereferencing an empty optional.
    if (reused.date && want.date) {
      EXPECT_EQ(reused.date->to_text(), want.date->to_text()) << index;
      EXPECT_EQ(reused.date->weekday, want.date->weekday) << index;
    }
    EXPECT_EQ(reused.is_from_me, want.is_from_me) << index;
    EXPECT_EQ(reused.handle_id, want.handle_id) << index;
    EXPECT_EQ(reused.has_attachments, want.has_attachments) << index;
    EXPECT_EQ(reused.conversation_id, want.conversation_id) << index;
    EXPECT_EQ(reused.service, want.service) << index;
    EXPECT_EQ(reused.chat_room, want.chat_room) << index;
  }
  EXPECT_FALSE(scan.next(reused));
  // The scan is still in scope and was not released, so reaching the end is enough to give the
  // reader back.
  EXPECT_EQ(archive.open_readers(), 0);
  // The rows hold what they were built to hold, so the comparison above
  // covers every kind of value and every null after a value.
  EXPECT_EQ(fresh[0].raw_date, SqlValue("\u00a0" + std::to_string(d - 3)));
  // The exact instant is 23:59:58.999999997, and the expected text shows that it is rounded to the
  // nearest microsecond, not cut off.
  EXPECT_EQ(fresh[0].date->to_text(), "2024-06-01T23:59:59");  // 3 ns earlier: the same microsecond
  EXPECT_EQ(fresh[0].chat_room, std::nullopt);
  EXPECT_EQ(fresh[1].text, long_text);
  EXPECT_EQ(fresh[1].chat_room, "chat-room-with-a-long-name-0001");
  EXPECT_EQ(fresh[1].date->to_text(), "2024-06-01T23:59:59");
  EXPECT_EQ(fresh[2].text, "from the body");
  EXPECT_EQ(fresh[2].service, std::nullopt);
  // The row before had handle 5, so a leftover value would show here.
  EXPECT_EQ(fresh[2].handle_id, std::nullopt);
  EXPECT_EQ(fresh[3].text, "");
  EXPECT_EQ(fresh[3].service, "SMS");
  EXPECT_EQ(fresh[4].raw_date, SqlValue(1500000000.25));  // a real with a fraction stays real
  EXPECT_EQ(fresh[4].conversation_id, std::nullopt);
}

TEST(MessageScanTest, ReleasesItsConnection) {
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat();
  for (int index = 0; index < 5; ++index) fixture.add_chat_message(chat, {.text = "m", .date = 100 + index});
  fixture.finish();
  Archive archive(fixture.path());
  {
    MessageScan scan = archive.scan_messages(AnalysisScope());
    ASSERT_TRUE(scan.next());
    EXPECT_EQ(archive.open_readers(), 1);  // held while suspended
  }
  // The scan was left after one of five messages, so it is its destruction that gives the reader
  // back.
  EXPECT_EQ(archive.open_readers(), 0);
  {
    MessageScan scan = archive.scan_messages(AnalysisScope());
    ASSERT_TRUE(scan.next());
    scan.release();
    EXPECT_EQ(archive.open_readers(), 0);
    // Four messages remain unread, but a released scan reports its end and does not open a new
    // reader.
    EXPECT_FALSE(scan.next());
  }
  // Moved scans keep one owner of the connection.
  MessageScan first = archive.scan_messages(AnalysisScope());
  ASSERT_TRUE(first.next());
  MessageScan moved = std::move(first);
  // Using the moved-from scan is deliberate: it has to report its end without touching the reader
  // that moved now owns. The next line shows that moved carries on from where first had stopped.
  EXPECT_FALSE(first.next());
  EXPECT_TRUE(moved.next());
  moved.release();
  EXPECT_EQ(archive.open_readers(), 0);

  // A scan that is never pulled opens nothing, even for a file that is not there.
  Archive missing(fixture.path().parent_path() / "absent.db");
  { MessageScan untouched = missing.scan_messages(AnalysisScope()); }
  MessageScan failing = missing.scan_messages(AnalysisScope());
  // Neither the Archive nor the scan touches the file when constructed, so a missing database
  // first shows at this call.
  EXPECT_THROW(failing.next(), DatabaseNotFoundError);
  // After the error the scan counts as ended: a further call returns nothing and does not throw
  // again.
  EXPECT_FALSE(failing.next());
}

}  // namespace
}  // namespace threadmere
