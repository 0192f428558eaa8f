// Requests a careless or hostile client might send, against the real server
// on loopback: duplicated guard headers, links out of the page folders,
// malformed heads, pipelining, HTTP/1.0, bodies without a length, slow
// heads, and a reader that stops reading an export.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/http_limits.h"
#include "service/legacy_routes.h"
#include "service/responses.h"
#include "support/messages_fixture.h"
#include "support/test_server.h"

namespace threadmere {
namespace {

using testing::MessagesFixture;
using testing::ScopedHome;
using testing::ScopedTimeZone;
using testing::TemporaryDirectory;
using testing::TestServer;

std::string problem_text(const char* code, const char* message) {
  return std::string(R"({"success": false, "error": {"code": ")") + code + R"(", "message": ")" + message + "\"}}";
}

const std::string FORBIDDEN = problem_text("forbidden", "This request is not allowed.");
const std::string NOT_FOUND = problem_text("not_found", "The requested API route was not found.");
const std::string NOT_ALLOWED =
    problem_text("method_not_allowed", "This request method is not supported for the API route.");
const std::string BAD_REQUEST = problem_text("bad_request", "The request could not be read.");
const std::string TIMED_OUT = problem_text("request_timeout", "The request did not arrive in time.");
const std::string TOO_LONG = problem_text("uri_too_long", "The request target is too long.");
const std::string HEADERS_TOO_LARGE =
    problem_text("request_header_fields_too_large", "The request headers are too large.");

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A plain TCP client that sends exactly the bytes it is given.
class RawClient {
 public:
  explicit RawClient(int port, std::optional<int> receive_buffer = std::nullopt)
      : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (receive_buffer) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &*receive_buffer, sizeof *receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("connect failed");
    }
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void send(const std::string& bytes) const {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t written = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (written <= 0) return;  // the server may close before reading everything
      sent += static_cast<size_t>(written);
    }
  }

  // Up to `limit` bytes, or fewer when the server closes or `patience` passes without a byte.
  std::string receive(size_t limit, std::chrono::seconds patience = std::chrono::seconds(60)) {
    std::string got;
    char buffer[16 * 1024];
    while (got.size() < limit) {
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, static_cast<int>(std::chrono::milliseconds(patience).count())) != 1) break;
      const ssize_t count = ::recv(fd_, buffer, std::min(sizeof buffer, limit - got.size()), 0);
      if (count <= 0) {
        closed_ = true;
        break;
      }
      got.append(buffer, static_cast<size_t>(count));
    }
    return got;
  }
  // Everything until the server closes.
  std::string receive_all() { return receive(SIZE_MAX); }
  bool closed() const { return closed_; }

 private:
  int fd_;
  bool closed_ = false;
};

struct ParsedResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case; the last value
  std::string body;
  bool chunked = false;
  bool complete = false;  // the framing ended where it said it would
};

std::string header(const ParsedResponse& response, const std::string& name) {
  const auto found = response.headers.find(name);
  return found == response.headers.end() ? "" : found->second;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Splits what a server sent on one connection into responses, by their framing.
// HEAD-less: every response here has a body as its headers describe.
std::vector<ParsedResponse> parse_responses(std::string_view stream) {
  std::vector<ParsedResponse> responses;
  while (!stream.empty()) {
    ParsedResponse response;
    const size_t head_end = stream.find("\r\n\r\n");
    if (head_end == std::string_view::npos || !stream.starts_with("HTTP/1.1 ")) break;
    std::string_view head = stream.substr(0, head_end);
    response.status = std::stoi(std::string(head.substr(9, 3)));
    head.remove_prefix(std::min(head.size(), head.find("\r\n") == std::string_view::npos ? head.size()
                                                                                          : head.find("\r\n") + 2));
    while (!head.empty()) {
      const size_t line_end = std::min(head.find("\r\n"), head.size());
      const std::string_view line = head.substr(0, line_end);
      const size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        response.headers[lower(std::string(line.substr(0, colon)))] = std::string(line.substr(colon + 2));
      }
      head.remove_prefix(std::min(head.size(), line_end + 2));
    }
    stream.remove_prefix(head_end + 4);
    if (response.headers.contains("content-length")) {
      const size_t length = std::stoul(response.headers["content-length"]);
      response.complete = stream.size() >= length;
      response.body = std::string(stream.substr(0, length));
      stream.remove_prefix(std::min(length, stream.size()));
    } else if (lower(response.headers["transfer-encoding"]) == "chunked") {
      response.chunked = true;
      while (true) {
        const size_t size_end = stream.find("\r\n");
        if (size_end == std::string_view::npos) break;
        const size_t size = std::stoul(std::string(stream.substr(0, size_end)), nullptr, 16);
        if (stream.size() < size_end + 2 + size + 2) break;
        response.body += stream.substr(size_end + 2, size);
        stream.remove_prefix(size_end + 2 + size + 2);
        if (size == 0) {
          response.complete = true;
          break;
        }
      }
      if (!response.complete) stream = {};
    } else {
      response.body = std::string(stream);  // ends with the connection
      response.complete = true;
      stream = {};
    }
    responses.push_back(std::move(response));
  }
  return responses;
}

