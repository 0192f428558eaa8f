/*
 * Tests paging through one conversation's messages: the cursor text, the pages, and the export
 * rows that follow the same order. The cursor tests need no database; they turn pairs of raw date
 * and message id into text and back, or expect a refusal. The other tests fill a small database,
 * call finish() on it, open its path through an Archive and wrap that in a ConversationAnalysis,
 * which holds the count and order caches. A page's next_cursor goes into the next
 * get_scoped_message_page call until it comes back null. Expected orders come from a hand-written
 * list or from the archive's own scan, never from the paging code.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <limits>
#include <string>
#include <vector>

#include "analysis/message_pages.h"
#include "support/messages_fixture.h"
#include "support/scope_builder.h"
#include "support/problem_matchers.h"

namespace threadmere {
namespace {

using testing::cocoa_ns_utc;
using testing::MessageRow;
using testing::MessagesFixture;
using testing::problem_of;
using testing::ScopedTimeZone;

using testing::scope_of;

// An independent encoder for hand-written cursor texts: OpenSSL's standard
// base64 with the URL-safe alphabet swapped in and the padding cut.
std::string base64url(std::string_view bytes) {
  // The extra byte is for the NUL that EVP_EncodeBlock writes after the text. Five bytes such as
  // "[1,2]" give 4 * 2 + 1 = 9 characters of room.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // The returned length leaves out the NUL, so this cuts it off: 9 becomes 8 for "[1,2]", and
  // dropping one "=" below leaves the 7 characters of "WzEsMl0". Empty input returns 0 and ends as
  // an empty string.
  out.resize(static_cast<size_t>(length));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& character : out) {
    if (character == '+') character = '-';
    if (character == '/') character = '_';
  }
  return out;
}

// Keeps the page's order, so comparing the result with a vector checks the sequence of the
// messages as well as which ones are there.
std::vector<int64_t> ids_of(const JsonValue& page) {
  std::vector<int64_t> ids;
  for (const JsonValue& message : page["messages"]) ids.push_back(message["message_id"].get<int64_t>());
  return ids;
}

// By default a message is received and has no attachments. A nullopt text or date stays unset,
// which is different from an empty text or a date of 0; the tests rely on that difference for the
// undated messages.
MessageRow row(std::optional<std::string> text, std::optional<int64_t> date, int64_t is_from_me = 0,
               int64_t attachments = 0) {
  MessageRow message;
  message.text = std::move(text);
  message.date = date;
  message.is_from_me = is_from_me;
  message.cache_has_attachments = attachments;
  return message;
}

// Three messages of the main chat share this date, so their order rests on the id alone.
const int64_t LATER = cocoa_ns_utc(2024, 3, 2, 9, 30);
const int64_t EARLIER = cocoa_ns_utc(2024, 3, 1, 8);

class MessagePageTest : public ::testing::Test {
 protected:
  // The trailing numbers are the message ids that the tests expect. They follow from the order of
  // insertion, so a message added in the middle would shift every later id and the expectations
  // built on them. Message 8 belongs to a second chat and must not show up in any page of chat_;
  // it also makes 9 the next free id.
  MessagePageTest() : utc_("UTC") {
    chat_ = fixture_.add_chat();
    fixture_.add_chat_message(chat_, row("one", EARLIER, /*is_from_me=*/1));  // 1
    fixture_.add_chat_message(chat_, row("two times", LATER));                  // 2
    fixture_.add_chat_message(chat_, row("three", LATER, 1));                   // 3
    fixture_.add_chat_message(chat_, row("four", std::nullopt));                // 4
    fixture_.add_chat_message(chat_, row("five times", LATER));                 // 5
    fixture_.add_chat_message(chat_, row(std::nullopt, std::nullopt, 0, /*attachments=*/1));  // 6
    fixture_.add_chat_message(chat_, row("seven", 0));                          // 7
    fixture_.add_chat_message(fixture_.add_chat(), row("elsewhere", LATER));    // 8
    fixture_.finish();
  }

  // Filters on the conversation alone, so all seven messages of chat_ match, the undated ones
  // included.
  AnalysisScope chat_scope() const { return scope_of({{"conversation_id", chat_}}); }

  // Declared before fixture_, so it is constructed first and destroyed last, and the zone is set
  // for as long as the fixture lives. Local date-times in the JSON then equal the values given to
  // cocoa_ns_utc.
  ScopedTimeZone utc_;
  MessagesFixture fixture_;
  int64_t chat_ = 0;
  // Newest first; equal dates by id from high to low; a date of 0 is a date; undated last.
  const std::vector<int64_t> scan_order_ = {5, 3, 2, 1, 7, 6, 4};
};

