/*
 * Drives the analysis routes over HTTP against small databases built per test, and pins their
 * status codes, headers and body bytes. In most tests a MessagesFixture is filled and finished, an
 * Archive opens its path, and a TestServer serves that Archive to a client. Bodies are compared as
 * text where spacing and key order matter, and as parsed JSON where only values do. Export tests
 * read the raw response, because the headers and the chunk framing are part of what they check.
 * Other tests watch open descriptors and reader counts to see that an export lets go of the
 * database.
 */
#include "service/analysis_routes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "service/permission_action_service.h"
#include "store/participant_address.h"
#include "support/fake_platform.h"
#include "support/messages_fixture.h"
#include "support/test_server.h"

namespace threadmere {
namespace {

using testing::cocoa_ns_utc;
using testing::MessagesFixture;
using testing::ScopedTimeZone;
using testing::TestServer;

// Pastes both values in without escaping, so neither may hold a quote or a backslash. The blanks
// after the colons and commas count, since callers compare the result byte for byte.
std::string problem_text(const std::string& code, const std::string& message) {
  return R"({"success": false, "error": {"code": ")" + code + R"(", "message": ")" + message + "\"}}";
}

// Gives each test a database with one chat of 62 messages and one chat with none, read in UTC
// unless a test sets another zone.
class AnalysisRoutesTest : public ::testing::Test {
 protected:
  AnalysisRoutesTest() : utc_("UTC") {
    chat_ = fixture_.add_chat("Sam");
    empty_chat_ = fixture_.add_chat("Nobody");
    fixture_.add_chat_message(chat_, {.text = "Hi, \"Sam\"", .date = cocoa_ns_utc(2024, 5, 15, 9, 30, 2)});
    // Neither text nor date is set here: the export test expects this row to come out with an
    // empty date field and the word Attachment.
    fixture_.add_chat_message(chat_, {.is_from_me = 1, .cache_has_attachments = 1});
    // With the two above this makes 62 messages, more than the 50 a page holds by default and
    // fewer than the largest page of 250. The index doubles as the minute of the date, so it has
    // to stay below 60.
    for (int index = 0; index < 60; ++index) {
      fixture_.add_chat_message(chat_, {.text = "older " + std::to_string(index),
                                        .date = cocoa_ns_utc(2024, 5, 1, 8, index)});
    }
    fixture_.finish();
  }
  // Returns the response as it came over the wire, status line, headers and chunk sizes included,
  // which an ordinary HTTP client would strip or decode. Connection: close asks the server to end
  // the connection after this one answer.
  std::string get(TestServer& server, const std::string& target) {
    return server.raw_exchange("GET " + target + " HTTP/1.1\r\nHost: " + server.authority() +
                               "\r\nConnection: close\r\n\r\n");
  }
  // Declared before the fixture so that the zone is set before the fixture is built and put back
  // only after it is gone: members are constructed in this order and destroyed in reverse.
  ScopedTimeZone utc_;
  MessagesFixture fixture_;
  int64_t chat_ = 0;
  int64_t empty_chat_ = 0;
};

// Each row pins one refusal, and the rows with two possible complaints also pin which one is
// reported.
TEST_F(AnalysisRoutesTest, ValidationAndRouting) {
  Archive archive(fixture_.path());
  TestServer server(archive);
  auto client = server.client();
  const std::string invalid_id = problem_text("invalid_conversation_id", "conversation_id must be a positive integer.");
  // Two messages share one code: this one is for a value that does not read as a whole number, the
  // empty value included, the next for a number outside the range.
  const std::string page_form = problem_text("invalid_page_size", "Page size must be a whole number.");
  const std::string page_range = problem_text("invalid_page_size", "Page size must be between 1 and 250.");
  const std::string id = std::to_string(chat_);
  // The id with twenty nines is beyond a 64-bit integer and must give the same 400 as a word or a
  // zero. The row with page_size=abc also has a month 13, yet expects the page size error, so that
  // is reported ahead of the date. %2B5 decodes to +5, and a sign is refused as a matter of form.
  const struct { std::string target; int status; std::string body; } cases[] = {
      {"/api/conversations/abc/summary", 400, invalid_id},
      {"/api/conversations/0/overview", 400, invalid_id},
      {"/api/conversations/-4/messages", 400, invalid_id},
      {"/api/conversations/99999999999999999999/export", 400, invalid_id},
      {"/api/conversations/12/timeline", 404, problem_text("not_found", "The requested API route was not found.")},
      {"/api/conversations/999/summary", 404,
       problem_text("conversation_not_found", "The requested conversation was not found.")},
      {"/api/conversations/" + id + "/messages?page_size=0", 400, page_range},
      {"/api/conversations/" + id + "/messages?page_size=251", 400, page_range},
      {"/api/conversations/" + id + "/messages?page_size=", 400, page_form},
      {"/api/conversations/" + id + "/messages?page_size=abc&start_date=2024-13-01", 400, page_form},
      {"/api/conversations/" + id + "/messages?page_size=%2B5", 400, page_form},
      {"/api/conversations/" + id + "/export?limit=9999", 400,
       problem_text("invalid_limit", "Limit must be between 1 and 5000.")},
      {"/api/conversations/" + id + "/summary?start_date=2024-03-02&end_date=2024-03-01", 400,
       problem_text("reversed_date_range", "The start date must be on or before the end date.")},
  };
  for (const auto& c : cases) {
    auto result = client.Get(c.target);
    // An ASSERT, because the lines below dereference the result, which holds no response when the
    // request itself failed.
    ASSERT_TRUE(result) << c.target;
    EXPECT_EQ(result->status, c.status) << c.target;
    EXPECT_EQ(result->body, c.body) << c.target;
  }
}

TEST_F(AnalysisRoutesTest, SuccessBodies) {
  Archive archive(fixture_.path());
  TestServer server(archive);
  auto client = server.client();
  const std::string base = "/api/conversations/" + std::to_string(chat_);

  // The query names the chat without messages, so a handler that preferred it would return the
  // other id and a count of 0 in place of 62.
  auto summary = client.Get(base + "/summary?conversation_id=" + std::to_string(empty_chat_));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->status, 200);
  const auto summary_json = nlohmann::ordered_json::parse(summary->body);
  EXPECT_EQ(summary_json["summary"]["conversation"]["conversation_id"], chat_);  // the path wins
  EXPECT_EQ(summary_json["summary"]["total_matching_count"], 62);