class HostileRequestsTest : public ::testing::Test {
 protected:
  HostileRequestsTest() : utc_("UTC") {
    const int64_t chat = fixture_.add_chat("Book club");
    fixture_.join_handle(chat, fixture_.add_handle("+15550102030"));
    fixture_.add_chat_message(chat, {.text = "hello, \"you\"", .date = 700000000000000000});
    fixture_.add_chat_message(chat, {.text = "again", .date = 700000100000000000, .is_from_me = 1});
    fixture_.add_chat_message(chat, {.text = "a?b, or not", .date = 700000200000000000});
    fixture_.finish();
    // The page folder is itself a link, as in a build tree; links inside it
    // lead to a file beside the roots, to a folder outside them, and to a
    // file of the other root.
    write_file(page_.path() / "real-templates" / "index.html", "<!doctype html><title>T</title>");
    write_file(page_.path() / "real-templates" / "app.css", "body{}");
    write_file(page_.path() / "assets" / "logo.svg", "<svg/>");
    write_file(page_.path() / "secret.txt", "outside");
    write_file(outside_.path() / "private" / "notes.txt", "outside too");
    std::filesystem::create_directory_symlink(page_.path() / "real-templates", page_.path() / "templates");
    std::filesystem::create_symlink(page_.path() / "secret.txt", page_.path() / "real-templates" / "secret-link.txt");
    std::filesystem::create_symlink("/etc/passwd", page_.path() / "real-templates" / "passwd");
    std::filesystem::create_directory_symlink(outside_.path() / "private", page_.path() / "assets" / "private");
    std::filesystem::create_symlink(page_.path() / "real-templates" / "app.css", page_.path() / "assets" / "app-link.css");
  }

  ResourcePaths resources() const { return ResourcePaths::under(page_.path()); }

  ScopedHome home_;
  ScopedTimeZone utc_;
  MessagesFixture fixture_;
  TemporaryDirectory page_;
  TemporaryDirectory outside_;
};