// Runs each pair both ways. The literal texts pin the format without help from any encoder, while
// the others come from base64url above. A null date must survive as null and not turn into 0, and
// both ends of the 64-bit range must come back exactly.
TEST(MessageCursorTest, EncodesThePairAsUnpaddedBase64url) {
  constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
  constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
  const struct { std::optional<int64_t> raw_date; int64_t message_id; std::string want; } cases[] = {
      {712345678901234567, 42, "WzcxMjM0NTY3ODkwMTIzNDU2Nyw0Ml0"},  // 23 bytes: a two-byte tail
      {std::nullopt, 42, "W251bGwsNDJd"},                           // 9 bytes: no tail
      {1, 2, "WzEsMl0"},
      {MIN, MAX, "Wy05MjIzMzcyMDM2ODU0Nzc1ODA4LDkyMjMzNzIwMzY4NTQ3NzU4MDdd"},
      {1, 234, base64url("[1,234]")},  // 7 bytes: a one-byte tail
      {0, 0, base64url("[0,0]")},
      {-5, -7, base64url("[-5,-7]")},
      {std::nullopt, MIN, base64url("[null,-9223372036854775808]")},
  };
  for (const auto& c : cases) {
    const std::string cursor = encode_message_cursor(c.raw_date, c.message_id);
    EXPECT_EQ(cursor, c.want) << c.message_id;
    const ResumePosition decoded = decode_message_cursor(cursor);
    EXPECT_EQ(decoded.raw_date, c.raw_date) << cursor;
    EXPECT_EQ(decoded.message_id, c.message_id) << cursor;
  }
}

// The decoder reads JSON and does not compare against the encoder's exact spelling, so whitespace
// between tokens is accepted. "-0" counts as the integer 0, whereas "-0.0" is among the refused
// texts below.
TEST(MessageCursorTest, ReadsPairsWeDidNotWriteWhenTheyHoldTheRightTypes) {
  const struct { const char* json; std::optional<int64_t> raw_date; int64_t message_id; } cases[] = {
      {"[ 1 , 2 ]", 1, 2},
      {"\n[null,\t3]\r\n", std::nullopt, 3},
      {"[-0,4]", 0, 4},
      {"[9223372036854775807,-1]", std::numeric_limits<int64_t>::max(), -1},
  };
  for (const auto& c : cases) {
    const ResumePosition decoded = decode_message_cursor(base64url(c.json));
    EXPECT_EQ(decoded.raw_date, c.raw_date) << c.json;
    EXPECT_EQ(decoded.message_id, c.message_id) << c.json;
  }
}

// Padding is optional but must be exact. Five bytes make 7 characters and take one "=", seven
// bytes make 10 and take two, and nine bytes fill 12 characters with no room for any.
TEST(MessageCursorTest, ReadsACursorWhoseTrailingPaddingWasPutBack) {
  const struct { const char* cursor; std::optional<int64_t> raw_date; int64_t message_id; } cases[] = {
      {"WzEsMl0=", 1, 2},                            // [1,2]: one "=" completes the group
      {"WzEsMjM0XQ==", 1, 234},                      // [1,234]: two
      {"W251bGwsNDJd", std::nullopt, 42},            // nine bytes need none
  };
  for (const auto& c : cases) {
    const ResumePosition decoded = decode_message_cursor(c.cursor);
    EXPECT_EQ(decoded.raw_date, c.raw_date) << c.cursor;
    EXPECT_EQ(decoded.message_id, c.message_id) << c.cursor;
  }
}

