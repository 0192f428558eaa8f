/*
 * Runs the message search route over HTTP against a generated archive and compares each answer
 * with a list worked out in the test. The fixture's constructor writes the messages and records
 * the findable ones in written_; expected() filters and sorts that record, and the paging test
 * follows next_cursor until it holds a whole result to compare. Writing has to end before an
 * Archive opens the database. Two further tests cover an undecodable chat name and the exact error
 * bodies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "support/messages_fixture.h"
#include "support/test_server.h"

namespace threadmere {
namespace {

using testing::cocoa_ns_utc;
using testing::MessagesFixture;
using testing::ScopedTimeZone;
using testing::TestServer;

using Json = nlohmann::ordered_json;

// One findable message: id, text and chat are compared with the JSON answer, while date and sent
// serve to pick and order the expected results.
struct Written {
  int64_t id;
  std::optional<int64_t> date;
  std::string text;
  bool sent;
  std::optional<int64_t> chat;  // the smallest chat holding it
};

class SearchRoutesTest : public ::testing::Test {
 protected:
  SearchRoutesTest() : utc_("UTC") {
    named_ = fixture_.add_chat("Walks");
    unnamed_ = fixture_.add_chat();
    fixture_.join_handle(unnamed_, fixture_.add_handle("Robin@Example.com"));
    other_ = fixture_.add_chat();
    const char* texts[] = {"Annabel walks", "the Straße", "no match here", "annabel again", "ANNA", "x anna y"};
    for (int index = 0; index < 40; ++index) {
      // The three chats take turns. In the minute below, index % 5 / 4 is 1 only when index % 5 is
      // 4, so messages 3 and 4 both get 08:03 and only their ids can order them.
      const int64_t chat = index % 3 == 0 ? named_ : index % 3 == 1 ? unnamed_ : other_;
      // Every fifth shares its minute with the one before; some have no date.
      std::optional<int64_t> date = cocoa_ns_utc(2024, 6, 1, 8, index - index % 5 / 4);
      // Indexes 12, 25 and 38 lose their date. 12 is an Annabel text and 25 a Straße text, so
      // undated matches do occur in the expected lists.
      if (index % 13 == 12) date = std::nullopt;
      add(chat, texts[index % 6] + std::string(" ") + std::to_string(index), date, index % 2 == 0);
    }
    // Held by two chats: shown in the smaller one, listed once.
    const int64_t both = add(other_, "anna in two chats", cocoa_ns_utc(2024, 6, 2), false);
    fixture_.join_message(named_, both);
    // add() has just recorded the message under other_, so back() is that record; named_ was
    // created earlier and has the smaller id.
    written_.back().chat = named_;
    // Held by no chat.
    written_.push_back({fixture_.add_message({.text = "anna alone", .date = cocoa_ns_utc(2024, 6, 3)}),
                        cocoa_ns_utc(2024, 6, 3), "anna alone", false, std::nullopt});
    // Never found by a search: attachment-only, a reaction.
    fixture_.add_chat_message(named_, {.date = cocoa_ns_utc(2024, 6, 4), .cache_has_attachments = 1});
    fixture_.add_chat_message(named_, {.text = "anna", .date = cocoa_ns_utc(2024, 6, 4), .associated_message_type = 2000});
    fixture_.finish();
  }

  int64_t add(int64_t chat, std::string text, std::optional<int64_t> date, bool sent) {
    const int64_t id = fixture_.add_chat_message(chat, {.text = text, .date = date, .is_from_me = sent});
    written_.push_back({id, date, std::move(text), sent, chat});
    return id;
  }

  // Newest first: dated by date then id, both descending; undated last by id.
  std::vector<Written> expected(auto&& keep) const {
    std::vector<Written> kept;
    for (const Written& message : written_) {
      if (keep(message)) kept.push_back(message);
    }
    // Using > on the tuples sorts all three parts descending. has_value() leads, so an undated
    // message, whose date reads as 0 here, stays below even a dated one with a negative value.
    std::ranges::sort(kept, [](const Written& a, const Written& b) {
      return std::make_tuple(a.date.has_value(), a.date.value_or(0), a.id) >
             std::make_tuple(b.date.has_value(), b.date.value_or(0), b.id);
    });
    return kept;
  }

  // Declared first, so UTC holds before the fixture is built and until it is gone: the expected
  // dates are UTC moments, while start_date and end_date name days without a zone.
  ScopedTimeZone utc_;
  MessagesFixture fixture_;
  int64_t named_ = 0, unnamed_ = 0, other_ = 0;
  std::vector<Written> written_;
};

// Lowers text byte by byte, so word must already be lower case. The unsigned char parameter is
// needed because std::tolower is undefined for negative values such as the bytes of ß where char
// is signed.
bool contains_folded(std::string text, const std::string& word) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text.find(word) != std::string::npos;
}

// Walks each result in pages of four. The search for ann has 28 matches, 26 of the 40 numbered
// messages and the two anna messages after them, so its end falls exactly on a page boundary.
TEST_F(SearchRoutesTest, PagingToTheEndVisitsEveryMatchOnce) {
  Archive archive(fixture_.path(), ContactNameSource::replacement({}));
  TestServer server(archive);
  auto client = server.client();
  std::map<int64_t, std::string> names;
  auto list = client.Get("/api/conversations");
  ASSERT_TRUE(list);
  const Json listed = Json::parse(list->body);
  for (const Json& record : listed["conversations"]) {
    names[record["conversation_id"].get<int64_t>()] = record["display_name"].get<std::string>();
  }
  EXPECT_EQ(names[unnamed_], "robin@example.com");

  // The padded %20anna%20 is expected to find Annabel too, so the outer spaces must not count. In
  // the date case an empty optional compares less than any value, which drops undated messages;
  // the June 3 message is wanted, so the end day is included.
  const struct { std::string query; std::vector<Written> want; } cases[] = {
      {"search=ANN", expected([](const Written& m) { return contains_folded(m.text, "ann"); })},
      {"search=%20anna%20&direction=sent",
       expected([](const Written& m) { return m.sent && contains_folded(m.text, "anna"); })},
      {"search=strasse", expected([](const Written& m) { return m.text.starts_with("the Stra"); })},
      {"search=anna&start_date=2024-06-02&end_date=2024-06-03",
       expected([](const Written& m) { return m.date >= cocoa_ns_utc(2024, 6, 2) && contains_folded(m.text, "anna"); })},
      {"search=zebra", {}},
  };
  for (const auto& c : cases) {
    // An empty want would let a case pass without looking at a single message, so only zebra may
    // have one.
    ASSERT_TRUE(c.query == "search=zebra" || !c.want.empty()) << c.query;
    std::vector<Json> got;
    std::string cursor;
    int pages = 0;
    // The first request sends an empty cursor, which must mean the first page. The limit of 50
    // keeps a cursor that never runs out from hanging the test.
    do {
      auto page = client.Get("/api/search?" + c.query + "&page_size=4&cursor=" + cursor);
      ASSERT_TRUE(page);
      ASSERT_EQ(page->status, 200) << c.query << page->body;
      const Json body = Json::parse(page->body);
      ASSERT_EQ(body.size(), 2u);
      const Json& messages = body["messages"];
      EXPECT_EQ(messages["total_matching_count"], c.want.size()) << c.query;
      EXPECT_EQ(messages["scope"]["search_applied"], true);
      for (const Json& message : messages["messages"]) got.push_back(message);
      cursor = messages["next_cursor"].is_null() ? "" : messages["next_cursor"].get<std::string>();
      ++pages;
    } while (!cursor.empty() && pages < 50);
    ASSERT_EQ(got.size(), c.want.size()) << c.query;
    for (size_t index = 0; index < got.size(); ++index) {
      const Written& want = c.want[index];
      EXPECT_EQ(got[index]["message_id"], want.id) << c.query << " #" << index;
      EXPECT_EQ(got[index]["text"], want.text);
      std::vector<std::string> keys;
      for (const auto& [key, value] : got[index].items()) keys.push_back(key);
      // ordered_json keeps the keys as they were sent, so this fixes their order as well as their
      // names.
      EXPECT_EQ(keys, (std::vector<std::string>{"message_id", "date", "is_from_me", "text", "has_attachments",
                                                "conversation_id", "conversation_name"}));
      if (want.chat) {
        EXPECT_EQ(got[index]["conversation_id"], *want.chat);
        EXPECT_EQ(got[index]["conversation_name"], names.at(*want.chat));
      } else {
        EXPECT_TRUE(got[index]["conversation_id"].is_null());
        EXPECT_TRUE(got[index]["conversation_name"].is_null());
      }
    }
  }
}

// A stored chat name that is not UTF-8 counts as none: the search names the
// chat after its participants, as the list does, instead of failing.
TEST(SearchRoutesNamingTest, AChatNameThatIsNotUtf8NamesTheChatAsTheListDoes) {
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat(std::string("\xff\xfe bad"));
  fixture.join_handle(chat, fixture.add_handle("+15550001111"));
  fixture.add_chat_message(chat, {.text = "find me", .date = cocoa_ns_utc(2024, 6, 1)});
  fixture.finish();
  Archive archive(fixture.path(), ContactNameSource::replacement({}));
  TestServer server(archive);
  auto client = server.client();
  auto list = client.Get("/api/conversations");
  ASSERT_TRUE(list);
  const Json listed = Json::parse(list->body);
  ASSERT_EQ(listed["conversations"].size(), 1u);
  auto found = client.Get("/api/search?search=find");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->status, 200) << found->body;
  const Json messages = Json::parse(found->body)["messages"]["messages"];
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["conversation_id"], chat);
  EXPECT_EQ(messages[0]["conversation_name"], listed["conversations"][0]["display_name"]);
  // Two nulls would also pass the comparison above, so the name must be a string as well.
  EXPECT_TRUE(messages[0]["conversation_name"].is_string());
}

// Queries with two faults fix the order of the checks: a missing search is reported before a bad
// page size, and that before a bad date. %20%09%C2%A0 is a space, a tab and a no-break space, so a
// search of blanks alone counts as missing.
TEST_F(SearchRoutesTest, ProblemsOfTheMessagePages) {
  Archive archive(fixture_.path(), ContactNameSource::replacement({}));
  TestServer server(archive);
  auto client = server.client();
  auto problem = [](const std::string& code, const std::string& message) {
    return R"({"success": false, "error": {"code": ")" + code + R"(", "message": ")" + message + "\"}}";
  };
  const std::string missing = problem("missing_search", "Enter text to search for.");
  const struct { std::string target; int status; std::string body; } cases[] = {
      {"/api/search", 400, missing},
      {"/api/search?search=", 400, missing},
      {"/api/search?search=%20%09%C2%A0", 400, missing},
      {"/api/search?page_size=0&start_date=bad", 400, missing},
      {"/api/search?search=anna&page_size=0", 400, problem("invalid_page_size", "Page size must be between 1 and 250.")},
      {"/api/search?search=anna&page_size=abc&start_date=bad", 400,
       problem("invalid_page_size", "Page size must be a whole number.")},
      {"/api/search?search=anna&start_date=bad", 400, problem("invalid_date", "Dates must use YYYY-MM-DD format.")},
      {"/api/search?search=anna&content_scope=all", 400,
       problem("invalid_content_scope", "Content scope must be messages-only or messages-and-attachments.")},
      {"/api/search?search=anna&cursor=%21%21", 400, problem("invalid_cursor", "The message page cursor is invalid.")},
  };
  for (const auto& c : cases) {
    auto result = client.Get(c.target);
    ASSERT_TRUE(result) << c.target;
    EXPECT_EQ(result->status, c.status) << c.target;
    EXPECT_EQ(result->body, c.body) << c.target;
  }
  auto post = client.Post("/api/search?search=anna", "", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  // Neither a refused request nor the rejected POST may leave a database reader open.
  EXPECT_EQ(archive.open_readers(), 0);
}

}  // namespace
}  // namespace threadmere
