/*
 * Runs the HTTP app behind a real server and compares status, headers and bodies with exact
 * expected text. The fixture first sets up a home folder, a UTC time zone, a message database and
 * a resource folder. Each test then opens an Archive, starts a TestServer on it and sends
 * requests, either through the client or as raw text where the exact bytes matter. Tests that need
 * a special handler add a route to the running server before asking for it. The log is read back
 * from the home folder once the answers are in.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "contracts/not_found.h"
#include "service/responses.h"
#include "support/messages_fixture.h"
#include "support/test_server.h"

namespace threadmere {
namespace {

using testing::MessagesFixture;
using testing::ScopedTimeZone;
using testing::TemporaryDirectory;
using testing::TestServer;

// Points HOME (and so the log file) at a fresh folder for one test.
class ScopedHome : public testing::ScopedHome {
 public:
  // Reads the file afresh on each call. If no log was ever written, the stream fails to open, the
  // loop ends at once and the result is empty, so a missing log and an empty one look alike.
  std::vector<std::string> log_lines() const {
    std::ifstream input(path() / "corvalune_app.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(input, line);) lines.push_back(line);
    return lines;
  }
};

void write_file(const std::filesystem::path& path, const std::string& text) {
  // ofstream does not create folders, so the parents must exist first. The stream is a temporary
  // that closes at the end of its statement, so the text is on disk before a server looks for it.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// ASSERT_TRUE leaves only this helper, not the test that called it. Callers that go on to use the
// result need their own assert.
void expect_private_headers(const httplib::Result& result, const std::string& what) {
  ASSERT_TRUE(result) << what;
  EXPECT_EQ(result->get_header_value("Cache-Control"), "no-store") << what;
  EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff") << what;
  // get_header_value returns a single value, so only the count reveals a header that was set
  // twice.
  EXPECT_EQ(result->get_header_value_count("Cache-Control"), 1u) << what;
}

// Builds the expected body as text, so the spaces after colons and commas count too. Nothing is
// escaped here: a code or message with a quote or backslash would give broken JSON.
std::string problem_text(const char* code, const char* message) {
  return std::string(R"({"success": false, "error": {"code": ")") + code + R"(", "message": ")" + message + "\"}}";
}

const std::string FORBIDDEN = problem_text("forbidden", "This request is not allowed.");
const std::string NOT_FOUND = problem_text("not_found", "The requested API route was not found.");
const std::string NOT_ALLOWED =
    problem_text("method_not_allowed", "This request method is not supported for the API route.");
const std::string INTERNAL = problem_text("internal_error", "The request could not be completed.");

class HttpAppTest : public ::testing::Test {
 protected:
  // The members are built in the order they are declared, before this body runs, so HOME and the
  // time zone are already set when the database is filled. The archive and server are locals of
  // the test body, so they are gone before these folders are removed.
  HttpAppTest() : utc_("UTC") {
    const int64_t chat = fixture_.add_chat("Jos\u00e9");
    fixture_.join_handle(chat, fixture_.add_handle("+15550102030"));
    fixture_.add_chat_message(chat, {.text = "hola", .date = 700000000123456789});
    fixture_.finish();
    write_file(resources_.path() / "templates" / "index.html", "<!doctype html><title>T</title>");
    // The same name lies in both folders with different text, so the body shows which folder was
    // searched first.
    write_file(resources_.path() / "templates" / "both.css", "from templates");
    write_file(resources_.path() / "assets" / "both.css", "from assets");
    write_file(resources_.path() / "assets" / "vendor" / "chart.js", "export default 1;");
    // This file sits beside the two served folders, one step above their contents. Reaching it
    // would mean a path had climbed out of them.
    write_file(resources_.path() / "secret", "outside");
  }

  ResourcePaths resources() const { return ResourcePaths::under(resources_.path()); }

  ScopedHome home_;
  ScopedTimeZone utc_;
  MessagesFixture fixture_;
  TemporaryDirectory resources_;
};

TEST_F(HttpAppTest, GuardAdmitsOnlyOurOwnAuthority) {
  Archive archive(fixture_.path());
  TestServer server(archive, resources());
  const std::string own = server.authority();
  // A nullopt origin sends no header, while "" sends an empty one. The unknown route and the
  // static file expect 403 rather than 404 or 200, which shows that the guard decides before any
  // routing.
  const struct { const char* path; std::string host; std::optional<std::string> origin; int want; } cases[] = {
      {"/api/conversations", own, std::nullopt, 200},
      {"/api/conversations", own, "", 200},
      {"/api/conversations", own, "http://" + own, 200},
      {"/api/conversations", "localhost:" + std::to_string(server.port()), std::nullopt, 403},
      {"/api/conversations", "127.0.0.1:" + std::to_string(server.port() + 1), std::nullopt, 403},
      {"/api/conversations", own, "null", 403},
      {"/api/conversations", own, "https://" + own, 403},
      {"/api/conversations", own, "http://evil.example", 403},
      {"/api/nothing-here", "localhost", std::nullopt, 403},
      {"/static/both.css", "localhost", std::nullopt, 403},
      {"/", own, "http://localhost:" + std::to_string(server.port()), 403},
  };
  auto client = server.client();
  for (const auto& c : cases) {
    // A Host given here takes the place of the one the client would otherwise fill in.
    httplib::Headers headers = {{"Host", c.host}};
    if (c.origin) headers.emplace("Origin", *c.origin);
    auto result = client.Get(c.path, headers);
    ASSERT_TRUE(result) << c.path;
    // A missing origin prints as "-", so a failure message tells it apart from an empty one.
    EXPECT_EQ(result->status, c.want) << c.path << " host=" << c.host << " origin=" << c.origin.value_or("-");
    if (c.want == 403) {
      EXPECT_EQ(result->body, FORBIDDEN);
    }
    expect_private_headers(result, c.path);
  }
  // No Host header at all.
  const std::string answer = server.raw_exchange("GET /api/conversations HTTP/1.0\r\n\r\n");
  // The request is sent as HTTP/1.0 because HTTP/1.1 requires a Host header. A missing Host must
  // be refused just like a wrong one.
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 403")) << answer;
  EXPECT_NE(answer.find(FORBIDDEN), std::string::npos);
}

TEST_F(HttpAppTest, UnknownRoutesAndMethodsAreJsonProblems) {
  Archive archive(fixture_.path());
  TestServer server(archive, resources());
  // A path with a POST handler only, so that a GET to it can show that Allow names the method
  // registered for that path and not a fixed GET.
  server.app().add_route("POST", "/api/system/relaunch", [](const HttpRequest&) { return json_response({}); });
  auto client = server.client();

  auto not_found = client.Get("/api/nothing-here");
  ASSERT_TRUE(not_found);
  EXPECT_EQ(not_found->status, 404);
  EXPECT_EQ(not_found->body, NOT_FOUND);
  EXPECT_EQ(not_found->get_header_value("Content-Type"), "application/json");
  expect_private_headers(not_found, "404");

  // A known path with the wrong method gives 405, while the PUT to an unknown path at the end of
  // this test gives 404: the path is judged before the method.
  auto post = client.Post("/api/conversations", "", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  EXPECT_EQ(post->get_header_value("Allow"), "GET");
  EXPECT_EQ(post->body, NOT_ALLOWED);
  expect_private_headers(post, "405");

  auto get = client.Get("/api/system/relaunch");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(get->get_header_value("Allow"), "POST");

  // Near misses of real routes: a trailing slash, a bare prefix, an extra segment and a doubled
  // slash. None is tidied into a match.
  for (const char* path : {"/api/conversations/", "/api", "/api/conversations/x", "//api/conversations"}) {
    auto result = client.Get(path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 404) << path;
  }
  auto put = client.Put("/api/nothing-here", "", "text/plain");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 404);
}

TEST_F(HttpAppTest, PageAndStaticFiles) {
  Archive archive(fixture_.path());
  TestServer server(archive, resources());
  auto client = server.client();

  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<!doctype html><title>T</title>");
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  expect_private_headers(page, "/");

  // Dots are resolved on the path text before a file is looked up: vendor exists only under
  // assets, yet vendor/../both.css still finds the copy in templates. Escaped dots and slashes are
  // decoded before the check, so they are refused like plain ones. A path that climbs out gets 403
  // even when nothing is there, so the answer does not tell whether an outside file exists.
  const struct { const char* path; int status; std::string body; } cases[] = {
      {"/static/both.css", 200, "from templates"},
      {"/static/vendor/chart.js", 200, "export default 1;"},
      {"/static/vendor/../both.css", 200, "from templates"},
      {"/static/missing.css", 404, NOT_FOUND},
      {"/static/../secret", 403, FORBIDDEN},
      {"/static/vendor/../../secret", 403, FORBIDDEN},
      {"/static/%2e%2e/secret", 403, FORBIDDEN},
      {"/static/..%2Fsecret", 403, FORBIDDEN},
      {"/static//etc/passwd", 403, FORBIDDEN},
      {"/static/../nothing-there", 403, FORBIDDEN},
  };
  for (const auto& c : cases) {
    // Raw requests: a client library might tidy the dots away before sending.
    const std::string answer = server.raw_exchange("GET " + std::string(c.path) + " HTTP/1.1\r\nHost: " +
                                                   server.authority() + "\r\nConnection: close\r\n\r\n");
    // With Connection: close the answer ends after its body, so the body must be the last text
    // received and ends_with can compare it.
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status))) << c.path << "\n" << answer;
    EXPECT_TRUE(answer.ends_with(c.body)) << c.path << "\n" << answer;
    EXPECT_NE(answer.find("Cache-Control: no-store"), std::string::npos) << c.path;
    EXPECT_NE(answer.find("X-Content-Type-Options: nosniff"), std::string::npos) << c.path;
  }

  // The page was served once already. Removing its file under the running server and expecting 404
  // shows that the page is looked up on each request, not kept from the first one.
  std::filesystem::remove(resources_.path() / "templates" / "index.html");
  auto missing_page = client.Get("/");
  ASSERT_TRUE(missing_page);
  EXPECT_EQ(missing_page->status, 404);
  EXPECT_EQ(missing_page->body, NOT_FOUND);
}

// Each path is asked for twice, and the GET answer serves as the expected value for HEAD. The
// unknown route is included, so a problem answer must also lose its body but keep its status and
// content type.
TEST_F(HttpAppTest, HeadIsAnsweredThroughGet) {
  Archive archive(fixture_.path());
  TestServer server(archive, resources());
  auto client = server.client();
  for (const char* path : {"/api/conversations", "/static/both.css", "/api/nothing-here"}) {
    auto get = client.Get(path);
    auto head = client.Head(path);
    ASSERT_TRUE(get && head) << path;
    EXPECT_EQ(head->status, get->status) << path;
    EXPECT_TRUE(head->body.empty()) << path;
    EXPECT_EQ(head->get_header_value("Content-Type"), get->get_header_value("Content-Type")) << path;
    expect_private_headers(head, path);
  }
}

// A large body written in blocks is sent unjoined; the client must not be
// able to tell: same status line, headers and bytes as the joined text, for
// a whole read, a HEAD, and a read that asks for a range (ranges are not
// served: the whole body comes, as what it is).
TEST_F(HttpAppTest, BodyInBlocksIsSentAsTheJoinedText) {
  Archive archive(fixture_.path());
  TestServer server(archive, resources());
  // Builds a fresh text on every call, since the handlers hand theirs over to the response. Only
  // the rows after the first put a separator in front. The x run grows from 0 to 36 and starts
  // again (row 38 has one x), so row lengths keep changing and block edges fall at varying places
  // within the text.
  const auto make_text = [] {
    BlockText text("[");
    for (int row = 0; row < 200000; ++row) {
      if (row > 0) text.tail() += ", ";
      text.tail() += "{\"row\": " + std::to_string(row) + ", \"text\": \"" + std::string(row % 37, 'x') + "\"}";
      text.end_piece();
    }
    text.tail() += "]";
    return text;
  };
  // The comparison means something only if the body spans several blocks. The rows add up to about
  // 9.3 million bytes; if the block size grows, this fails and more rows are needed.
  ASSERT_GT(make_text().size(), 2 * TEXT_BLOCK_BYTES);
  server.app().add_route("GET", "/api/blocks", [&](const HttpRequest&) { return json_text_response(make_text()); });
  server.app().add_route("GET", "/api/joined", [&](const HttpRequest&) {
    return json_text_response(make_text().take());
  });
  // Stops before the blank line that ends the headers, so that a case can still add a header such
  // as Range. Each case then supplies the blank line itself.
  const std::string tail = " HTTP/1.1\r\nHost: " + server.authority() + "\r\nConnection: close\r\n";
  // The "{}" marks where the path goes. The range 9000000-9000099 lies inside the body, so a
  // server that honoured it would send 100 bytes; the expected length is the full size instead.
  // HEAD must announce that full size too.
  const struct {
    std::string request;
    std::string header;
  } cases[] = {
      {"GET {}" + tail + "\r\n", "\r\nContent-Length: " + std::to_string(make_text().size()) + "\r\n"},
      {"HEAD {}" + tail + "\r\n", "\r\nContent-Length: " + std::to_string(make_text().size()) + "\r\n"},
      {"GET {}" + tail + "Range: bytes=9000000-9000099\r\n\r\n",
       "\r\nContent-Length: " + std::to_string(make_text().size()) + "\r\n"},
  };
  for (const auto& [request, header] : cases) {
    const auto exchange = [&](const std::string& path) {
      // Works on a copy, because the same request is used for both routes and must keep its
      // placeholder.
      std::string text = request;
      text.replace(text.find("{}"), 2, path);
      return server.raw_exchange(text);
    };
    const std::string blocks = exchange("/api/blocks");
    const std::string joined = exchange("/api/joined");
    EXPECT_TRUE(joined.starts_with("HTTP/1.1 200 OK\r\n")) << joined.substr(0, 400);
    // The line breaks around the header make the whole number match, so a longer length that
    // merely starts with the same digits does not pass.
    EXPECT_NE(joined.find(header), std::string::npos) << joined.substr(0, 400);
    EXPECT_EQ(blocks.size(), joined.size()) << request;
    // Compared inside EXPECT_TRUE so that a failure prints the first 400 characters of each
    // answer, not millions.
    EXPECT_TRUE(blocks == joined) << request << blocks.substr(0, 400) << "\n--\n" << joined.substr(0, 400);
  }
}

TEST_F(HttpAppTest, QueryIsDecodedAsFormData) {
  Archive archive(fixture_.path());
  TestServer server(archive, resources());
  // Echoes the pairs as an array of arrays, because an object would hide their order and any
  // repeated key.
  server.app().add_route("GET", "/api/echo", [](const HttpRequest& request) {
    JsonValue pairs = JsonValue::array();
    for (const auto& [key, value] : request.query) pairs.push_back(JsonValue::array({key, value}));
    return json_response(pairs);
  });
  auto client = server.client();
  // A plus becomes a space and %2B a plus. A missing "=" gives an empty value, an empty part
  // between two "&" is dropped, and only the first "=" splits, so d=1=2 gives "1=2". Broken
  // escapes such as %zz stay as they are, while %FF is decoded but is not valid UTF-8 and becomes
  // U+FFFD. The emoji comes back as a surrogate pair because the JSON is written in ASCII.
  const struct { const char* target; const char* want; } cases[] = {
      {"/api/echo?search=caf%C3%A9+bar&limit=10", R"([["search", "caf\u00e9 bar"], ["limit", "10"]])"},
      {"/api/echo?a&b=&=c&&d=1=2", R"([["a", ""], ["b", ""], ["", "c"], ["d", "1=2"]])"},
      {"/api/echo?x=%zz%4&y=%FF", R"([["x", "%zz%4"], ["y", "\ufffd"]])"},
      {"/api/echo?k=1&k=2", R"([["k", "1"], ["k", "2"]])"},
      {"/api/echo?emoji=%F0%9F%98%80%2B", R"([["emoji", "\ud83d\ude00+"]])"},
  };
  for (const auto& c : cases) {
    // Sent raw so that the broken escapes reach the server unchanged.
    const std::string answer = server.raw_exchange("GET " + std::string(c.target) + " HTTP/1.1\r\nHost: " +
                                                   server.authority() + "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(answer.ends_with(c.want)) << c.target << "\n" << answer;
  }
  HttpRequest repeated;
  repeated.query = {{"k", "1"}, {"k", "2"}};
  EXPECT_EQ(repeated.query_map().at("k"), QueryValue(std::string("1")));  // the first value wins
}

TEST_F(HttpAppTest, ConversationsAreWrittenExactly) {
  Archive archive(fixture_.path());
  TestServer server(archive, resources());
  auto result = server.client().Get("/api/conversations");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
  // The date is the fixture's 700000000123456789 nanoseconds counted from 2001-01-01 UTC:
  // 700000000 seconds give 2023-03-08 20:26:40, and the remaining 123456789 nanoseconds round up
  // to .123457, where cutting off would give .123456.
  EXPECT_EQ(result->body,
            R"({"success": true, "conversations": [{"conversation_id": 1, "display_name": "Jos\u00e9", )"
            R"("display_name_source": "chat_display_name", "is_group": false, "participants": ["+15550102030"], )"
            R"("participant_summary": "+15550102030", "latest_message_date": "2023-03-08T20:26:40.123457", )"
            R"("message_count": 1, "message_count_is_estimate": true, "capabilities": {"quick_take": true, )"
            R"("activity": true, "language": true, "messages": true}}]})");
}

TEST_F(HttpAppTest, FailuresBecomeInternalErrorWithOneLogLine) {
  TemporaryDirectory empty;
  // The folder holds no chat.db. Creating the archive and the server must still succeed; the
  // failure shows only when a request needs the data.
  Archive archive(empty.path() / "chat.db");
  TestServer server(archive, resources());
  // JSON has no way to write NaN, so json_response itself fails. The call is made inside the
  // guarded function, which is why the guard can turn the failure into a 500.
  server.app().add_route("GET", "/api/not-finite", [](const HttpRequest&) {
    return guarded_route("not_finite", [] { return json_response(JsonValue(std::nan(""))); });
  });
  // An ApiProblem brings its own code, message and status, which reach the client as they are. The
  // return type is spelled out because a lambda that only throws would otherwise return void.
  server.app().add_route("GET", "/api/problem", [](const HttpRequest&) {
    return guarded_route("problem", []() -> HttpResponse { throw ApiProblem("invalid_limit", "Nope.", 400); });
  });
  auto client = server.client();

  auto missing = client.Get("/api/conversations");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 500);
  EXPECT_EQ(missing->body, INTERNAL);
  expect_private_headers(missing, "500");
  auto not_finite = client.Get("/api/not-finite");
  ASSERT_TRUE(not_finite);
  EXPECT_EQ(not_finite->status, 500);
  EXPECT_EQ(not_finite->body, INTERNAL);
  auto problem = client.Get("/api/problem");
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->status, 400);
  EXPECT_EQ(problem->body, problem_text("invalid_limit", "Nope."));

  const auto lines = home_.log_lines();
  // Three requests failed but only two lines are expected: the ApiProblem is an answer, not an
  // error to log. The client waits for each answer, so the lines stand in request order.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("] API error route=conversations type=DatabaseNotFoundError")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("] API error route=not_finite type=JsonWriteError")) << lines[1];
  EXPECT_EQ(lines[0].find(empty.path().string()), std::string::npos);  // no failure text, no path
}

TEST_F(HttpAppTest, EachKindOfNotFoundIsItsOwn404WithoutALogLine) {
  TemporaryDirectory empty;
  Archive archive(empty.path() / "chat.db");
  TestServer server(archive, resources());
  const struct {
    NotFound::Kind kind;
    std::string body;
  } cases[] = {
      {NotFound::Kind::conversation,
       problem_text("conversation_not_found", "The requested conversation was not found.")},
      {NotFound::Kind::person, problem_text("person_not_found", "The requested person was not found.")},
      {NotFound::Kind::attachment, problem_text("attachment_not_found", "The requested attachment was not found.")},
      {NotFound::Kind::attachment_file,
       problem_text("attachment_missing", "The attachment's file is not on this computer.")},
      {NotFound::Kind::panel, problem_text("invalid_panel", "The requested analysis section is not available.")},
  };
  // All routes are added before the first request. The kind's name makes each path unique, and the
  // second loop rebuilds the same path from it.
  for (const auto& c : cases) {
    const std::string path = "/api/missing-" + std::string(not_found_kind_name(c.kind));
    // Captures a copy of the kind, so the stored handler does not depend on the loop variable.
    server.app().add_route("GET", path, [kind = c.kind](const HttpRequest&) {
      return guarded_route("missing", [kind]() -> HttpResponse { throw NotFound(kind); });
    });
  }
  auto client = server.client();
  for (const auto& c : cases) {
    auto response = client.Get("/api/missing-" + std::string(not_found_kind_name(c.kind)));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 404) << c.body;
    EXPECT_EQ(response->body, c.body);
  }
  // Also holds when the log file was never created.
  EXPECT_TRUE(home_.log_lines().empty());
}

// With the guard off, a foreign Host and a foreign Origin are both let through, where the guarded
// server answers 403.
TEST_F(HttpAppTest, UnguardedAppAdmitsAnyHost) {
  Archive archive(fixture_.path());
  TestServer server(archive, resources(), /*guard_authority=*/false);
  auto result = server.client().Get("/api/conversations", {{"Host", "example.com"}, {"Origin", "http://x"}});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
}

}  // namespace
}  // namespace threadmere
