/*
 * Runs one client socket with calls that never block on it: poll() does the waiting, with a
 * deadline and the stop event in the same wait. Received bytes stay in input_ from input_offset_
 * on, and a request goes through wait_for_request(), begin_request(), read() and finish_request()
 * in that order. head_left_ and body_left_ mark where it ends, so the next request's bytes are
 * left in place. Outgoing bytes are sent at once or, in deferred mode, kept in backlog_ for
 * send_backlog() or flush(). Once a send fails or stalls, broken_ makes later sends fail.
 */
#include "service/http_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace threadmere {
namespace {

constexpr size_t RECEIVE_BYTES = 16 * 1024;
// Buffers that grew past this for one large request are given back afterwards.
constexpr size_t KEPT_BUFFER_BYTES = 256 * 1024;
// How long a closing connection waits for the client to close its side.
constexpr std::chrono::milliseconds LINGER{500};

// Swapped with an empty string because clear() would normally keep the capacity.
void release_if_large(std::string& buffer) {
  if (buffer.capacity() > KEPT_BUFFER_BYTES) std::string().swap(buffer);
}

// An address of another family gives an empty ip and leaves port as it was.
void address_text(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

}  // namespace

// Takes over the socket, which the destructor closes; the stop event is only watched.
HttpConnection::HttpConnection(int socket, int stop_event) : socket_(socket), stop_event_(stop_event) {
  ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL, 0) | O_NONBLOCK);
}

HttpConnection::~HttpConnection() { ::close(socket_); }

