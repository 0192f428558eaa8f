/*
 * Runs the people API through a test server on a small message database and holds its answers
 * against the conversation API, against figures counted by hand and against fixed error texts. The
 * fixture's constructor writes the rows, keeps their ids in members and calls finish last; each
 * test then opens an Archive on that path and a server on the Archive. Sol, with one chat, must
 * answer just as that chat does. Ann, split over two chats, must answer as one person whose shared
 * message counts once, and the group belongs to nobody's record.
 */
#include "service/people_routes.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "service/analysis_routes.h"
#include "support/fake_platform.h"
#include "support/messages_fixture.h"
#include "support/test_server.h"

namespace threadmere {
namespace {

using testing::cocoa_ns_utc;
using testing::MessagesFixture;
using testing::ScopedTimeZone;
using testing::TestServer;

using Json = nlohmann::ordered_json;

// Builds the whole body as text, so comparisons cover spacing and field order too. The message is
// inserted without escaping and must therefore hold no quotes or backslashes.
std::string problem_text(const std::string& code, const std::string& message) {
  return R"({"success": false, "error": {"code": ")" + code + R"(", "message": ")" + message + "\"}}";
}

// Sol has one chat. Ann has an iMessage and an SMS chat under one number, and
// one message that both chats hold. A group chat with both of them.
class PeopleRoutesTest : public ::testing::Test {
 protected:
  // With the zone fixed, the dates in the answers read the same as the UTC times given to the rows
  // below.
  PeopleRoutesTest() : utc_("UTC") {
    sol_ = fixture_.add_chat();
    const int64_t sol_handle = fixture_.add_handle("sol@example.com");
    fixture_.join_handle(sol_, sol_handle);
    const char* words[] = {"coffee later?", "sure, at 5", "running late", "Coffee was great", "", "see you"};
    // Every sixth text is empty and every seventh row claims an attachment. Of the empty rows 4,
    // 10, 16, 22 and 28 only 28 has an attachment, so four rows have nothing to show. Together
    // with the undated message that leaves 30 - 4 + 1 = 27, the count expected in the list of
    // people.
    for (int index = 0; index < 30; ++index) {
      fixture_.add_chat_message(sol_, {.text = std::string(words[index % 6]) + (index % 6 == 4 ? "" : " #" + std::to_string(index)),
                                       .date = cocoa_ns_utc(2024, 4, 1 + index % 9, 8 + index % 12, index),
                                       .is_from_me = index % 3 == 0, .handle_id = sol_handle,
                                       .cache_has_attachments = index % 7 == 0});
    }
    fixture_.add_chat_message(sol_, {.text = "undated", .handle_id = sol_handle});
    // A reaction row in Sol's own chat. It is no message, so it must not raise the 27, and a page
    // asked to start at it is treated as if the id were unknown.
    reaction_ = fixture_.add_chat_message(sol_, {.text = "Loved \u201csee you\u201d", .date = cocoa_ns_utc(2024, 4, 3),
                                                 .handle_id = sol_handle, .associated_message_type = 2000});

    ann_imessage_ = fixture_.add_chat();
    ann_sms_ = fixture_.add_chat();
    // The two handles write one number differently, with and without spaces. The list must show
    // them as a single address and a single person.
    const int64_t ann_handle = fixture_.add_handle("+1 555 010 0001");
    const int64_t ann_sms_handle = fixture_.add_handle("+15550100001");
    fixture_.execute("UPDATE handle SET service = 'SMS' WHERE ROWID = " + std::to_string(ann_sms_handle));
    fixture_.join_handle(ann_imessage_, ann_handle);
    fixture_.join_handle(ann_sms_, ann_sms_handle);
    for (int index = 0; index < 7; ++index) {
      fixture_.add_chat_message(ann_imessage_, {.text = "blue " + std::to_string(index),
                                                .date = cocoa_ns_utc(2024, 5, 1, 9, index), .handle_id = ann_handle});
      fixture_.add_chat_message(ann_sms_, {.text = "green " + std::to_string(index),
                                           .date = cocoa_ns_utc(2024, 5, 2, 9, index), .handle_id = ann_sms_handle,
                                           .service = "SMS"});
    }
    // One row joined to both chats. It is Ann's newest message and so gives her latest date, since
    // the group's message a day later does not count for her.
    shared_ = fixture_.add_chat_message(ann_imessage_, {.text = "in both", .date = cocoa_ns_utc(2024, 5, 3)});
    fixture_.join_message(ann_sms_, shared_);

    group_ = fixture_.add_chat("Both", 43);
    fixture_.join_handle(group_, sol_handle);
    fixture_.join_handle(group_, ann_handle);
    group_message_ = fixture_.add_chat_message(group_, {.text = "group hello", .date = cocoa_ns_utc(2024, 5, 4)});
    fixture_.finish();
  }

