/*
 * Scans the bytes received so far for one HTTP/1.x request head, line by line, and answers
 * incomplete, refused with a status, or complete. Nothing is kept between calls, so a caller with
 * more bytes scans again from the start of the request. The request line settles the version, and
 * the headers are all checked for form, but only the two that frame the body are interpreted. The
 * framing is decided after the blank line, because those headers may come in either order.
 */
#include "service/request_head.h"

#include <strings.h>

namespace threadmere {
namespace {

// Eighteen nines stay below 2^64, so the sum in read_content_length cannot wrap. Leading zeros
// count as digits too.
constexpr size_t MAX_CONTENT_LENGTH_DIGITS = 18;  // fits in 64 bits

bool is_token_char(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!is_token_char(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Visible ASCII and any byte above it: raw UTF-8 in a target is read as sent.
bool is_target(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// Field content: visible characters, blanks, tabs and bytes above ASCII.
bool is_field_value(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool same_name(std::string_view left, std::string_view right) {
  // The views are not null-terminated, so the comparison is bounded by a length, and equal sizes
  // are required first; otherwise a name could match on its prefix alone.
  return left.size() == right.size() && ::strncasecmp(left.data(), right.data(), left.size()) == 0;
}

std::optional<uint64_t> read_content_length(std::string_view text) {
  if (text.empty() || text.size() > MAX_CONTENT_LENGTH_DIGITS) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// Starts from a fresh HeadScan, so nothing read into the head before the refusal reaches the
// caller.
HeadScan refused(int status) {
  HeadScan scan;
  scan.state = HeadScan::State::refused;
  scan.refusal = status;
  return scan;
}

// The request line: returns 0 when it reads, else the refusal status.
int read_request_line(std::string_view line, RequestHead& head) {
  const size_t first_blank = line.find(' ');
  const size_t last_blank = line.rfind(' ');
  // Two different blanks are needed. With three, as in "GET /a b HTTP/1.1", the target becomes "/a
  // b" and is_target refuses it for the blank.
  if (first_blank == std::string_view::npos || first_blank == last_blank) return 400;
  const std::string_view method = line.substr(0, first_blank);
  const std::string_view target = line.substr(first_blank + 1, last_blank - first_blank - 1);
  const std::string_view version = line.substr(last_blank + 1);
  if (!is_token(method) || !is_target(target)) return 400;
  if (version == "HTTP/1.0") {
    head.http_1_0 = true;
  } else if (version != "HTTP/1.1") {
    return 400;
  }
  return 0;
}

}  // namespace

HeadScan scan_request_head(std::string_view bytes) {
  HeadScan scan;
  RequestHead& head = scan.head;
  while (bytes.substr(head.leading_blank_bytes).starts_with("\r\n")) head.leading_blank_bytes += 2;
  const std::string_view request = bytes.substr(head.leading_blank_bytes);

  std::optional<uint64_t> content_length;
  bool transfer_encoding = false;
  size_t position = 0;
  for (size_t line_index = 0;; ++line_index) {
    const size_t line_feed = request.find('\n', position);
    // An unfinished line is measured as well, so a peer that never sends a line feed is refused
    // once past a limit instead of being waited for without end.
    if (line_feed == std::string_view::npos) {
      if (line_index == 0 && request.size() - position > MAX_REQUEST_LINE_BYTES) return refused(414);
      if (request.size() - position > MAX_HEADER_LINE_BYTES || request.size() > MAX_REQUEST_HEAD_BYTES) {
        return refused(431);
      }
      return scan;  // incomplete
    }
    // The first test also guards the second: with a line feed at position 0, index line_feed - 1
    // would lie before the text.
    if (line_feed == position || request[line_feed - 1] != '\r') return refused(400);  // a bare line feed
    // The line leaves out its CR LF while line_bytes counts it: "Host: a" gives a line of 7 bytes
    // and line_bytes of 9.
    const std::string_view line = request.substr(position, line_feed - 1 - position);
    const size_t line_bytes = line_feed + 1 - position;
    position = line_feed + 1;

    if (line_index == 0) {
      if (line_bytes > MAX_REQUEST_LINE_BYTES) return refused(414);
      if (const int refusal = read_request_line(line, head); refusal != 0) return refused(refusal);
      continue;
    }
    if (line_bytes > MAX_HEADER_LINE_BYTES || position > MAX_REQUEST_HEAD_BYTES) return refused(431);
    if (line.empty()) break;

    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return refused(400);
    const std::string_view name = line.substr(0, colon);  // a blank before the colon is not a token
    const std::string_view raw_value = line.substr(colon + 1);
    if (!is_token(name) || !is_field_value(raw_value)) return refused(400);
    const std::string_view value = trim_blanks(raw_value);
    if (same_name(name, "Content-Length")) {
      const std::optional<uint64_t> length = read_content_length(value);
      // Two headers of "5" agree and pass, "5" and "6" are refused, and so is a single "5, 5",
      // since the comma is no digit.
      if (!length || (content_length && *content_length != *length)) return refused(400);
      content_length = length;
    } else if (same_name(name, "Transfer-Encoding")) {
      // Only the single word "chunked" passes, in any letter case; a second such header or a list
      // like "gzip, chunked" is refused.
      if (transfer_encoding || !same_name(value, "chunked")) return refused(400);
      transfer_encoding = true;
    }
  }

  if (transfer_encoding) {
    // Both framings at once, or chunked from a client that cannot send it, is refused.
    if (content_length || head.http_1_0) return refused(400);
    head.body = RequestHead::Body::chunked;
  } else if (content_length && *content_length > 0) {
    head.body = RequestHead::Body::length;
    head.content_length = *content_length;
  }
  // Counted from the request line, so the body begins at leading_blank_bytes + head_bytes in the
  // caller's bytes.
  head.head_bytes = position;
  scan.state = HeadScan::State::complete;
  return scan;
}

}  // namespace threadmere