TEST_F(HostileRequestsTest, RefusalsAndFramingOnOneConnection) {
  Archive archive(fixture_.path());
  TestServer server(archive, resources());
  const std::string host = "Host: " + server.authority() + "\r\n";
  const std::string origin = "Origin: http://" + server.authority() + "\r\n";
  const std::string close = "Connection: close\r\n";
  const std::string export_path = "/api/conversations/1/export";
  struct Want {
    int status;
    std::optional<std::string> body;  // exact, when given
  };
  const struct {
    const char* name;
    std::string request;
    std::vector<Want> want;  // one per response, in order
  } cases[] = {
      {"a foreign Host after ours", "GET /api/conversations HTTP/1.1\r\n" + host + "Host: evil.example\r\n" + close + "\r\n",
       {{403, FORBIDDEN}}},
      {"a foreign Host before ours", "GET /api/conversations HTTP/1.1\r\nHost: evil.example\r\n" + host + close + "\r\n",
       {{403, FORBIDDEN}}},
      {"our Host twice", "GET /api/conversations HTTP/1.1\r\n" + host + host + close + "\r\n", {{403, FORBIDDEN}}},
      {"no Host", "GET /api/conversations HTTP/1.1\r\n" + close + "\r\n", {{403, FORBIDDEN}}},
      {"a foreign Origin after ours",
       "POST /api/system/relaunch HTTP/1.1\r\n" + host + origin + "Origin: http://evil.example\r\n" + close + "\r\n",
       {{403, FORBIDDEN}}},
      {"an empty Origin before a foreign one",
       "GET /api/conversations HTTP/1.1\r\n" + host + "Origin:\r\nOrigin: http://evil.example\r\n" + close + "\r\n",
       {{403, FORBIDDEN}}},
      {"a link out of the page folder", "GET /static/secret-link.txt HTTP/1.1\r\n" + host + close + "\r\n",
       {{403, FORBIDDEN}}},
      {"a link to a system file", "GET /static/passwd HTTP/1.1\r\n" + host + close + "\r\n", {{403, FORBIDDEN}}},
      {"a linked folder outside the roots", "GET /static/private/notes.txt HTTP/1.1\r\n" + host + close + "\r\n",
       {{403, FORBIDDEN}}},
      {"a link from one root into the other", "GET /static/app-link.css HTTP/1.1\r\n" + host + close + "\r\n",
       {{403, FORBIDDEN}}},
      {"files under a page folder that is a link", "GET / HTTP/1.1\r\n" + host + "\r\nGET /static/logo.svg HTTP/1.1\r\n" +
       host + close + "\r\n", {{200, "<!doctype html><title>T</title>"}, {200, "<svg/>"}}},
      {"a line feed in the path", "GET /api/conversations%0a HTTP/1.1\r\n" + host + close + "\r\n", {{404, NOT_FOUND}}},
      {"a bad request line", "GET /\r\n" + host + "\r\n", {{400, BAD_REQUEST}}},
      {"not HTTP at all", "HELLO\r\n\r\n", {{400, BAD_REQUEST}}},
      {"a header without a colon", "GET / HTTP/1.1\r\n" + host + "Broken header\r\n\r\n", {{400, BAD_REQUEST}}},
      {"a method no one knows", "BREW /api/conversations HTTP/1.1\r\n" + host + close + "\r\n", {{400, BAD_REQUEST}}},
      {"two lengths", "POST /api/system/relaunch HTTP/1.1\r\n" + host + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n",
       {{400, BAD_REQUEST}}},
      {"an oversized target", "GET /" + std::string(MAX_REQUEST_LINE_BYTES, 'a') + " HTTP/1.1\r\n" + host + "\r\n",
       {{414, TOO_LONG}}},
      {"an oversized header", "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(MAX_HEADER_LINE_BYTES, 'b') + "\r\n\r\n",
       {{431, HEADERS_TOO_LARGE}}},
      // Without a length a POST has no body: it is routed at once (the
      // connection stays open, so a server that waited for more would answer nothing).
      {"POST without a length", "POST /api/conversations HTTP/1.1\r\n" + host + "\r\n" +
       "POST /api/nothing-here HTTP/1.1\r\n" + host + "\r\n" + "POST /api/conversations HTTP/1.1\r\n" + host +
       "Origin: http://evil.example\r\n\r\n" + "GET /static/app.css HTTP/1.1\r\n" + host + close + "\r\n",
       {{405, NOT_ALLOWED}, {404, NOT_FOUND}, {403, FORBIDDEN}, {200, "body{}"}}},
      {"pipelined requests", "GET /api/nothing-here HTTP/1.1\r\n" + host + "\r\nGET /static/app.css HTTP/1.1\r\n" + host +
       "\r\nGET /api/conversations/1/timeline HTTP/1.1\r\n" + host + close + "\r\n",
       {{404, NOT_FOUND}, {200, "body{}"}, {404, NOT_FOUND}}},
      {"a body that no route reads, then the next request",
       "POST /api/conversations HTTP/1.1\r\n" + host + "Content-Length: 11\r\n\r\nhello world" +
       "GET /static/app.css HTTP/1.1\r\n" + host + close + "\r\n",
       {{405, NOT_ALLOWED}, {200, "body{}"}}},
      {"blank lines before a request", "\r\n\r\nGET /static/app.css HTTP/1.1\r\n" + host + close + "\r\n",
       {{200, "body{}"}}},
  };
  for (const auto& c : cases) {
    RawClient client(server.port());
    client.send(c.request);
    const std::string answer = client.receive_all();
    EXPECT_TRUE(client.closed()) << c.name;
    const std::vector<ParsedResponse> responses = parse_responses(answer);
    ASSERT_EQ(responses.size(), c.want.size()) << c.name << "\n" << answer.substr(0, 2000);
    for (size_t index = 0; index < responses.size(); ++index) {
      const ParsedResponse& got = responses[index];
      EXPECT_EQ(got.status, c.want[index].status) << c.name << " #" << index;
      if (c.want[index].body) {
        EXPECT_EQ(got.body, *c.want[index].body) << c.name << " #" << index;
      }
      EXPECT_TRUE(got.complete) << c.name << " #" << index;
      EXPECT_EQ(header(got, "cache-control"), "no-store") << c.name;
      EXPECT_EQ(header(got, "x-content-type-options"), "nosniff") << c.name;
      if (got.status >= 400) {
        EXPECT_EQ(header(got, "content-type"), "application/json") << c.name;
      }
    }
  }

  // HTTP/1.0: the export comes without chunked framing and ends with the
  // connection; whole bodies carry their length. The bytes are those an
  // HTTP/1.1 client gets.
  auto modern = server.client().Get(export_path);
  ASSERT_TRUE(modern);
  ASSERT_EQ(modern->status, 200);
  for (const std::string& path : {export_path, std::string("/api/conversations")}) {
    RawClient client(server.port());
    client.send("GET " + path + " HTTP/1.0\r\n" + host + "\r\n");
    const std::vector<ParsedResponse> responses = parse_responses(client.receive_all());
    ASSERT_EQ(responses.size(), 1u) << path;
    EXPECT_EQ(responses[0].status, 200) << path;
    EXPECT_FALSE(responses[0].chunked) << path;
    EXPECT_EQ(header(responses[0], "connection"), "close") << path;
    if (path == export_path) {
      EXPECT_FALSE(responses[0].headers.contains("content-length"));
      EXPECT_EQ(responses[0].body, modern->body);
    } else {
      EXPECT_EQ(header(responses[0], "content-length"), std::to_string(responses[0].body.size()));
    }
  }
}