  ScopedTimeZone utc_;
  MessagesFixture fixture_;
  int64_t sol_ = 0, ann_imessage_ = 0, ann_sms_ = 0, group_ = 0, shared_ = 0, group_message_ = 0, reaction_ = 0;
};

TEST_F(PeopleRoutesTest, ListsPeopleWithoutGroups) {
  Archive archive(fixture_.path(), ContactNameSource::replacement({}));
  TestServer server(archive);
  auto people = server.client().Get("/api/people");
  ASSERT_TRUE(people);
  EXPECT_EQ(people->status, 200);
  EXPECT_EQ(people->get_header_value("Cache-Control"), "no-store");
  const std::string ann = std::to_string(ann_imessage_);
  // Ann's 16 is 8 + 8: the list adds up her two chats and so counts the shared message in each,
  // while her own routes answer 15. Sol's latest date comes from row 8: day 1 + 8, hour 8 + 8,
  // minute 8.
  EXPECT_EQ(people->body,
            R"({"success": true, "people": [{"person_id": )" + ann +
                R"(, "display_name": "+15550100001", "addresses": ["+15550100001"], "conversation_ids": [)" + ann +
                ", " + std::to_string(ann_sms_) +
                R"(], "message_count": 16, "latest_message_date": "2024-05-03T00:00:00"}, {"person_id": )" +
                std::to_string(sol_) +
                R"(, "display_name": "sol@example.com", "addresses": ["sol@example.com"], "conversation_ids": [)" +
                std::to_string(sol_) + R"(], "message_count": 27, "latest_message_date": "2024-04-09T16:08:00"}]})");
}

// On a person with one chat every route answers what the chat's route
// answers, with the person's record under "person" where the chat's stood.
TEST_F(PeopleRoutesTest, OneChatPersonAnswersAsItsConversation) {
  testing::FakePlatform platform;  // noon UTC: the same day in every zone the tests run in
  // The export's file name carries this day, 20240301, so the clock has to be fixed.
  platform.clock = std::chrono::sys_days(std::chrono::year(2024) / 3 / 1) + std::chrono::hours(12);
  Archive archive(fixture_.path(), ContactNameSource::replacement({}), platform);
  TestServer server(archive);
  auto client = server.client();
  auto people = client.Get("/api/people");
  ASSERT_TRUE(people);
  std::smatch found;
  // The match found below keeps iterators into this string, so it must live as long as they are
  // used.
  const std::string people_body = people->body;
  ASSERT_TRUE(std::regex_search(people_body, found,
                                std::regex(R"(\{"person_id": )" + std::to_string(sol_) + R"([^{}]*\})")));
  // Taken word for word from the list, so the comparisons below also check that each route gives
  // the same record as the list does. The pattern stops at the first closing brace, which works
  // because the record holds no nested object.
  const std::string person_text = found.str();
  const std::regex conversation_record(R"("conversation": \{[^{}]*\})");

  const std::string id = std::to_string(sol_);
  const std::string queries[] = {
      "",
      "?start_date=2024-04-02&end_date=2024-04-07",
      "?direction=sent&content_scope=messages-only",
      "?search=COFFEE&limit=3",
      "?search=nothing-like-this",
  };
  for (const std::string& query : queries) {
    for (const char* route : {"summary", "overview", "activity", "language", "insights", "messages"}) {
      auto conversation = client.Get("/api/conversations/" + id + "/" + route + query);
      auto person = client.Get("/api/people/" + id + "/" + route + query);
      ASSERT_TRUE(conversation && person);
      EXPECT_EQ(person->status, conversation->status) << route << query;
      // Where a body holds no conversation record, as on the messages route, the replacement
      // changes nothing and the two bodies must be equal as they stand.
      const std::string expected =
          std::regex_replace(conversation->body, conversation_record, "\"person\": " + person_text);
      EXPECT_EQ(person->body, expected) << route << query;
    }
    auto conversation = client.Get("/api/conversations/" + id + "/export" + query);
    auto person = client.Get("/api/people/" + id + "/export" + query);
    ASSERT_TRUE(conversation && person);
    EXPECT_EQ(person->body, conversation->body) << query;
    // The rows are the same as the chat's; only the file name tells that a person was exported.
    EXPECT_EQ(person->get_header_value("Content-Disposition"),
              "attachment; filename=\"imessage-analysis-person-" + id + "-20240301.csv\"");
  }

  // Pages followed by their cursors, and the problems of the message route.
  std::string conversation_cursor, person_cursor;
  // At 7 a page, 27 messages need four pages, so five rounds are enough and a cursor that never
  // ends cannot loop forever. The first round sends an empty cursor, which asks for the first
  // page.
  for (int page = 0; page < 5; ++page) {
    auto conversation = client.Get("/api/conversations/" + id + "/messages?page_size=7&cursor=" + conversation_cursor);
    auto person = client.Get("/api/people/" + id + "/messages?page_size=7&cursor=" + person_cursor);
    ASSERT_TRUE(conversation && person);
    EXPECT_EQ(person->body, conversation->body);
    const Json next = Json::parse(person->body)["messages"]["next_cursor"];
    if (next.is_null()) break;
    conversation_cursor = person_cursor = next.get<std::string>();
  }
  // Good and bad queries are mixed. The second has two faults at once, so both routes must also
  // agree on which one is reported first.
  for (const std::string query : {"?page_size=0", "?page_size=x&start_date=2024-13-01", "?start_date=2024-13-01",
                                  "?cursor=%21", "?limit=0", "?direction=up", "?include=sender&page_size=5",
                                  "?include=%20Sender%20", "?include=", "?include=names"}) {
    auto conversation = client.Get("/api/conversations/" + id + "/messages" + query);
    auto person = client.Get("/api/people/" + id + "/messages" + query);
    ASSERT_TRUE(conversation && person);
    EXPECT_EQ(person->status, conversation->status) << query;
    EXPECT_EQ(person->body, conversation->body) << query;
  }
}

TEST_F(PeopleRoutesTest, SplitPersonCountsASharedMessageOnce) {
  Archive archive(fixture_.path(), ContactNameSource::replacement({}));
  TestServer server(archive);
  auto client = server.client();
  // A person goes by the smallest of their chat ids, here the iMessage chat, which was added
  // first.
  const std::string base = "/api/people/" + std::to_string(ann_imessage_);

  auto overview = client.Get(base + "/overview");
  ASSERT_TRUE(overview);
  const Json overview_json = Json::parse(overview->body)["overview"];
  EXPECT_EQ(overview_json["total_matching_count"], 15);  // 7 + 7 + the shared one
  EXPECT_EQ(overview_json["person"]["conversation_ids"], Json::array({ann_imessage_, ann_sms_}));
  EXPECT_FALSE(overview_json.contains("conversation"));

  auto summary = client.Get(base + "/summary");
  ASSERT_TRUE(summary);
  const Json summary_json = Json::parse(summary->body)["summary"];
  EXPECT_EQ(summary_json["total_matching_count"], 15);
  // The JSON type keeps the order of the fields, so this checks that the person's record stands
  // second, where the chat's record stands in a conversation's summary.
  EXPECT_EQ(std::next(summary_json.begin()).key(), "person");

  std::set<int64_t> seen;
  std::string cursor;
  int pages = 0;
  do {
    auto page = client.Get(base + "/messages?page_size=4&cursor=" + cursor);
    ASSERT_TRUE(page);
    const Json body = Json::parse(page->body)["messages"];
    EXPECT_EQ(body["total_matching_count"], 15);
    // The insertion reports false for an id seen before, so a message repeated on a later page, or
    // found through both chats, fails here.
    for (const Json& message : body["messages"]) EXPECT_TRUE(seen.insert(message["message_id"].get<int64_t>()).second);
    cursor = body["next_cursor"].is_null() ? "" : body["next_cursor"].get<std::string>();
    ++pages;
  } while (!cursor.empty());
  EXPECT_EQ(seen.size(), 15u);
  // Fifteen messages at 4 a page make 4 + 4 + 4 + 3.
  EXPECT_EQ(pages, 4);
  EXPECT_TRUE(seen.contains(shared_));

  auto insights = client.Get(base + "/insights");
  ASSERT_TRUE(insights);
  const Json insights_json = Json::parse(insights->body)["insights"];
  EXPECT_EQ(insights_json["total_matching_count"], 15);
  int64_t by_day = 0;
  for (const Json& day : insights_json["days"]) by_day += day["total"].get<int64_t>();
  EXPECT_EQ(by_day, 15);

  auto export_rows = client.Get(base + "/export");
  ASSERT_TRUE(export_rows);
  // Counting line ends counts rows only because none of Ann's texts contains a line break.
  EXPECT_EQ(std::count(export_rows->body.begin(), export_rows->body.end(), '\n'), 16);  // header + 15
  EXPECT_EQ(export_rows->body.find("in both"), export_rows->body.rfind("in both"));
}

// A page can start at a message, as a search result opens it; from there the
// cursors go on as from any page.
TEST_F(PeopleRoutesTest, PagesStartAtAMessage) {
  Archive archive(fixture_.path(), ContactNameSource::replacement({}));
  TestServer server(archive);
  auto client = server.client();
  for (const std::string& base : {"/api/conversations/" + std::to_string(sol_), "/api/people/" + std::to_string(sol_),
                                 "/api/people/" + std::to_string(ann_imessage_)}) {
    auto all = client.Get(base + "/messages?page_size=250");
    ASSERT_TRUE(all);
    const Json everything = Json::parse(all->body)["messages"]["messages"];
    // With at least nine messages, starting at the fourth still leaves six, more than one page of
    // 4, so the cursor is put to use there as well.
    ASSERT_GT(everything.size(), 8u);
    for (const size_t start : {size_t{0}, size_t{3}, everything.size() - 1}) {
      std::vector<Json> got;
      std::string query = "?page_size=4&at=" + std::to_string(everything[start]["message_id"].get<int64_t>());
      for (int page = 0; page < 20; ++page) {
        auto answer = client.Get(base + "/messages" + query);
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200) << answer->body;
        const Json body = Json::parse(answer->body)["messages"];
        for (const Json& message : body["messages"]) got.push_back(message);
        if (body["next_cursor"].is_null()) break;
        // Only the first request names the message; the later ones send the cursor alone, which
        // has to carry the position by itself.
        query = "?page_size=4&cursor=" + body["next_cursor"].get<std::string>();
      }
      // Comparing with the tail of the full list proves that the named message comes first and
      // that no page drops, repeats or reorders anything. From the last message the tail is a
      // single entry.
      EXPECT_EQ(got, std::vector<Json>(everything.begin() + static_cast<std::ptrdiff_t>(start), everything.end()))
          << base << " from " << start;
    }
  }
  const std::string base = "/api/conversations/" + std::to_string(sol_) + "/messages";
  auto first = client.Get(base + "?page_size=3");
  ASSERT_TRUE(first);
  // A message the scope does not hold is as unknown: the first page, not an
  // empty page at its date.
  const struct { const char* what; int64_t id; } outside[] = {
      {"no such message", 999999}, {"another conversation's", group_message_}, {"a reaction", reaction_}};
  for (const auto& c : outside) {
    auto answer = client.Get(base + "?at=" + std::to_string(c.id) + "&page_size=3");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, first->body) << c.what;
  }
  for (const char* bad : {"?at=0", "?at=x", "?at=-2"}) {
    auto answer = client.Get(base + bad);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(answer->body, problem_text("invalid_at", "at must be a positive integer.")) << bad;
  }
}

