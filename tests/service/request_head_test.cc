/*
 * Checks scan_request_head on whole byte strings, with no socket involved. Each input ends in one
 * of three states: complete, incomplete or refused. Complete heads are compared field by field,
 * since the byte counts and body framing tell where the head ends and what follows it. Proper
 * prefixes of a head must stay incomplete, while malformed or oversized input must be refused with
 * a status code, in some cases before the head has ended.
 */
#include "service/request_head.h"

#include <gtest/gtest.h>

#include <string>

namespace threadmere {
namespace {

using namespace std::string_literals;
using State = HeadScan::State;
using Body = RequestHead::Body;

TEST(RequestHeadTest, FramesCompleteHeads) {
  const struct {
    std::string bytes;
    // The two counts don't overlap: blank lines before the request line are left out of
    // head_bytes, which does include the closing blank line. Two leading CRLFs before a bare GET
    // give 4 and 18, so the head ends at offset 22.
    size_t leading_blank_bytes, head_bytes;
    bool http_1_0;
    Body body;
    // Stays 0 unless body is Body::length; an explicit Content-Length of 0 is expected as
    // Body::none.
    uint64_t content_length;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 0, 27, false, Body::none, 0},
      {"GET / HTTP/1.0\r\n\r\n", 0, 18, true, Body::none, 0},
      // What follows the head is the next request's, however much of it has arrived.
      {"GET / HTTP/1.1\r\n\r\nGET /next HTTP/1.1\r\n", 0, 18, false, Body::none, 0},
      {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", 4, 18, false, Body::none, 0},
      // A POST without a length has no body: nothing is waited for.
      {"POST /x HTTP/1.1\r\n\r\n", 0, 20, false, Body::none, 0},
      {"POST /x HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 0, 39, false, Body::none, 0},
      {"POST /x HTTP/1.1\r\ncontent-length:  12 \r\n\r\n", 0, 42, false, Body::length, 12},
      {"POST /x HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 0, 58, false, Body::length, 3},
      {"POST /x HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n", 0, 48, false, Body::chunked, 0},
      {"GET /caf\xC3\xA9?q=%0a HTTP/1.1\r\nX-Odd: caf\xC3\xA9\t \r\n\r\n", 0, 45, false, Body::none, 0},
  };
  for (const auto& c : cases) {
    const HeadScan scan = scan_request_head(c.bytes);
    ASSERT_EQ(scan.state, State::complete) << c.bytes;
    EXPECT_EQ(scan.head.leading_blank_bytes, c.leading_blank_bytes) << c.bytes;
    EXPECT_EQ(scan.head.head_bytes, c.head_bytes) << c.bytes;
    EXPECT_EQ(scan.head.http_1_0, c.http_1_0) << c.bytes;
    EXPECT_EQ(scan.head.body, c.body) << c.bytes;
    EXPECT_EQ(scan.head.content_length, c.content_length) << c.bytes;
  }
}

TEST(RequestHeadTest, WaitsForTheRestOfAHead) {
  for (const std::string bytes :
       {"", "\r\n", "G", "GET / HTTP/1.1", "GET / HTTP/1.1\r", "GET / HTTP/1.1\r\nHost: a\r\n", "GET / HTTP/1.1\r\n\r"}) {
    EXPECT_EQ(scan_request_head(bytes).state, State::incomplete) << bytes;
  }
}

TEST(RequestHeadTest, RefusesWhatCannotBeRead) {
  // The target alone fills the limit, so the five bytes of "GET /" already push the line over it,
  // with no version or line end needed.
  const std::string long_target(MAX_REQUEST_LINE_BYTES, 'a');
  const std::string long_value(MAX_HEADER_LINE_BYTES, 'v');
  const struct {
    // A std::string rather than a char pointer, so the case with an embedded NUL keeps the bytes
    // after it.
    std::string bytes;
    // 400 is for malformed or contradictory input, 414 for an overlong request line, 431 for
    // overlong headers.
    int refusal;
  } cases[] = {
      {"GET /\r\n\r\n", 400},
      {"GARBAGE\r\n\r\n", 400},
      {"GET  / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\n\r\n", 400},
      {"G(T / HTTP/1.1\r\n\r\n", 400},
      {"GET /a\x01 HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\n\n", 400},                       // bare line feeds
      {"GET / HTTP/1.1\r\nHost: a\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", 400},  // no colon
      {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},        // a blank before the colon
      {"GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX: a\0z\r\n\r\n"s, 400},
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 1, 1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 400},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"GET /" + long_target + " HTTP/1.1\r\n\r\n", 414},
      {"GET /" + long_target, 414},  // refused before the line ends
      {"GET / HTTP/1.1\r\nX: " + long_value + "\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\nX: " + long_value, 431},
  };
  for (const auto& c : cases) {
    const HeadScan scan = scan_request_head(c.bytes);
    // The cut to 80 bytes keeps the overlong cases from flooding the failure message.
    EXPECT_EQ(scan.state, State::refused) << c.bytes.substr(0, 80);
    EXPECT_EQ(scan.refusal, c.refusal) << c.bytes.substr(0, 80);
  }
  // Each filler line adds 112 bytes, and no blank line ever closes the head, so the refusal must
  // come while it is still unfinished.
  std::string many_headers = "GET / HTTP/1.1\r\n";
  while (many_headers.size() <= MAX_REQUEST_HEAD_BYTES) many_headers += "X-Filler: " + std::string(100, 'f') + "\r\n";
  EXPECT_EQ(scan_request_head(many_headers).refusal, 431);
}

}  // namespace
}  // namespace threadmere