HttpConnection::Ready HttpConnection::wait_until(short events, Clock::time_point deadline) const {
  while (true) {
    // Rounded up, so that less than a millisecond left is not taken for a timeout. Computed anew
    // each turn, since poll() may be interrupted or reach its 60-second cap before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Ready::timeout;
    pollfd watched[2] = {{socket_, events, 0}, {stop_event_, POLLIN, 0}};
    const int ready = ::poll(watched, 2, static_cast<int>(std::min<long long>(left, 60'000)));
    if (ready < 0 && errno != EINTR) return Ready::stop;
    if (ready <= 0) continue;
    // Looked at first, so a stop wins when the socket is ready too.
    if (watched[1].revents != 0) return Ready::stop;
    if (watched[0].revents != 0) return Ready::yes;  // errors and hang-ups show at the next call
  }
}

// False means that the client closed its side or the socket failed. True may also mean that
// nothing came, so callers look at input_ again.
bool HttpConnection::receive() {
  const size_t before = input_.size();
  // Grown first so that recv can write into it, then cut to what came: with 100 bytes held and 40
  // received, the size goes to 16484 and back to 140.
  input_.resize(before + RECEIVE_BYTES);
  ssize_t got;
  do {
    got = ::recv(socket_, input_.data() + before, RECEIVE_BYTES, MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  input_.resize(before + static_cast<size_t>(std::max<ssize_t>(got, 0)));
  if (got > 0) return true;
  return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

void HttpConnection::compact_input() {
  if (input_offset_ == 0) return;
  input_.erase(0, input_offset_);
  input_offset_ = 0;
  if (input_.empty()) release_if_large(input_);
}

HttpConnection::Arrival HttpConnection::wait_for_request(Clock::time_point first_byte_by) {
  std::optional<Clock::time_point> head_by;
  // True at first, because bytes received along with the previous request may already hold the
  // whole next head.
  bool scan = true;
  while (true) {
    const std::string_view pending = std::string_view(input_).substr(input_offset_);
    if (!pending.empty()) {
      // Set at the first byte and not renewed, so a head that trickles in must still be complete
      // by then. Until that byte first_byte_by applies, and its passing is idle, not timed_out.
      if (!head_by) head_by = Clock::now() + REQUEST_HEAD_DEADLINE;
      if (scan) {
        const HeadScan found = scan_request_head(pending);
        if (found.state == HeadScan::State::complete) return {Arrival::Kind::request, found.head};
        if (found.state == HeadScan::State::refused) return {Arrival::Kind::refused, {}, found.refusal};
      }
    }
    switch (wait_until(POLLIN, head_by.value_or(first_byte_by))) {
      case Ready::stop:
        return {Arrival::Kind::closed, {}};
      case Ready::timeout:
        return {head_by ? Arrival::Kind::timed_out : Arrival::Kind::idle, {}};
      case Ready::yes:
        break;
    }
    const size_t before = input_.size();
    if (!receive()) return {Arrival::Kind::closed, {}};
    // Only a finished line, or a line long enough to be refused, can change the verdict.
    scan = input_.find('\n', before) != std::string::npos || input_.size() - input_offset_ > MAX_REQUEST_LINE_BYTES;
  }
}

void HttpConnection::begin_request(const RequestHead& head) {
  // Blank bytes before the request are dropped here and belong to no count; the head itself stays
  // in input_, to be given out by read().
  input_offset_ += head.leading_blank_bytes;
  head_left_ = head.head_bytes;
  body_left_ = head.body == RequestHead::Body::length ? head.content_length : 0;
  chunked_body_ = head.body == RequestHead::Body::chunked;
}

// Skips what was left unread, so that the next request starts at input_offset_. False means that
// this cannot be done: the end of a chunked body is not tracked here, the rest is over the limit,
// or the connection failed.
bool HttpConnection::finish_request() {
  if (chunked_body_ || broken_) return false;
  uint64_t left = head_left_ + body_left_;
  head_left_ = body_left_ = 0;
  if (left > MAX_SKIPPED_BODY_BYTES) return false;
  while (true) {
    const uint64_t take = std::min<uint64_t>(left, input_.size() - input_offset_);
    input_offset_ += static_cast<size_t>(take);
    left -= take;
    compact_input();
    if (left == 0) return true;
    if (wait_until(POLLIN, Clock::now() + REQUEST_HEAD_DEADLINE) != Ready::yes || !receive()) return false;
  }
}

bool HttpConnection::is_readable() const {
  // Buffered bytes come first, as poll() knows nothing of what input_ already holds.
  return input_offset_ < input_.size() || wait_until(POLLIN, Clock::now() + REQUEST_HEAD_DEADLINE) == Ready::yes;
}

ssize_t HttpConnection::read(char* ptr, size_t size) {
  // Head and body are given out apart: with 200 head bytes left, a read of 4096 returns at most
  // 200, even when body bytes are already buffered.
  uint64_t allowed = head_left_ > 0 ? head_left_ : body_left_;
  if (allowed == 0 && head_left_ == 0 && chunked_body_) allowed = UINT64_MAX;
  if (allowed == 0) return 0;  // the end of this request: what follows belongs to the next
  while (input_offset_ == input_.size()) {
    compact_input();
    if (wait_until(POLLIN, Clock::now() + REQUEST_HEAD_DEADLINE) != Ready::yes || !receive()) return -1;
  }
  const size_t count = static_cast<size_t>(std::min<uint64_t>({size, allowed, input_.size() - input_offset_}));
  std::memcpy(ptr, input_.data() + input_offset_, count);
  input_offset_ += count;
  if (head_left_ > 0) {
    head_left_ -= count;
  } else if (!chunked_body_) {
    body_left_ -= count;
  }
  return static_cast<ssize_t>(count);
}

// Returns 0 when the socket's buffer is full, which is no failure, and -1 once the connection is
// broken. MSG_NOSIGNAL makes a closed peer an error here instead of a SIGPIPE, which by default
// ends the process.
ssize_t HttpConnection::send_now(const char* data, size_t size) {
  if (broken_) return -1;
  while (true) {
    const ssize_t sent = ::send(socket_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return sent;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    broken_ = true;
    return -1;
  }
}

bool HttpConnection::send_waiting(const char* data, size_t size) {
  auto last_progress = Clock::now();
  while (size > 0) {
    const ssize_t sent = send_now(data, size);
    if (sent < 0) return false;
    if (sent > 0) {
      data += sent;
      size -= static_cast<size_t>(sent);
      // The stall limit counts from the last bytes the socket took, so a slow client that keeps
      // reading is not cut off, however long the whole takes.
      last_progress = Clock::now();
      continue;
    }
    if (wait_until(POLLOUT, last_progress + STALL_LIMIT) != Ready::yes) {
      broken_ = true;
      return false;
    }
  }
  return true;
}

ssize_t HttpConnection::write(const char* ptr, size_t size) {
  if (broken_) return -1;
  const auto whole = static_cast<ssize_t>(size);
  if (deferred_) {
    // With a backlog waiting, new bytes must queue behind it or they would overtake it. The full
    // size is reported either way, since backlog_ holds what was not sent.
    if (!has_backlog()) {
      const ssize_t sent = send_now(ptr, size);
      if (sent < 0) return -1;
      ptr += sent;
      size -= static_cast<size_t>(sent);
      if (size > 0) backlog_since_ = Clock::now();
    }
    backlog_.append(ptr, size);
    return whole;
  }
  if (!flush()) return -1;
  return send_waiting(ptr, size) ? whole : -1;
}

bool HttpConnection::send_backlog(std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  while (has_backlog()) {
    const ssize_t sent = send_now(backlog_.data() + backlog_offset_, backlog_.size() - backlog_offset_);
    if (sent < 0) return false;
    if (sent > 0) {
      backlog_offset_ += static_cast<size_t>(sent);
      backlog_since_ = Clock::now();
      continue;
    }
    if (Clock::now() - backlog_since_ > STALL_LIMIT) {
      broken_ = true;
      return false;
    }
    const Ready ready = wait_until(POLLOUT, deadline);
    if (ready == Ready::stop) {
      broken_ = true;
      return false;
    }
    // Out of time, but not failed: the rest stays in backlog_ for the next call, starting at
    // backlog_offset_.
    if (ready == Ready::timeout) return true;
  }
  backlog_.clear();
  backlog_offset_ = 0;
  release_if_large(backlog_);
  return true;
}

bool HttpConnection::flush() {
  if (!has_backlog()) return !broken_;
  const bool sent = send_waiting(backlog_.data() + backlog_offset_, backlog_.size() - backlog_offset_);
  // Dropped after a failure too, as broken_ is set by then and the rest could not be sent.
  backlog_.clear();
  backlog_offset_ = 0;
  release_if_large(backlog_);
  return sent;
}

void HttpConnection::send_and_finish(std::string_view bytes) {
  deferred_ = false;
  if (flush()) send_waiting(bytes.data(), bytes.size());
  close_gracefully();
}

// Ends our side, then reads and discards until the client closes, LINGER passes or a stop comes.
// Closing a socket with unread input can make TCP reset the connection, and the client could lose
// the end of the answer.
void HttpConnection::close_gracefully() {
  ::shutdown(socket_, SHUT_WR);
  const auto deadline = Clock::now() + LINGER;
  char discard[4096];
  while (wait_until(POLLIN, deadline) == Ready::yes) {
    const ssize_t got = ::recv(socket_, discard, sizeof discard, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
  }
}

void HttpConnection::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  // When the call fails, ip and port keep what the caller put in them.
  if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &size) == 0) address_text(address, ip, port);
}

void HttpConnection::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) == 0) address_text(address, ip, port);
}

}  // namespace threadmere