// Each text must end in the same problem, whether it fails as base64url, as JSON, or by the types
// and ranges of the pair. The first list holds raw cursor texts; the JSON texts after it are
// encoded correctly first, so that they get past the base64url step and fail on their content.
TEST(MessageCursorTest, RefusesEverythingElse) {
  std::vector<std::string> cursors = {
      "",                       // no text at all
      "A", "W251bGwsNDJdA",     // a lone sextet holds no byte
      "WzEsMl0==", "=WzEsMl0", "Wz=EsMl0", "====", "=", "WzEsMl0A=", "W251bGwsNDJd====",  // misplaced padding
      "WzEsMl0=A", "WzE=", "WzE==Ml0",
      "WzEsMl1",                // [1,2] with its unused tail bits set
      "WzEs Ml0", " WzEsMl0", "WzEsMl0\n", std::string("WzEs\0Ml0", 8),  // characters outside the alphabet
      "WzEs+Ml0", "WzEs/Ml0", "WzEs.Ml0", "WzEs%2BMl0",
      "W\xc3\xa9sMl0",          // UTF-8 that is not base64url
      std::string(100000, 'A'),  // long, and every character in the alphabet
  };
  for (const char* json : {
           "", " ", "null", "42", "\"x\"", "{}", "[]", "[1]", "[1,2,3]", "[1,2", "1,2]", "[1,,2]", "[,1,2]",
           "[1,2,]", "[1,2] x", "[1,2][3,4]", "{\"0\":1,\"1\":2}",
           "[1.5,2]", "[1,2.0]", "[1e3,2]", "[1,2e0]", "[-0.0,2]", "[1,-0.0]",  // fractions and exponents
           "[\"1\",2]", "[1,\"2\"]", "[true,2]", "[false,2]", "[1,true]", "[1,null]", "[null,null]",
           "[[1],2]", "[1,[2]]", "[{},2]", "[1,{}]", "[[1,2]]",
           "[9223372036854775808,2]", "[1,9223372036854775808]", "[-9223372036854775809,2]",
           "[1,18446744073709551615]", "[1,18446744073709551616]", "[1,99999999999999999999999999999]",
           "[1e999,2]", "[01,2]", "[+1,2]", "[0x10,2]", "[NaN,2]", "[Infinity,2]", "[1,2]/*c*/", "[1,2]//",
           "\xEF\xBB\xBF[1,2]",  // a byte-order mark is not JSON
           "[\xff,2]", "[1,2]\xff", "[\"\xc3\",2]",  // not UTF-8
       }) {
    cursors.push_back(base64url(json));
  }
  // These need an explicit length, because a string built from a plain char pointer would stop at
  // the NUL. "[1,2]" followed by a NUL would then shrink to a valid pair and be accepted.
  for (const std::string& json : {std::string("[1,2]\0", 6), std::string("[1,2]\0]", 7), std::string("[1,\0 2]", 7)}) {
    cursors.push_back(base64url(json));  // NUL bytes
  }
  cursors.push_back(base64url(std::string(300, '[') + "1,2" + std::string(300, ']')));
  // This is a well-formed pair of integers, so the length alone must get it refused. It takes 2005
  // bytes, or 2674 characters, while the longest pair the encoder can write, two 20-character
  // numbers, takes 43 bytes or 58 characters.
  cursors.push_back(base64url("[1," + std::string(2000, ' ') + "2]"));  // far longer than any cursor we write
  cursors.push_back(base64url("[1," + std::string(600, '1') + "]"));  // beyond every integer and real
  for (const std::string& cursor : cursors) {
    // The ASSERT leaves the test before the lines below dereference a missing problem. The output
    // is cut to 80 characters because one cursor is 100000 long.
    const auto problem = problem_of([&] { decode_message_cursor(cursor); });
    ASSERT_TRUE(problem) << '"' << cursor.substr(0, 80) << '"';
    EXPECT_EQ(problem->code, "invalid_cursor") << '"' << cursor.substr(0, 80) << '"';
    EXPECT_EQ(problem->message, "The message page cursor is invalid.");
    EXPECT_EQ(problem->status, 400);
  }
}