  auto activity = client.Get(base + "/activity");
  ASSERT_TRUE(activity);
  // ordered_json keeps the keys in the order of the body, so begin() below really is the first key
  // sent. The plain json type sorts its keys and would put activity first.
  const auto activity_json = nlohmann::ordered_json::parse(activity->body);
  EXPECT_EQ(activity_json.size(), 2u);
  EXPECT_EQ(activity_json.begin().key(), "success");
  EXPECT_TRUE(activity_json.contains("activity"));

  auto all = client.Get("/api/all-activity");
  ASSERT_TRUE(all);
  // Matched as text, so the order of the leading keys and the blanks between them are pinned along
  // with the total.
  EXPECT_TRUE(all->body.starts_with(R"({"success": true, "all_activity": {"schema_version": 1, "total_messages": 62, )"))
      << all->body;

  // An empty cursor has to act like no cursor and return the first page. This differs from an
  // empty page_size, which the validation test expects to be refused.
  for (const char* query : {"", "?cursor=", "?page_size=250"}) {
    auto page = client.Get(base + "/messages" + query);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200) << query << page->body;
    const auto page_json = nlohmann::ordered_json::parse(page->body);
    // The first two queries leave the size at its default and get 50 of the 62 messages; with 250
    // all 62 fit on one page.
    EXPECT_EQ(page_json["messages"]["messages"].size(), std::string(query).find("250") == std::string::npos ? 50u : 62u);
  }
}

