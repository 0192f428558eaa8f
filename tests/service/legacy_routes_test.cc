/*
 * Tests the legacy routes over real HTTP, and their two helpers, the lenient integer reader and
 * the CSV writer, directly. The fixture class writes one chat of 301 received messages; each route
 * test then makes an Archive on a path, a TestServer on the archive, and registers the legacy
 * routes on its app before the first request. Besides status and body, the tests read the log in
 * the temporary home, because failures look alike to the client and only the log tells them apart.
 */
#include "service/legacy_routes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/messages_fixture.h"
#include "support/test_server.h"

// MessageRow's optional members have no default member initializers, so GCC
// warns for every designated initializer that leaves one out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace threadmere {
namespace {

using testing::cocoa_ns_utc;
using testing::MessagesFixture;
using testing::ScopedHome;
using testing::ScopedTimeZone;
using testing::TemporaryDirectory;
using testing::TestServer;

// The one body expected for every failing request below, compared byte for byte, including the
// spaces after colons and commas.
constexpr std::string_view LEGACY_FAILURE =
    R"({"success": false, "error": {"code": "internal_error", "message": "The request could not be completed."}})";


// Outer spaces, a plus sign, leading zeros, single underscores between digits and decimal digits
// of other scripts are accepted, much as Python's int() does. A number beyond 64 bits is not
// refused but held at the nearest limit and flagged: 9223372036854775808 reads as INT64_MAX with
// beyond_64_bits set, while 9223372036854775807 is the same value without the flag.
TEST(LegacyQueryTest, LenientIntegers) {
  const struct { const char* text; std::optional<int64_t> value; bool beyond; } cases[] = {
      {"10", 10, false},
      {" 10 ", 10, false},
      {"+10", 10, false},
      {"010", 10, false},
      {"1_0", 10, false},
      {"-5", -5, false},
      {"\u0661\u0660", 10, false},           // Arabic-Indic digits
      {"\xF0\x9D\x9F\x8F\xF0\x9D\x9F\x8E", 10, false},  // mathematical bold 1 and 0
      {"9223372036854775807", INT64_MAX, false},
      {"-9223372036854775808", INT64_MIN, false},
      {"9223372036854775808", INT64_MAX, true},
      {"-99999999999999999999999", INT64_MIN, true},
      {"", std::nullopt, false},
      {"abc", std::nullopt, false},
      {"10.0", std::nullopt, false},
      {"1e3", std::nullopt, false},
      {"_10", std::nullopt, false},
      {"10_", std::nullopt, false},
      {"1__0", std::nullopt, false},
      {"+", std::nullopt, false},
      {"- 5", std::nullopt, false},
      {"\u00b2", std::nullopt, false},  // a superscript is a digit but not decimal
  };
  for (const auto& c : cases) {
    const std::optional<LenientInteger> read = read_lenient_integer(c.text);
    // Fatal, so that past the next line both optionals are known to hold a value and can be
    // dereferenced.
    ASSERT_EQ(read.has_value(), c.value.has_value()) << '"' << c.text << '"';
    if (!read) continue;
    EXPECT_EQ(read->value, *c.value) << c.text;
    EXPECT_EQ(read->beyond_64_bits, c.beyond) << c.text;
  }
}

TEST(LegacyQueryTest, CsvExport) {
  const JsonValue row = {{"message_id", 7}, {"text", "say \"hi\", then\r\nleave"}, {"date", nullptr},
                         {"is_from_me", false}, {"has_attachments", true}, {"contact", "caf\u00e9"},
                         {"service", nullptr}, {"chat_room", nullptr}, {"is_group_chat", false},
                         {"participant_count", 1}, {"chat_name", ""}, {"conversation_type", "individual"}};
  const std::string header =
      "message_id,text,date,is_from_me,has_attachments,contact,service,chat_room,is_group_chat,participant_count,"
      "chat_name,conversation_type\r\n";
  EXPECT_EQ(legacy_csv_export({}), header);
  // A cell with a quote, comma or line break is quoted and its quotes are doubled; the line break
  // inside stays as it is. Null and the empty string both become an empty cell, so a reader of the
  // CSV cannot tell them apart, and booleans are written in lower case.
  EXPECT_EQ(legacy_csv_export({row}),
            header + "7,\"say \"\"hi\"\", then\r\nleave\",,false,true,caf\u00e9,,,false,1,,individual\r\n");
}

class LegacyRoutesTest : public ::testing::Test {
 protected:
  LegacyRoutesTest() {
    sam_ = fixture_.add_handle("+15550102030");
    const int64_t chat = fixture_.add_chat("Sam");
    fixture_.join_handle(chat, sam_);
    // One message a minute from 08:00 to 12:59 on 1 May, so all fall on one day and in one week.
    // There are 300 of them to exceed the 250 rows that the messages route returns without a
    // limit.
    for (int index = 0; index < 300; ++index) {
      fixture_.add_chat_message(chat, {.text = "pizza " + std::to_string(index),
                                       .date = cocoa_ns_utc(2024, 5, 1, 8) + int64_t{index} * 60000000000,
                                       .handle_id = sam_});
    }
    // The 301st row and the newest. Its comma and quotes exercise CSV quoting, and its empty
    // service gives an empty cell.
    fixture_.add_chat_message(chat, {.text = "Newest, \"quoted\"", .date = cocoa_ns_utc(2024, 6, 1, 9),
                                     .handle_id = sam_, .service = ""});
    fixture_.finish();
  }