// The last page carries a null cursor even when it is exactly full: seven messages in pages of 7
// take one page, and in pages of 1 take seven, with no empty page at the end. Pages of 2 take
// four, the last holding a single message.
TEST_F(MessagePageTest, FollowingCursorsVisitsEveryMessageOnceInScanOrder) {
  const struct { int64_t page_size; size_t pages; } cases[] = {
      {1, 7}, {2, 4}, {3, 3}, {6, 2}, {7, 1}, {8, 1}, {250, 1},
  };
  Archive archive(fixture_.path());
  ConversationAnalysis analysis(archive);
  for (const auto& c : cases) {
    std::vector<int64_t> visited;
    std::vector<JsonValue> pages;
    std::optional<std::string> cursor;
    do {
      pages.push_back(get_scoped_message_page(analysis, chat_scope(), c.page_size, cursor));
      // The reference holds until the next push_back, which may move the vector's elements, so it
      // is taken anew in each round.
      const JsonValue& page = pages.back();
      EXPECT_EQ(page["total_matching_count"], 7) << c.page_size;
      const std::vector<int64_t> ids = ids_of(page);
      EXPECT_LE(ids.size(), static_cast<size_t>(c.page_size));
      visited.insert(visited.end(), ids.begin(), ids.end());
      cursor = page["next_cursor"].is_null() ? std::nullopt : std::optional(page["next_cursor"].get<std::string>());
      // Stops a cursor that makes no progress from looping forever. Seven messages never need more
      // than seven pages.
      ASSERT_LE(pages.size(), 8u) << c.page_size;
    } while (cursor);
    EXPECT_EQ(visited, scan_order_) << c.page_size;
    EXPECT_EQ(pages.size(), c.pages) << c.page_size;
    EXPECT_EQ(archive.open_readers(), 0);
    // The pages are 5 and 3, then 2 and 1, then 7 and 6, then 4. The first cursor falls between 3
    // and 2, which have equal dates, so the id must decide where to resume; the third falls
    // between the undated 6 and 4.
    if (c.page_size == 2) {
      // Cursors name the page's last message: a split inside equal dates, and one among undated messages.
      const struct { size_t page; std::optional<int64_t> raw_date; int64_t message_id; } boundaries[] = {
          {0, LATER, 3}, {1, EARLIER, 1}, {2, std::nullopt, 6},
      };
      for (const auto& boundary : boundaries) {
        const auto position =
            decode_message_cursor(pages[boundary.page]["next_cursor"].get<std::string>());
        EXPECT_EQ(position.raw_date, boundary.raw_date) << boundary.page;
        EXPECT_EQ(position.message_id, boundary.message_id) << boundary.page;
      }
    }
  }
}

// Pages walk a kept order of the scope's candidates and read their rows one
// by one; what SQL cannot decide (search, content scope) must still skip
// exactly the messages the scan skips, across every page boundary.
TEST_F(MessagePageTest, PagesOfFilteredScopesFollowTheScan) {
  Archive archive(fixture_.path());
  ConversationAnalysis analysis(archive);
  const AnalysisScope scopes[] = {
      chat_scope(),
      scope_of({{"conversation_id", chat_}, {"search", std::string("TIMES")}}),
      scope_of({{"conversation_id", chat_}, {"search", std::string("e")}}),
      scope_of({{"conversation_id", chat_}, {"content_scope", std::string("messages-only")}}),
      scope_of({{"conversation_id", chat_}, {"direction", std::string("sent")}}),
      scope_of({{"conversation_id", chat_}, {"search", std::string("absent")}}),
  };
  for (size_t scope_index = 0; scope_index < std::size(scopes); ++scope_index) {
    const AnalysisScope& scope = scopes[scope_index];
    // The unpaged scan supplies the expected ids for each scope, so no list has to be kept by
    // hand. For "TIMES" these are 5 and 2, as the search ignores case; for "absent" there are
    // none, and the first page must already have a null cursor.
    std::vector<int64_t> scanned;
    {
      MessageScan scan = archive.scan_messages(scope);
      while (auto message = scan.next()) scanned.push_back(message->message_id);
    }
    for (const int64_t page_size : {1, 2, 3}) {
      std::vector<int64_t> visited;
      std::optional<std::string> cursor;
      // The bound is more than the seven pages needed at most. A cursor that never ends therefore
      // shows up as a mismatch below and not as a hang.
      for (int page = 0; page < 10; ++page) {
        const JsonValue record = get_scoped_message_page(analysis, scope, page_size, cursor);
        const std::vector<int64_t> ids = ids_of(record);
        visited.insert(visited.end(), ids.begin(), ids.end());
        if (record["next_cursor"].is_null()) break;
        cursor = record["next_cursor"].get<std::string>();
      }
      EXPECT_EQ(visited, scanned) << "scope " << scope_index << ", pages of " << page_size;
    }
  }
  // Five of the six scopes differ only in search text or content scope, which are applied while
  // the order is walked, so they share one entry. A filter that became part of the order's key
  // would raise this number.
  EXPECT_EQ(analysis.scan_order_cache().size(), 2u);  // the sent ones have an order of their own
}