TEST_F(AnalysisRoutesTest, TranscriptExport) {
  // The file is named by the archive's clock in local time: 23:30 UTC on the
  // last of February, already the first of March in Tokyo.
  testing::FakePlatform platform;
  // 2024 is a leap year, so this is 29 February at 23:30 UTC. Tokyo is nine hours ahead, which
  // makes it 08:30 on 1 March there.
  platform.clock = std::chrono::sys_days(std::chrono::year(2024) / 2 / 29) + std::chrono::hours(23) +
                   std::chrono::minutes(30);
  Archive archive(fixture_.path(), {}, platform);
  TestServer server(archive);
  const std::string path = "/api/conversations/" + std::to_string(chat_) + "/export";
  // Stops before the date so that both zone checks can add their own ending, 20240301 or 20240229.
  const std::string file_name = "Content-Disposition: attachment; filename=\"imessage-analysis-" + std::to_string(chat_);
  {
    // The server was started under UTC and must still name the file by Tokyo's date, so the zone
    // has to be looked up for each export. The block ends the override before the next request,
    // which expects the UTC date.
    const ScopedTimeZone tokyo("Asia/Tokyo");
    EXPECT_NE(get(server, path).find(file_name + "-20240301.csv\"\r\n"), std::string::npos);
  }
  const std::string answer = get(server, path);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 300);
  EXPECT_NE(answer.find("Content-Type: text/csv; charset=UTF-8\r\n"), std::string::npos);
  EXPECT_NE(answer.find(file_name + "-20240229.csv\"\r\n"), std::string::npos);
  // The body is streamed in chunks, so its length is not announced in advance.
  EXPECT_EQ(answer.find("Content-Length"), std::string::npos);
  EXPECT_NE(answer.find("Cache-Control: no-store"), std::string::npos);
  // The header row follows a UTF-8 byte order mark. The literal is split in two because a hex
  // escape takes in every hex digit after it: written as one, \xBF would swallow the d and a of
  // date.
  EXPECT_NE(answer.find("\xEF\xBB\xBF" "date,direction,message,has_attachments\n"), std::string::npos);
  // A field with a comma or a quote is wrapped in quotes and its inner quotes are doubled, so Hi,
  // "Sam" becomes "Hi, ""Sam""".
  EXPECT_NE(answer.find("2024-05-15T09:30:02,received,\"Hi, \"\"Sam\"\"\",no\n"), std::string::npos);
  // The leading line feed shows that the row begins with the empty date field, not that a date was
  // cut off by the search.
  EXPECT_NE(answer.find("\n,sent,Attachment,yes\n"), std::string::npos);
  EXPECT_TRUE(answer.ends_with("0\r\n\r\n"));  // a complete chunked body
  EXPECT_EQ(archive.open_readers(), 0);

  // A chat that exists but has no messages still exports the header row. The expected text ends
  // that one chunk with its line break and goes straight on to the closing zero-size chunk.
  const std::string empty = get(server, "/api/conversations/" + std::to_string(empty_chat_) + "/export");
  const size_t body = empty.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_NE(empty.find("\xEF\xBB\xBF" "date,direction,message,has_attachments\n\r\n0\r\n\r\n"), std::string::npos)
      << empty;

  // An unknown chat has to be noticed before the response begins: once the CSV headers are out,
  // neither the 404 nor a JSON body could be sent.
  const std::string missing = get(server, "/api/conversations/999/export");
  EXPECT_TRUE(missing.starts_with("HTTP/1.1 404"));
  EXPECT_EQ(missing.find("Content-Disposition"), std::string::npos);
  EXPECT_NE(missing.find("Content-Type: application/json"), std::string::npos);
}

// How many of this process's descriptors have the database open, or a
// temporary copy of it.
int open_descriptors_of(const Archive& archive) {
  // The links under /proc/self/fd show resolved paths, so the database path is resolved too;
  // otherwise a symbolic link on the way to it would hide every match.
  const std::filesystem::path database = std::filesystem::canonical(archive.db_path());
  int count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    // A descriptor can close between being listed and being read. The error code keeps that from
    // throwing, and the empty target it leaves matches neither test below.
    std::error_code unreadable;
    const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
    // A prefix match also counts files named after the database with something added, such as its
    // -wal and -shm.
    if (target.starts_with(database.string()) ||
        target.find("/" + std::string(TEMPORARY_DIRECTORY_PREFIX)) != std::string::npos) {
      ++count;
    }
  }
  return count;
}

TEST_F(AnalysisRoutesTest, ExportReleasesTheDatabaseWhenTheClientLeaves) {
  MessagesFixture big;
  const int64_t chat = big.add_chat();
  // One transaction around all the inserts, since committing 20000 rows one at a time would be
  // slow.
  big.execute("BEGIN");
  // At a little over 200 bytes a row the transcript is more than 4 MB, far beyond the 10000 bytes
  // the client takes before it leaves, so the export is still under way at that point.
  for (int index = 0; index < 20000; ++index) {
    big.add_chat_message(chat, {.text = std::string(200, 'x') + std::to_string(index), .date = 1000000 + index});
  }
  big.execute("COMMIT");
  big.finish();
  Archive archive(big.path());
  TestServer server(archive);
  {
    httplib::Client client = server.client();
    size_t received = 0;
    // Returning false from the receiver makes the client drop the connection, and the result then
    // counts as failed, which is why it is expected to be false below.
    auto result = client.Get("/api/conversations/" + std::to_string(chat) + "/export",
                             [&](const char*, size_t length) {
                               received += length;
                               return received < 10000;  // hang up early
                             });
    EXPECT_FALSE(result);
  }
  // Others are served while an export waits for its reader, so the export
  // may still be finding out that the client left: wait for the file to be
  // closed by everyone.
  auto after = server.client().Get("/api/conversations");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
  // A descriptor that is never released should fail the test, not hang it, so the polling stops
  // after 30 seconds and the count is checked once more below.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (open_descriptors_of(archive) > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(open_descriptors_of(archive), 0);
  EXPECT_EQ(archive.open_readers(), 0);
}