// What RFC 9110 and 9112 ask, where a careless server goes wrong: a range
// is either served as a range or ignored, never a part sent as the whole; a
// "?" may stand inside a query; a HEAD answer has no body, refusals included.
TEST_F(HostileRequestsTest, RangesQueriesAndHeadsAsTheRfcsSay) {
  Archive archive(fixture_.path());
  TestServer server(archive, resources());
  register_legacy_routes(server.app());
  const std::string host = "Host: " + server.authority() + "\r\n";
  const auto exchange = [&](const std::string& target, const std::string& extra = "") {
    const std::vector<ParsedResponse> responses =
        parse_responses(server.raw_exchange("GET " + target + " HTTP/1.1\r\n" + host + extra + "Connection: close\r\n\r\n"));
    return responses.size() == 1 ? responses[0] : ParsedResponse{};
  };
  for (const std::string& target : {std::string("/api/export"), std::string("/api/conversations/1/export")}) {
    const ParsedResponse whole = exchange(target);
    ASSERT_EQ(whole.status, 200) << target;
    ASSERT_GT(whole.body.size(), 11u) << target;
    for (const char* range : {"bytes=0-10", "bytes=0-0,5-6", "items=0-5", "bytes=99999999-"}) {
      const ParsedResponse ranged = exchange(target, std::string("Range: ") + range + "\r\n");
      EXPECT_EQ(ranged.status, 200) << target << " " << range;
      EXPECT_TRUE(ranged.complete) << target << " " << range;
      EXPECT_EQ(ranged.body, whole.body) << target << " " << range;
      EXPECT_EQ(header(ranged, "content-range"), "") << target << " " << range;
      EXPECT_EQ(header(ranged, "content-type"), header(whole, "content-type")) << target << " " << range;
    }
  }

  const ParsedResponse search = exchange("/api/search?search=a?b&page_size=5");
  EXPECT_EQ(search.status, 200) << search.body;
  EXPECT_NE(search.body.find(R"("total_matching_count": 1)"), std::string::npos) << search.body;

  // A HEAD that is refused still gets only a head, with the length a GET would have.
  const std::string refused = server.raw_exchange("HEAD / HTTP/1.1\r\n" + host + "X-Big: " +
                                                  std::string(MAX_HEADER_LINE_BYTES, 'b') + "\r\n\r\n");
  ASSERT_TRUE(refused.starts_with("HTTP/1.1 431")) << refused.substr(0, 200);
  EXPECT_TRUE(refused.ends_with("\r\n\r\n")) << refused;
  EXPECT_NE(refused.find("Content-Length: " + std::to_string(HEADERS_TOO_LARGE.size())), std::string::npos) << refused;
}

// Idle and half-sent connections hold no request worker: with a crowd of
// them open, two requests that can finish only together both run.
TEST_F(HostileRequestsTest, IdleConnectionsHoldNoWorker) {
  Archive archive(fixture_.path());
  TestServer server(archive, resources());
  std::mutex mutex;
  std::condition_variable arrived;
  int inside = 0;
  server.app().add_route("GET", "/api/rendezvous", [&](const HttpRequest&) {
    std::unique_lock lock(mutex);
    ++inside;
    arrived.notify_all();
    const bool met = arrived.wait_for(lock, std::chrono::seconds(30), [&] { return inside >= 2; });
    return json_response(JsonValue(met ? "together" : "alone"));
  });
  std::vector<std::unique_ptr<RawClient>> crowd;
  for (int index = 0; index < 64; ++index) crowd.push_back(std::make_unique<RawClient>(server.port()));
  for (int index = 0; index < 40; ++index) {
    crowd.push_back(std::make_unique<RawClient>(server.port()));
    crowd.back()->send("GET /api/conversations HTTP/1.1\r\nHost: " + server.authority() + "\r\nX-Half: ");
  }
  std::vector<std::future<std::string>> answers;
  for (int index = 0; index < 2; ++index) {
    answers.push_back(std::async(std::launch::async, [&] {
      auto result = server.client().Get("/api/rendezvous");
      return result ? result->body : std::string("no answer");
    }));
  }
  for (auto& answer : answers) EXPECT_EQ(answer.get(), "\"together\"");
  auto list = server.client().Get("/api/conversations");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200);
}

