/*
 * Checks the insights routes and the optional sender fields of the messages route over HTTP. The
 * fixture holds four messages with known senders, texts and dates, split three to one between two
 * chats, so a count in an answer tells which chat was read. Each test opens an archive on that
 * database, starts a server and compares answers either as exact text or as parsed JSON. Ids come
 * from the fixture, so paths are put together from group_ and single_.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/messages_fixture.h"
#include "support/test_server.h"

namespace threadmere {
namespace {

using testing::cocoa_ns_utc;
using testing::MessagesFixture;
using testing::ScopedTimeZone;
using testing::TestServer;

std::string problem_text(const std::string& code, const std::string& message) {
  return R"({"success": false, "error": {"code": ")" + code + R"(", "message": ")" + message + "\"}}";
}

// A group of two people and you, plus a one-to-one chat with one of them.
class InsightsRoutesTest : public ::testing::Test {
 protected:
  // The four messages have different dates, so newest-first order is fixed. Ann's number is stored
  // with spaces and brackets, but answers are expected to show it as +15550102030. finish() comes
  // last, after all rows are in.
  InsightsRoutesTest() : utc_("UTC") {
    const int64_t ann = fixture_.add_handle("+1 (555) 010-2030");
    const int64_t bo = fixture_.add_handle("bo@example.org");
    group_ = fixture_.add_chat("Trip", 43);
    single_ = fixture_.add_chat();
    fixture_.add_chat_message(group_,
                              {.text = "hi all \U0001F44B", .date = cocoa_ns_utc(2024, 5, 1, 9), .handle_id = ann});
    // Has no text, so the group counts three messages but only two with text.
    fixture_.add_chat_message(group_,
                              {.date = cocoa_ns_utc(2024, 5, 1, 10), .handle_id = bo, .cache_has_attachments = 1});
    // The only message sent by you, so filtering the whole archive by direction=sent must leave
    // exactly one.
    fixture_.add_chat_message(group_, {.text = "on my way", .date = cocoa_ns_utc(2024, 5, 2, 9), .is_from_me = 1});
    fixture_.add_chat_message(single_, {.text = "just us", .date = cocoa_ns_utc(2024, 5, 3, 9), .handle_id = ann});
    fixture_.finish();
  }
  ScopedTimeZone utc_;
  MessagesFixture fixture_;
  int64_t group_ = 0;
  int64_t single_ = 0;
};

TEST_F(InsightsRoutesTest, ValidationAndRouting) {
  Archive archive(fixture_.path());
  TestServer server(archive);
  auto client = server.client();
  const std::string conversation = "/api/conversations/" + std::to_string(group_) + "/insights";
  const std::string invalid_date = problem_text("invalid_date", "Dates must use YYYY-MM-DD format.");
  // Several cases hold two faults to fix the order of the checks. Conversation 0 with a bad date
  // reports the id, and a bad date with limit=0 reports the date. Conversation 999 does not exist,
  // yet with direction=up the answer is 400, not 404: the query is checked before the conversation
  // is looked up. An empty content_scope counts as given and is refused, and 5001 is the first
  // limit above the range.
  const struct {
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"/api/conversations/abc/insights", 400,
       problem_text("invalid_conversation_id", "conversation_id must be a positive integer.")},
      {"/api/conversations/0/insights?start_date=bad", 400,
       problem_text("invalid_conversation_id", "conversation_id must be a positive integer.")},
      {"/api/conversations/999/insights", 404,
       problem_text("conversation_not_found", "The requested conversation was not found.")},
      {"/api/conversations/999/insights?direction=up", 400,
       problem_text("invalid_direction", "Direction must be sent or received.")},
      {conversation + "?start_date=2024-13-01&limit=0", 400, invalid_date},
      {"/api/insights?end_date=20240105", 400, invalid_date},
      {"/api/insights?start_date=2024-03-02&end_date=2024-03-01", 400,
       problem_text("reversed_date_range", "The start date must be on or before the end date.")},
      {"/api/insights?content_scope=", 400,
       problem_text("invalid_content_scope", "Content scope must be messages-only or messages-and-attachments.")},
      {"/api/insights?limit=5001", 400, problem_text("invalid_limit", "Limit must be between 1 and 5000.")},
      {"/api/insights/extra", 404, problem_text("not_found", "The requested API route was not found.")},
      {"/api/conversations/" + std::to_string(group_) + "/insight", 404,
       problem_text("not_found", "The requested API route was not found.")},
  };
  for (const auto& c : cases) {
    auto result = client.Get(c.target);
    ASSERT_TRUE(result) << c.target;
    EXPECT_EQ(result->status, c.status) << c.target;
    EXPECT_EQ(result->body, c.body) << c.target;
  }
  // The path exists in both forms, so another method gives 405 with Allow and not the 404 of an
  // unknown route.
  for (const std::string& target : {conversation, std::string("/api/insights")}) {
    auto post = client.Post(target);
    ASSERT_TRUE(post) << target;
    EXPECT_EQ(post->status, 405) << target;
    EXPECT_EQ(post->get_header_value("Allow"), "GET") << target;
  }
}

TEST_F(InsightsRoutesTest, BodiesOfAConversationAndTheArchive) {
  Archive archive(fixture_.path());
  TestServer server(archive);
  auto client = server.client();

  // The query names the other chat on purpose, and the path must win: the group has three
  // messages, the single chat one. A limit of 3 just covers them, so truncated stays false.
  auto group = client.Get("/api/conversations/" + std::to_string(group_) +
                          "/insights?conversation_id=" + std::to_string(single_) + "&limit=3");
  ASSERT_TRUE(group);
  EXPECT_EQ(group->status, 200);
  EXPECT_EQ(group->get_header_value("Content-Type"), "application/json");
  // Compares only the start of the body, up to the hour grid. The spacing and key order of that
  // part are fixed by this text.
  EXPECT_TRUE(group->body.starts_with(
      R"({"success": true, "insights": {"schema_version": 1, "scope": {"start_date": null, "end_date": null, )"
      R"("direction": null, "search_applied": false, "content_scope": "messages-and-attachments", "limit": null}, )"
      R"("analysis_coverage": "complete", "total_matching_count": 3, "analyzed_count": 3, )"
      R"("analyzed_text_count": 2, "truncated": false, "hour_grid": [)"))
      << group->body;
  // auto copies the "insights" part. A reference would point into the parsed document, which is a
  // temporary and gone after this line.
  const auto insights = nlohmann::ordered_json::parse(group->body)["insights"];
  EXPECT_EQ(insights["senders"].size(), 3u);  // the path's chat, not the query's
  EXPECT_NE(group->body.find(R"("emoji": [{"emoji": "\ud83d\udc4b", "count": 1}])"), std::string::npos) << group->body;

  // The archive form takes no conversation: a conversation_id in the query changes nothing.
  auto whole = client.Get("/api/insights");
  auto ignored = client.Get("/api/insights?conversation_id=" + std::to_string(single_));
  // Even an id that the conversation form would refuse with 400 has no effect here, because the
  // archive form does not read it.
  auto invalid_id = client.Get("/api/insights?conversation_id=abc");
  ASSERT_TRUE(whole && ignored && invalid_id);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(ignored->body, whole->body);
  EXPECT_EQ(invalid_id->body, whole->body);
  // Three messages from the group plus one from the single chat.
  EXPECT_EQ(nlohmann::ordered_json::parse(whole->body)["insights"]["total_matching_count"], 4);
  auto sent = client.Get("/api/insights?direction=sent");
  ASSERT_TRUE(sent);
  EXPECT_EQ(nlohmann::ordered_json::parse(sent->body)["insights"]["total_matching_count"], 1);
}

TEST_F(InsightsRoutesTest, MessagesNameTheirSendersOnlyWhenAsked) {
  Archive archive(fixture_.path(),
                              ContactNameSource::replacement([](const std::vector<std::string>& addresses) {
                                ContactNames names;
                                for (const std::string& address : addresses) {
                                  if (address == "+15550102030") names[address] = "Ann Lee";
                                }
                                return names;
                              }));
  TestServer server(archive);
  auto client = server.client();
  const std::string messages = "/api/conversations/" + std::to_string(group_) + "/messages";

  auto plain = client.Get(messages);
  // An empty include counts as not given, unlike a blank one (%20), which is refused further down.
  auto empty = client.Get(messages + "?include=");
  ASSERT_TRUE(plain && empty);
  EXPECT_EQ(empty->body, plain->body);  // nothing asked, nothing added
  // One search covers both added fields, since sender_address and sender_name share this word.
  EXPECT_EQ(plain->body.find("sender"), std::string::npos);

  // The second query shows that spaces around a name and its case are ignored. Its page size of 2
  // cuts off Ann's greeting, which is why the checks on the third message depend on the page size.
  for (const std::string query : {"?include=sender", "?include=%20Sender%20&page_size=2"}) {
    auto named = client.Get(messages + query);
    ASSERT_TRUE(named) << query;
    EXPECT_EQ(named->status, 200) << query;
    const auto page = nlohmann::ordered_json::parse(named->body)["messages"]["messages"];
    // Must stop the test here: indexing a constant JSON array past its end is undefined.
    ASSERT_GE(page.size(), 2u) << query;
    // Newest first: yours, then the attachment from bo, then ann's greeting.
    EXPECT_EQ(page[0].dump(), R"({"message_id":3,"date":"2024-05-02T09:00:00","is_from_me":true,"text":"on my way",)"
                              R"("has_attachments":false,"sender_address":null,"sender_name":null})");
    EXPECT_EQ(page[1]["sender_address"], "bo@example.org") << query;
    // An address without a contact keeps its address and gets a null name; the field is not left
    // out.
    EXPECT_EQ(page[1]["sender_name"], nullptr) << query;
    if (page.size() > 2) {
      EXPECT_EQ(page[2]["sender_address"], "+15550102030");
      EXPECT_EQ(page[2]["sender_name"], "Ann Lee");
    }
  }

  const std::string invalid_include = problem_text(
      "invalid_include", "Include must be one or more of sender, reactions, replies, edits, attachments, separated by commas.");
  // One bad item refuses the whole list, and a trailing comma counts as an empty, unknown item.
  // The last case has two faults and reports the page size, so that is checked before include,
  // which in turn comes before the dates.
  const struct {
    std::string query;
    std::string body;
  } refused[] = {
      {"?include=senders", invalid_include},
      {"?include=%20", invalid_include},
      {"?include=sender,text", invalid_include},
      {"?include=sender,", invalid_include},
      {"?include=nope&start_date=2024-13-01", invalid_include},  // before the scope
      {"?include=nope&page_size=0", problem_text("invalid_page_size", "Page size must be between 1 and 250.")},
  };
  for (const auto& c : refused) {
    auto result = client.Get(messages + c.query);
    ASSERT_TRUE(result) << c.query;
    EXPECT_EQ(result->status, 400) << c.query;
    EXPECT_EQ(result->body, c.body) << c.query;
  }
}

}  // namespace
}  // namespace threadmere