TEST_F(AnalysisRoutesTest, FailureMidExportAbortsTheBody) {
  MessagesFixture broken;
  const int64_t chat = broken.add_chat();
  broken.add_chat_message(chat, {.text = "fine", .date = 2000});
  const int64_t bad = broken.add_chat_message(chat, {.text = "placeholder", .date = 1000});
  // The bytes are the letter f and 0xFF, which cannot occur in UTF-8; the cast stores them as text
  // without converting them. This row has the older date, and the test expects the row dated 2000
  // to have gone out before the export reaches it.
  broken.execute("UPDATE message SET text = CAST(X'66FF' AS TEXT) WHERE ROWID = " + std::to_string(bad));
  broken.finish();
  Archive archive(broken.path());
  TestServer server(archive);
  const std::string answer = get(server, "/api/conversations/" + std::to_string(chat) + "/export");
  // The status line has already left when the bad row turns up, so it stays 200. The missing
  // zero-size chunk is what tells the client that the body was cut short.
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200"));
  EXPECT_NE(answer.find(",received,fine,no\n"), std::string::npos);
  EXPECT_FALSE(answer.ends_with("0\r\n\r\n")) << "a failed export must not look complete";
  EXPECT_EQ(archive.open_readers(), 0);
}

// One outcome per action: unavailable, done, and failed with some other exception. The test
// expects them to arrive as 409, 200 and 500.
struct FakePermissionActions final : PermissionActionService {
  void open_full_disk_access() override { throw ActionUnavailableError("none"); }
  void reveal_app() override { ++reveals; }
  void relaunch_app() override { throw std::runtime_error("boom"); }
  int reveals = 0;
};

TEST_F(AnalysisRoutesTest, SystemActions) {
  Archive archive(fixture_.path());
  {
    TestServer server(archive);  // no permission-action service
    auto client = server.client();
    for (const char* path : {"/api/system/full-disk-access", "/api/system/reveal-app", "/api/system/relaunch"}) {
      auto result = client.Post(path, "", "text/plain");
      ASSERT_TRUE(result);
      EXPECT_EQ(result->status, 409) << path;
      EXPECT_EQ(result->body, problem_text("action_unavailable", "This system action is not available."));
    }
    // The same request without an Origin header gets 409 in the loop above, so the 403 shows that
    // the origin is judged before the action is looked for.
    auto foreign = client.Post("/api/system/relaunch", {{"Origin", "http://evil.example"}}, "", "text/plain");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
  }
  // The app is handed a plain pointer to this object, which is declared first so that it outlives
  // the app.
  FakePermissionActions actions;
  ConversationAnalysis analysis(archive);
  auto app = create_app(analysis, std::nullopt, &actions);
  HttpRequest request;
  request.method = "POST";
  request.path = "/api/system/reveal-app";
  // Calls the app directly, without a server or socket in between; the later requests reuse the
  // same object and change only its path.
  const HttpResponse revealed = app->handle(request);
  EXPECT_EQ(revealed.status, 200);
  EXPECT_EQ(revealed.body, R"({"success": true})");
  EXPECT_EQ(actions.reveals, 1);
  request.path = "/api/system/full-disk-access";
  EXPECT_EQ(app->handle(request).status, 409);
  request.path = "/api/system/relaunch";
  EXPECT_EQ(app->handle(request).status, 500);
}

