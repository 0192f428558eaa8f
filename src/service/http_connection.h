// An HttpConnection is one accepted loopback socket as the transport sees
// it: requests arrive through wait_for_request, each whole head read under a
// deadline, and are then read by cpp-httplib through the Stream interface,
// which shows it the bytes of that one request and nothing of the next
// (pipelined requests stay buffered for their turn). Writes normally wait for
// a slow reader, but while deferred they never wait: what the socket does not
// take at once is kept in a backlog for later, so a writer that holds the
// request lock is never held up by a reader. Owns the socket and closes it
// when destroyed. Used by the one transport thread that accepted it.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>

#include "service/request_head.h"

namespace threadmere {

// A request head must be complete this long after its first byte.
inline constexpr std::chrono::seconds REQUEST_HEAD_DEADLINE{10};
// An idle connection waits this long for the next request's first byte.
inline constexpr std::chrono::seconds KEEP_ALIVE_IDLE{5};
// A reader or writer that makes no progress for this long is given up on; a
// paused download (a save panel left open) should still complete.
inline constexpr std::chrono::seconds STALL_LIMIT{120};
// A request body no route reads is skipped up to this size, else the
// connection is closed after the response.
inline constexpr uint64_t MAX_SKIPPED_BODY_BYTES = 64 * 1024;

class HttpConnection final : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;

  // stop_event: a descriptor that becomes readable when the server stops.
  HttpConnection(int socket, int stop_event);
  ~HttpConnection() override;
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  struct Arrival {
    enum class Kind { request, idle, timed_out, refused, closed } kind;
    RequestHead head;  // for request
    int refusal = 0;   // for refused: the status to answer
  };
  // Waits for the next request's head: its first byte until first_byte_by,
  // the rest within REQUEST_HEAD_DEADLINE of that byte. idle: nothing came;
  // timed_out: a head started but did not finish; closed: the client left or
  // the server stops.
  Arrival wait_for_request(Clock::time_point first_byte_by);
  // Lets reads see the head (and body) of the request just announced.
  void begin_request(const RequestHead& head);
  // After the response: skips what is left of the request's body. False when
  // that is not possible and the connection must close.
  bool finish_request();

  // While deferred, write() never waits for the reader.
  void set_deferred_writes(bool deferred) { deferred_ = deferred; }
  bool has_backlog() const { return backlog_offset_ < backlog_.size(); }
  // Sends what the backlog holds, waiting at most `wait` for the reader to
  // make room. False once the connection is broken or has stalled too long.
  bool send_backlog(std::chrono::milliseconds wait);
  // Sends the whole backlog, waiting for the reader as long as it progresses.
  bool flush();
  bool broken() const { return broken_; }

  // Sends a whole response of our own, then the connection is done.
  void send_and_finish(std::string_view bytes);
  // Ends the connection: no more writes, a short wait for the client to close
  // its side so that unread input does not reset what was sent.
  void close_gracefully();

  // httplib::Stream
  bool is_readable() const override;
  bool is_writable() const override { return !broken_; }
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return socket_; }

 private:
  enum class Ready { yes, timeout, stop };
  Ready wait_until(short events, Clock::time_point deadline) const;
  // Appends what the socket has to the input buffer; false when the client closed or failed.
  bool receive();
  // Sends without waiting; returns the bytes the socket took, or -1 when broken.
  ssize_t send_now(const char* data, size_t size);
  bool send_waiting(const char* data, size_t size);
  void compact_input();

  int socket_;
  int stop_event_;
  std::string input_;
  size_t input_offset_ = 0;
  uint64_t head_left_ = 0;  // readable bytes of the current request's head
  uint64_t body_left_ = 0;  // and of its body
  bool chunked_body_ = false;
  std::string backlog_;
  size_t backlog_offset_ = 0;
  Clock::time_point backlog_since_;  // the last time the backlog moved
  bool deferred_ = false;
  bool broken_ = false;
};

}  // namespace threadmere