// A stored date that is neither an integer nor null sorts by SQLite's rules
// for mixed types; such a scope is paged by the scan itself.
TEST(MessagePageMixedDatesTest, OddStoredDatesArePagedByTheScan) {
  // row() takes only integer or null dates, so the real and the text are put in by SQL before
  // finish(). The ids run 1 for "dated", 2 for "real", 3 for "text" and 4 for "earlier".
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat();
  fixture.add_chat_message(chat, row("dated", LATER));
  const int64_t real = fixture.add_chat_message(chat, row("real", std::nullopt));
  const int64_t text = fixture.add_chat_message(chat, row("text", std::nullopt));
  fixture.add_chat_message(chat, row("earlier", EARLIER));
  fixture.execute("UPDATE message SET date = 710000000.5 WHERE ROWID = " + std::to_string(real));
  fixture.execute("UPDATE message SET date = 'soon' WHERE ROWID = " + std::to_string(text));
  fixture.finish();
  Archive archive(fixture.path());
  ConversationAnalysis analysis(archive);
  const AnalysisScope scope = scope_of({{"conversation_id", chat}});
  // A text sorts above every number, a real among them by its value.
  EXPECT_EQ(ids_of(get_scoped_message_page(analysis, scope, 250)), (std::vector<int64_t>{text, 1, 4, real}));
  // A cursor can hold an integer or null date but no real or text, so this one names message 1.
  // Resuming there must skip the text, which sorts before it, and go on with message 4.
  EXPECT_EQ(ids_of(get_scoped_message_page(analysis, scope, 1, encode_message_cursor(LATER, 1))),
            (std::vector<int64_t>{4}));
}

// The page function takes an empty cursor as no cursor at all, although decode_message_cursor
// refuses the same text. In the second pair, message 1 is really dated, so the pair matches no
// row; a cursor is a position in the order, and undated with id 1 lies after 4, the last message.
// The count still covers the whole scope.
TEST_F(MessagePageTest, EmptyCursorIsTheFirstPageAndACursorPastTheEndAnEmptyOne) {
  Archive archive(fixture_.path());
  ConversationAnalysis analysis(archive);
  EXPECT_EQ(ids_of(get_scoped_message_page(analysis, chat_scope(), 2, std::string())), (std::vector<int64_t>{5, 3}));
  for (const auto& [raw_date, message_id] :
       {std::pair<std::optional<int64_t>, int64_t>{std::nullopt, 4}, {std::nullopt, 1}}) {
    const JsonValue page =
        get_scoped_message_page(analysis, chat_scope(), 2, encode_message_cursor(raw_date, message_id));
    EXPECT_TRUE(page["messages"].empty()) << message_id;
    EXPECT_TRUE(page["next_cursor"].is_null()) << message_id;
    EXPECT_EQ(page["total_matching_count"], 7) << message_id;
  }
}

// Compares serialized text, so the order of the keys is checked along with their values. The
// default limit of 1000 is echoed although the scope sets none.
TEST_F(MessagePageTest, RecordAndMessagesCarryTheirFieldsInOrder) {
  Archive archive(fixture_.path());
  ConversationAnalysis analysis(archive);
  const JsonValue first = get_scoped_message_page(analysis, chat_scope(), 2);
  EXPECT_EQ(to_json_text(first["messages"][1]),
            R"({"message_id": 3, "date": "2024-03-02T09:30:00", "is_from_me": true, "text": "three", )"
            R"("has_attachments": false})");
  const std::string cursor = encode_message_cursor(EARLIER, 1);
  // A raw date of 0 has no local date-time; an attachment without text is named as one.
  EXPECT_EQ(to_json_text(get_scoped_message_page(analysis, chat_scope(), 2, cursor)),
            R"({"schema_version": 1, "scope": {"start_date": null, "end_date": null, "direction": null, )"
            R"("search_applied": false, "content_scope": "messages-and-attachments", "limit": 1000}, )"
            R"("total_matching_count": 7, "messages": [)"
            R"({"message_id": 7, "date": null, "is_from_me": false, "text": "seven", "has_attachments": false}, )"
            R"({"message_id": 6, "date": null, "is_from_me": false, "text": "Attachment", "has_attachments": true}], )"
            R"("next_cursor": ")" + encode_message_cursor(std::nullopt, 6) + R"("})");
  // Without text the message is outside "messages-only" altogether.
  const JsonValue text_only = get_scoped_message_page(
      analysis, scope_of({{"conversation_id", chat_}, {"content_scope", std::string("messages-only")}}), 250);
  // Message 6 has no text and drops out, so 4 follows 7 directly and the count falls from 7 to 6.
  EXPECT_EQ(ids_of(text_only), (std::vector<int64_t>{5, 3, 2, 1, 7, 4}));
  EXPECT_EQ(text_only["total_matching_count"], 6);
}