// The single entry is the list's record of that chat, byte for byte, whether
// the list is cached (warm) or the chat is read alone (cold).
TEST(ConversationEntryRouteTest, EntryIsTheListRecord) {
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  const int64_t ann = fixture.add_handle("+1 (555) 010-0001");
  const int64_t bob = fixture.add_handle("bob@example.com");
  const int64_t group = fixture.add_chat(std::nullopt, 43);
  fixture.join_handle(group, ann);
  fixture.join_handle(group, bob);
  fixture.add_chat_message(group, {.text = "all of us", .date = cocoa_ns_utc(2024, 3, 1)});
  // Dated after the chat's other message, so an entry that took in this row where the list does
  // not would differ from it.
  fixture.add_chat_message(group, {.text = "tapback", .date = cocoa_ns_utc(2024, 3, 9), .associated_message_type = 2000});
  const int64_t named = fixture.add_chat("Book club");
  fixture.join_handle(named, bob);
  fixture.add_chat_message(named, {.text = "chapter 2", .date = cocoa_ns_utc(2024, 4, 1)});
  const int64_t undated = fixture.add_chat();
  fixture.join_handle(undated, bob);
  fixture.add_chat_message(undated, {.text = "when?"});
  const int64_t nobody = fixture.add_chat();
  fixture.add_chat_message(nobody, {.text = "to no one", .date = cocoa_ns_utc(2023, 1, 1)});
  // Its one row has a nonzero item_type. The list is expected to leave this chat out, and the
  // single entry must then answer 404, as it does for the chat with no rows.
  const int64_t only_noise = fixture.add_chat("Noise");
  fixture.add_chat_message(only_noise, {.text = "renamed", .date = cocoa_ns_utc(2024, 5, 1), .item_type = 2});
  const int64_t empty = fixture.add_chat("Empty");
  fixture.finish();

  // Only Ann gets a name; Bob stays a bare address. That is enough for the unnamed group to take
  // its title from its participants, as checked below.
  const ContactNames names = {{normalize_participant_address("+1 (555) 010-0001"), "Ann"}};
  // The callback captures the map by copy, so it does not depend on the local variable.
  Archive archive(fixture.path(), ContactNameSource::replacement(
                                                  [names](const std::vector<std::string>&) { return names; }));
  const std::vector<ConversationRecord> records = archive.get_conversations();
  // Four of the six chats remain: the group, the named one, the undated one and the one without
  // participants.
  ASSERT_EQ(records.size(), 4u);
  const auto group_record = std::find_if(records.begin(), records.end(),
                                         [&](const ConversationRecord& record) { return record.conversation_id == group; });
  ASSERT_NE(group_record, records.end());
  EXPECT_EQ(group_record->display_name_source, "participant_names");

  // Each pass starts its own server, and only the warm one is asked for the list before the single
  // entries.
  for (const bool warm : {false, true}) {
    TestServer server(archive);
    auto client = server.client();
    if (warm) {
      auto list = client.Get("/api/conversations");
      ASSERT_TRUE(list);
      for (const ConversationRecord& record : records) {
        EXPECT_NE(list->body.find(to_json_text(record.to_json())), std::string::npos);
      }
    }
    for (const ConversationRecord& record : records) {
      auto entry = client.Get("/api/conversations/" + std::to_string(record.conversation_id));
      ASSERT_TRUE(entry);
      EXPECT_EQ(entry->status, 200);
      // The full body is compared, so an extra field or another key order fails as well as a wrong
      // value.
      EXPECT_EQ(entry->body, R"({"success": true, "conversation": )" + to_json_text(record.to_json()) + "}")
          << (warm ? "warm " : "cold ") << record.conversation_id;
    }
    const std::string not_found =
        problem_text("conversation_not_found", "The requested conversation was not found.");
    const std::string invalid_id =
        problem_text("invalid_conversation_id", "conversation_id must be a positive integer.");
    // The bare x1 is answered as an unknown route, whereas the validation test expects abc before
    // /summary to be an invalid id. Numbers out of range are invalid ids in both places.
    const struct { std::string target; int status; std::string body; } cases[] = {
        {"/api/conversations/" + std::to_string(only_noise), 404, not_found},  // a chat the list leaves out
        {"/api/conversations/" + std::to_string(empty), 404, not_found},
        {"/api/conversations/999", 404, not_found},
        {"/api/conversations/0", 400, invalid_id},
        {"/api/conversations/99999999999999999999", 400, invalid_id},
        {"/api/conversations/x1", 404, problem_text("not_found", "The requested API route was not found.")},
    };
    for (const auto& c : cases) {
      auto result = client.Get(c.target);
      ASSERT_TRUE(result) << c.target;
      EXPECT_EQ(result->status, c.status) << c.target;
      EXPECT_EQ(result->body, c.body) << c.target;
    }
  }
}

// A comma, a quote, a line feed or a carriage return each puts a field in quotes; the other
// samples come back unchanged.
TEST(TranscriptCsvTest, FieldsAndLines) {
  const struct { const char* given; const char* want; } fields[] = {
      {"plain", "plain"}, {"", ""}, {"a,b", "\"a,b\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"line\nfeed", "\"line\nfeed\""}, {"cr\r", "\"cr\r\""}, {"=1+2", "=1+2"}, {"caf\u00e9", "caf\u00e9"},
  };
  for (const auto& c : fields) EXPECT_EQ(csv_field(c.given), c.want) << c.given;
  // A message with nothing else filled in yields an empty date, the direction received and the
  // words No text.
  CanonicalMessage message;
  message.has_attachments = false;
  EXPECT_EQ(transcript_csv_line(message), ",received,No text,no\n");
}

}  // namespace
}  // namespace threadmere