  // Uses EXPECT because gtest's fatal checks cannot be used in a function that returns a value.
  // Without an answer it returns a null document. The Cache-Control check thus covers each route
  // asked through here.
  JsonValue get_json(TestServer& server, const std::string& target, int want_status = 200) {
    auto result = server.client().Get(target);
    EXPECT_TRUE(result) << target;
    if (!result) return nullptr;
    EXPECT_EQ(result->status, want_status) << target << " " << result->body;
    EXPECT_EQ(result->get_header_value("Cache-Control"), "no-store") << target;
    return JsonValue::parse(result->body);
  }

  // Built before the fixture and destroyed after it. The expected local times, such as
  // 2024-06-01T09:00:00, equal the UTC times written only while this zone holds.
  ScopedTimeZone utc_{"UTC"};
  ScopedHome home_;
  MessagesFixture fixture_;
  int64_t sam_ = 0;
};

TEST_F(LegacyRoutesTest, MessagesReadNumbersLeniently) {
  Archive archive(fixture_.path());
  TestServer server(archive);
  register_legacy_routes(server.app());
  // Text that is no integer, like "abc", "10.0" or nothing, falls back to 250. Negative limits
  // give no rows, an enormous one gives all 301, and of two limits the last counts. A handle_id
  // that is no number does not filter, and direction=sent finds nothing since the fixture has only
  // received messages.
  const struct { const char* query; size_t count; } cases[] = {
      {"", 250},          {"?limit=abc", 250}, {"?limit=", 250},       {"?limit=10.0", 250},
      {"?limit=%2010%20", 10}, {"?limit=%2B10", 10}, {"?limit=1_0", 10}, {"?limit=0", 0},
      {"?limit=-5", 0},   {"?limit=99999999999999999999999", 301}, {"?limit=3&limit=2", 2},
      {"?handle_id=abc&limit=1", 1}, {"?direction=sent", 0},
  };
  for (const auto& c : cases) {
    const JsonValue body = get_json(server, std::string("/api/messages") + c.query);
    EXPECT_EQ(body["count"], c.count) << c.query;
    EXPECT_EQ(body["messages"].size(), c.count) << c.query;
  }
  const JsonValue newest = get_json(server, "/api/messages?limit=1");
  EXPECT_EQ(newest["messages"][0]["text"], "Newest, \"quoted\"");
  // The order of fields is part of the contract; sorted by name, "count" would come first.
  EXPECT_EQ(newest.begin().key(), "success");
  // Falling back to a default is not an error and must leave no trace in the log.
  EXPECT_EQ(home_.log_text(), "");
}

// Bad input also answers 500 here, not 400, with a body that does not say what went wrong. An
// enormous handle_id is an error on the export route, whereas an enormous limit on the messages
// route is accepted.
TEST_F(LegacyRoutesTest, EveryFailureIsTheGenericPayload) {
  Archive archive(fixture_.path());
  TestServer server(archive);
  register_legacy_routes(server.app());
  const struct { const char* target; const char* log_line; } cases[] = {
      {"/api/messages?direction=sideways", "Legacy API error route=messages type=ApiProblem"},
      {"/api/stats?start=yesterday", "Legacy API error route=stats type=InvalidDateText"},
      {"/api/sentiment?start=2024-05-02&end=2024-05-01", "Legacy API error route=sentiment type=ApiProblem"},
      {"/api/export?handle_id=99999999999999999999", "Legacy API error route=export type=HandleIdOutOfRange"},
      {"/api/contact-timeline?end=2024-13-01", "Legacy API error route=contact_timeline type=InvalidDateText"},
      {"/api/word-frequency?start=x", "Legacy API error route=word_frequency type=InvalidDateText"},
  };
  for (const auto& c : cases) {
    auto result = server.client().Get(c.target);
    ASSERT_TRUE(result) << c.target;
    EXPECT_EQ(result->status, 500) << c.target;
    EXPECT_EQ(result->body, LEGACY_FAILURE) << c.target;
    const std::string log = home_.log_text();
    // The "] " before and the newline after pin the whole text of the line behind its stamp, so
    // extra detail in the log would fail the test.
    EXPECT_NE(log.find("] " + std::string(c.log_line) + "\n"), std::string::npos) << c.target << "\n" << log;
  }

  Archive missing(fixture_.path().parent_path() / "absent.db");
  TestServer missing_server(missing);
  register_legacy_routes(missing_server.app());
  auto failed = missing_server.client().Get("/api/messages");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_NE(home_.log_text().find("route=messages type=DatabaseNotFoundError"), std::string::npos);
  // Without a database only some routes fail: messages answers 500, but contacts, quick-stats and
  // db-status still succeed with empty or placeholder values.
  EXPECT_EQ(get_json(missing_server, "/api/contacts").dump(), R"({"success":true,"contacts":[]})");
  EXPECT_EQ(get_json(missing_server, "/api/quick-stats")["most_active_day"], "Unknown");
  EXPECT_EQ(to_json_text(get_json(missing_server, "/api/db-status")),
            R"({"success": true, "exists": false, "can_connect": false, "error": null})");
  // A database that is merely absent is reported as exists false and is not logged as a connection
  // error, unlike the unreadable one in the next test.
  EXPECT_EQ(home_.log_text().find("DB connection error"), std::string::npos);
}

TEST_F(LegacyRoutesTest, DbStatusReportsAnUnreadableDatabase) {
  Archive archive(fixture_.path());
  TestServer server(archive);
  register_legacy_routes(server.app());
  EXPECT_EQ(to_json_text(get_json(server, "/api/db-status")),
            R"({"success": true, "exists": true, "can_connect": true, "error": null})");

  // A directory is seen but can be neither opened nor copied.
  Archive unreadable(fixture_.path().parent_path());
  TestServer unreadable_server(unreadable);
  register_legacy_routes(unreadable_server.app());
  const JsonValue body = get_json(unreadable_server, "/api/db-status");
  EXPECT_EQ(body["exists"], true);
  EXPECT_EQ(body["can_connect"], false);
  EXPECT_EQ(to_json_text(body["error"]),
            R"({"code": "messages_access_unavailable", )"
            R"("message": "Messages access is unavailable. Check Full Disk Access and try again."})");
  // Only the start of the line is checked, so the error type may vary.
  EXPECT_NE(home_.log_text().find("] DB connection error type="), std::string::npos);
  // The failed attempt must not leave a reader open.
  EXPECT_EQ(unreadable.open_readers(), 0);
}

TEST_F(LegacyRoutesTest, SuccessBodies) {
  Archive archive(fixture_.path());
  TestServer server(archive);
  register_legacy_routes(server.app());

  const JsonValue empty_stats = get_json(server, "/api/stats?search=nothing-matches");
  EXPECT_EQ(empty_stats.dump(), R"({"success":true,"stats":{}})");
  EXPECT_EQ(get_json(server, "/api/stats")["stats"]["total_messages"], 301);

  // The blank search is echoed with both its spaces, yet it yields no timeline, and top_n=0 gives
  // an empty list, not a default number of words.
  const JsonValue blanks = get_json(server, "/api/word-frequency?search=%20%20&top_n=0");
  EXPECT_EQ(blanks.dump(), R"({"success":true,"word_frequency":[],"timeline":null,"search_term":"  "})");
  const JsonValue words = get_json(server, "/api/word-frequency?search=Newest&top_n=1");
  EXPECT_EQ(words["word_frequency"].dump(), R"([{"word":"newest","count":1}])");  // the search selects the rows
  EXPECT_EQ(words["timeline"]["total_matches"], 1);
  EXPECT_EQ(words["search_term"], "Newest");

  const JsonValue sentiment = get_json(server, "/api/sentiment?limit=2");
  std::vector<std::string> keys;
  for (const auto& item : sentiment.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "messages", "user_sentiment", "others_sentiment",
                                            "overall_sentiment", "user_count", "others_count", "count"}));
  EXPECT_EQ(sentiment["count"], 2);
  EXPECT_EQ(sentiment["messages"][0].size(), 13u);

  // An empty group_by groups by week but is echoed as it came; only a missing one is echoed as
  // "week". 1 May 2024 lies in week 18 and 1 June in week 22, and the weeks between them, having
  // no messages, are left out, so total_periods is 2.
  const JsonValue by_week = get_json(server, "/api/contact-timeline?group_by=&handle_id=" + std::to_string(sam_));
  EXPECT_EQ(by_week.dump(),
            R"({"success":true,"timeline":[{"period":"2024-W18","total":300,"sent":0,"received":300},)"
            R"({"period":"2024-W22","total":1,"sent":0,"received":1}],"group_by":"","total_periods":2})");
  EXPECT_EQ(get_json(server, "/api/contact-timeline")["group_by"], "week");

  const JsonValue contacts = get_json(server, "/api/contacts");
  // Contacts show the number formatted, while the CSV export keeps the raw "+15550102030".
  EXPECT_EQ(contacts["contacts"][0]["display_name"], "(555) 010-2030");

  const JsonValue quick = get_json(server, "/api/quick-stats");
  EXPECT_EQ(quick.size(), 9u);
  EXPECT_EQ(quick["total_messages"], 301);
}