// A head that trickles in a byte at a time is cut off once its time is up,
// however steadily the bytes keep coming.
TEST_F(HostileRequestsTest, SlowHeadIsClosed) {
  Archive archive(fixture_.path());
  TestServer server(archive, resources());
  RawClient client(server.port());
  const std::string head = "GET /api/conversations HTTP/1.1\r\nHost: " + server.authority() + "\r\nX-Slow: " +
                           std::string(200, 's') + "\r\n\r\n";
  std::promise<void> done;
  std::thread trickle([&] {
    const auto stop = done.get_future();
    for (const char byte : head) {
      client.send(std::string(1, byte));
      if (stop.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) return;
    }
  });
  // The whole head would take 25 s to arrive; the answer comes when the server gives up.
  const std::string answer = client.receive_all();
  done.set_value();
  trickle.join();
  const std::vector<ParsedResponse> responses = parse_responses(answer);
  ASSERT_EQ(responses.size(), 1u) << answer;
  EXPECT_EQ(responses[0].status, 408);
  EXPECT_EQ(responses[0].body, TIMED_OUT);
  EXPECT_TRUE(client.closed());
  // Other clients were served meanwhile.
  auto other = server.client().Get("/api/conversations");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);
}

// A reader that stops reading a long export keeps nobody else waiting: the
// export gives back its scan's connection and lets the others run (requests
// that open the database included, which would end a scan that kept it),
// and still delivers every byte once its reader resumes.
TEST(StalledReaderTest, OthersAreServedAndTheExportStillCompletes) {
  ScopedHome home;
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat("Long");
  fixture.join_handle(chat, fixture.add_handle("+15550102030"));
  // About 10 MB of transcript: more than the socket buffers between a client and the server hold.
  fixture.execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
      "INSERT INTO message (text, handle_id, date, is_from_me) "
      "SELECT 'line ' || i || ', ' || printf('%0480d', i), 1, 700000000000000000 + i * 1000000000, i % 2 FROM n");
  fixture.execute("INSERT INTO chat_message_join (chat_id, message_id) SELECT " + std::to_string(chat) +
                  ", ROWID FROM message");
  fixture.finish();
  Archive archive(fixture.path());
  TestServer server(archive);
  const std::string export_path = "/api/conversations/" + std::to_string(chat) + "/export";
  auto client = server.client();
  const auto alone = client.Get(export_path);
  const auto summary_alone = client.Get("/api/conversations/" + std::to_string(chat) + "/summary");
  ASSERT_TRUE(alone && summary_alone);
  ASSERT_EQ(alone->status, 200);
  ASSERT_GT(alone->body.size(), 9'000'000u);

  for (const bool resumes : {true, false}) {
    auto stalled = std::make_unique<RawClient>(server.port(), 4096);
    stalled->send("GET " + export_path + " HTTP/1.1\r\nHost: " + server.authority() + "\r\nConnection: close\r\n\r\n");
    std::string received = stalled->receive(4096);
    ASSERT_FALSE(received.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the server fill what it can

    // While the reader sleeps: the conversation list and a Quick Take, each of which opens the database.
    auto list = client.Get("/api/conversations");
    auto summary = client.Get("/api/conversations/" + std::to_string(chat) + "/summary");
    ASSERT_TRUE(list && summary) << (resumes ? "resumes" : "leaves");
    EXPECT_EQ(list->status, 200);
    EXPECT_EQ(summary->body, summary_alone->body);

    if (resumes) {
      received += stalled->receive_all();
      const std::vector<ParsedResponse> responses = parse_responses(received);
      ASSERT_EQ(responses.size(), 1u);
      EXPECT_TRUE(responses[0].complete);
      EXPECT_EQ(responses[0].body.size(), alone->body.size());
      EXPECT_TRUE(responses[0].body == alone->body);
    } else {
      stalled.reset();  // gone for good
    }
  }
  auto after = client.Get(export_path);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->body == alone->body);
}

}  // namespace
}  // namespace threadmere