// The end date includes its whole day, since messages 5 and 2 are from 09:30 on 2 March. Both
// arrive on one page despite the limit of 1. The echoed scope says that a search was applied but
// leaves out its text, and it leaves out the conversation id too.
TEST_F(MessagePageTest, EchoesTheScopeAndItsLimitDoesNotBoundPaging) {
  Archive archive(fixture_.path());
  ConversationAnalysis analysis(archive);
  const AnalysisScope scope = scope_of({{"conversation_id", chat_},
                                        {"start_date", std::string("2024-03-01")},
                                        {"end_date", std::string("2024-03-02")},
                                        {"direction", std::string("received")},
                                        {"search", std::string("TIMES")},
                                        {"content_scope", std::string("messages-only")},
                                        {"limit", std::string("1")}});
  const JsonValue page = get_scoped_message_page(analysis, scope, 250);
  EXPECT_EQ(to_json_text(page["scope"]),
            R"({"start_date": "2024-03-01", "end_date": "2024-03-02", "direction": "received", )"
            R"("search_applied": true, "content_scope": "messages-only", "limit": 1})");
  EXPECT_EQ(ids_of(page), (std::vector<int64_t>{5, 2}));
  EXPECT_EQ(page["total_matching_count"], 2);
  EXPECT_TRUE(page["next_cursor"].is_null());
}

// The scope and the cursor are both bad as well, so the page-size problem can only come out if
// that check runs first. The two calls after the loop show that the bounds 1 and 250 themselves
// are accepted.
TEST_F(MessagePageTest, PageSizeIsCheckedFirst) {
  Archive archive(fixture_.path());
  ConversationAnalysis analysis(archive);
  for (const int64_t page_size : {int64_t{0}, int64_t{-1}, int64_t{251}, std::numeric_limits<int64_t>::min(),
                                  std::numeric_limits<int64_t>::max()}) {
    // Even for a missing conversation and a bad cursor.
    const auto problem = problem_of(
        [&] { get_scoped_message_page(analysis, scope_of({{"conversation_id", int64_t{999}}}), page_size, "!"); });
    ASSERT_TRUE(problem) << page_size;
    EXPECT_EQ(problem->code, "invalid_page_size") << page_size;
    EXPECT_EQ(problem->message, "Page size must be between 1 and 250.");
    EXPECT_EQ(problem->status, 400);
  }
  EXPECT_EQ(ids_of(get_scoped_message_page(analysis, chat_scope(), 1)).size(), 1u);
  EXPECT_EQ(ids_of(get_scoped_message_page(analysis, chat_scope(), 250)).size(), 7u);
}

// A scope without any conversation id counts as a missing conversation too.
// iter_scoped_export_rows must report it from the call itself, as no row is pulled here. Neither
// failure may leave a reader open.
TEST_F(MessagePageTest, MissingConversationComesBeforeTheCursor) {
  Archive archive(fixture_.path());
  ConversationAnalysis analysis(archive);
  const struct { AnalysisScope scope; std::optional<std::string> cursor; } cases[] = {
      {AnalysisScope(), std::nullopt},
      {scope_of({{"conversation_id", int64_t{999}}}), std::nullopt},
      {scope_of({{"conversation_id", int64_t{999}}}), "not a cursor"},
  };
  for (const auto& c : cases) {
    for (const auto& problem : {problem_of([&] { get_scoped_message_page(analysis, c.scope, 50, c.cursor); }),
                                problem_of([&] { iter_scoped_export_rows(archive, c.scope); })}) {
      ASSERT_TRUE(problem);
      EXPECT_EQ(problem->not_found, NotFound::Kind::conversation);
    }
    EXPECT_EQ(archive.open_readers(), 0);
  }
  // An existing conversation with the same bad cursor fails on the cursor.
  const auto problem = problem_of([&] { get_scoped_message_page(analysis, chat_scope(), 50, "not a cursor"); });
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->code, "invalid_cursor");
}