TEST_F(LegacyRoutesTest, CsvExportRoute) {
  Archive archive(fixture_.path());
  TestServer server(archive);
  register_legacy_routes(server.app());

  auto none = server.client().Get("/api/export?search=nothing-matches");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 200);
  EXPECT_EQ(none->get_header_value("Content-Type"), "text/csv; charset=UTF-8");
  EXPECT_EQ(none->get_header_value("Content-Disposition"), "attachment; filename=\"imessage_export.csv\"");
  // No matching rows still means status 200 and a file with the header alone.
  EXPECT_EQ(none->body, legacy_csv_export({}));

  auto all = server.client().Get("/api/export");
  ASSERT_TRUE(all);
  // Counting newlines counts lines here because no fixture text contains one: 301 rows and the
  // header make 302.
  EXPECT_EQ(std::count(all->body.begin(), all->body.end(), '\n'), 302);  // header and every row: no bound
  const size_t first_row = all->body.find("\r\n") + 2;
  // Cuts out the text between the first and second line ends, which is the newest message. The two
  // empty cells after the number are the service and the chat room.
  EXPECT_EQ(all->body.substr(first_row, all->body.find("\r\n", first_row) - first_row),
            "301,\"Newest, \"\"quoted\"\"\",2024-06-01T09:00:00,false,false,+15550102030,,,false,1,Sam,individual");
}

}  // namespace
}  // namespace threadmere