TEST_F(PeopleRoutesTest, NotAPersonIsA404) {
  Archive archive(fixture_.path(), ContactNameSource::replacement({}));
  TestServer server(archive);
  auto client = server.client();
  const std::string not_found = problem_text("person_not_found", "The requested person was not found.");
  const std::string invalid = problem_text("invalid_person_id", "person_id must be a positive integer.");
  // The rows also fix the order of the checks. For the unknown person 999 a bad date answers 400,
  // so dates are checked before the person is looked up, while a bad cursor answers 404, so the
  // cursor comes after. A well-formed id that is a group, or Ann's second chat, is not found
  // rather than invalid.
  const struct { std::string target; int status; std::string body; } cases[] = {
      {"/api/people/" + std::to_string(ann_sms_) + "/summary", 404, not_found},  // not the smallest id
      {"/api/people/" + std::to_string(group_) + "/overview", 404, not_found},
      {"/api/people/999/messages?cursor=%21", 404, not_found},  // before the cursor, as for a chat
      {"/api/people/999/export", 404, not_found},
      {"/api/people/0/language", 400, invalid},
      {"/api/people/abc/activity", 400, invalid},
      {"/api/people/999/summary?start_date=2024-13-01", 400,
       problem_text("invalid_date", "Dates must use YYYY-MM-DD format.")},
      {"/api/people/" + std::to_string(sol_) + "/timeline", 404,
       problem_text("not_found", "The requested API route was not found.")},
  };
  for (const auto& c : cases) {
    auto result = client.Get(c.target);
    ASSERT_TRUE(result) << c.target;
    EXPECT_EQ(result->status, c.status) << c.target;
    EXPECT_EQ(result->body, c.body) << c.target;
    // A failed export must not carry the header, or a browser would save the error text as a file.
    EXPECT_FALSE(result->has_header("Content-Disposition")) << c.target;
  }
}

}  // namespace
}  // namespace threadmere
