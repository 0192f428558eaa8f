// A RequestHead is what the transport learns from the start of one HTTP/1.x
// request before it hands the request on: where the head ends, the version,
// and how the body is framed, so that the bytes of one request never run into
// the next and a request without a length is served at once. It also refuses
// heads that cannot be read, with the status the client is told. A plain
// value; scan_request_head keeps nothing and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace threadmere {

// The longest request line accepted, CR LF included (cpp-httplib's own
// limit); a longer one is refused with 414.
inline constexpr size_t MAX_REQUEST_LINE_BYTES = 8192;
// The longest header line and the largest head accepted; beyond them, 431.
inline constexpr size_t MAX_HEADER_LINE_BYTES = 8192;
inline constexpr size_t MAX_REQUEST_HEAD_BYTES = 64 * 1024;

struct RequestHead {
  enum class Body { none, length, chunked };

  size_t leading_blank_bytes = 0;  // empty lines before the request line, which are skipped
  size_t head_bytes = 0;           // from the request line through the blank line
  bool http_1_0 = false;
  Body body = Body::none;
  uint64_t content_length = 0;  // for Body::length
};

struct HeadScan {
  enum class State { incomplete, complete, refused };
  State state = State::incomplete;
  RequestHead head;   // when complete
  int refusal = 0;    // the status to answer when refused: 400, 414 or 431
};

// Reads the start of `bytes`, which begins where a request should begin.
// Incomplete until the blank line that ends the head has arrived. A request
// line must be "METHOD SP target SP HTTP/1.0|1.1" with a token method; each
// header "name: value" with a token name; lines end with CR LF. Content-Length
// must be decimal digits (repeated only with the same value), and a
// Transfer-Encoding may only be "chunked", on HTTP/1.1 and without a
// Content-Length; anything else is refused with 400.
HeadScan scan_request_head(std::string_view bytes);

}  // namespace threadmere