TEST_F(MessagePageTest, MatchingCountGoesThroughTheCache) {
  Archive archive(fixture_.path());
  ConversationAnalysis analysis(archive);
  const JsonValue first = get_scoped_message_page(analysis, chat_scope(), 2);
  AggregateCache& cache = analysis.aggregate_cache();
  // The key is built from the scope's filters, without page size or cursor, so all pages of one
  // scope share one stored count.
  const CacheKey key = cache.make_key("matching_count", AggregateCache::scope_filter_identity(chat_scope()));
  const auto stored = cache.get<MatchingCount>(key);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->count, 7);
  EXPECT_EQ(cache.size(), 1u);  // pages themselves are never stored
  // A planted count shows that the next page reads the entry instead of counting again.
  cache.put(key, MatchingCount{99});
  // The planted 99 changes only the reported total. The messages still come from the order, so the
  // page holds 2 and 1 as usual.
  const JsonValue second = get_scoped_message_page(analysis, chat_scope(), 2, first["next_cursor"].get<std::string>());
  EXPECT_EQ(second["total_matching_count"], 99);
  EXPECT_EQ(ids_of(second), (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(cache.size(), 1u);
}

// The first page held 5 and 3. After the insert the order is 9, 5, 3, 2, 1, so paging by offset
// would repeat 3 on the second page; the cursor resumes after 3 whatever was added ahead of it. A
// fresh first page from the same analysis must show 9, so a kept order may not hide new messages.
TEST_F(MessagePageTest, NewerMessagesDoNotShiftLaterPages) {
  Archive archive(fixture_.path());
  ConversationAnalysis analysis(archive);
  const JsonValue first = get_scoped_message_page(analysis, chat_scope(), 2);
  Connection writer = testing::open_writer(fixture_.path());
  // Both statements run on one connection, so last_insert_rowid() in the second gives the id of
  // the message just added.
  const std::string insert = "INSERT INTO message (text, date, is_from_me, handle_id) VALUES ('newest', " +
                             std::to_string(cocoa_ns_utc(2024, 3, 3)) +
                             ", 0, 0); INSERT INTO chat_message_join (chat_id, message_id) VALUES (" +
                             std::to_string(chat_) + ", last_insert_rowid());";
  ASSERT_EQ(sqlite3_exec(writer.get(), insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  writer.reset();
  const JsonValue second = get_scoped_message_page(analysis, chat_scope(), 2, first["next_cursor"].get<std::string>());
  EXPECT_EQ(ids_of(second), (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(ids_of(get_scoped_message_page(analysis, chat_scope(), 1)), (std::vector<int64_t>{9}));
}

TEST_F(MessagePageTest, ExportRowsStreamTheWholeScopeLazily) {
  Archive archive(fixture_.path());
  ConversationAnalysis analysis(archive);
  // The scope's limit does not bound the transcript.
  const AnalysisScope scope = scope_of({{"conversation_id", chat_}, {"limit", std::string("1")}});
  {
    MessageScan rows = iter_scoped_export_rows(archive, scope);
    EXPECT_EQ(archive.open_readers(), 0);  // nothing held before the first pull
    ASSERT_TRUE(rows.next());
    // The rows come on a reader of their own, held until they end; other
    // work between them ends nothing of the export.
    EXPECT_EQ(archive.open_readers(), 1);
    // A second scan runs to its end while the export is paused after its first row. The export
    // must then go on with its second and third rows as if nothing had happened.
    std::vector<int64_t> meanwhile;
    MessageScan other = archive.scan_messages(scope);
    while (auto row = other.next()) meanwhile.push_back(row->message_id);
    EXPECT_EQ(meanwhile, scan_order_);
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.next()->message_id, scan_order_.at(2));
  }
  // The export was dropped after three of seven rows, so destroying it must release its reader.
  EXPECT_EQ(archive.open_readers(), 0);

  std::vector<int64_t> ids;
  MessageScan rows = iter_scoped_export_rows(archive, scope);
  while (auto row = rows.next()) ids.push_back(row->message_id);
  EXPECT_EQ(ids, scan_order_);
  // Here rows is still alive, so reaching the end must release the reader without waiting for the
  // destructor.
  EXPECT_EQ(archive.open_readers(), 0);
  EXPECT_EQ(analysis.aggregate_cache().size(), 0u);
}

}  // namespace
}  // namespace threadmere
