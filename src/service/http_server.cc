#include "service/http_server.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "service/heap_limits.h"
#include "service/http_limits.h"
#include "service/request_parser.h"
#include "service/responses.h"

namespace threadmere {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A whole body is written this much at a time, each piece with its own
// stall limit, so a slow reader that keeps reading is never cut off.
constexpr size_t WRITE_PIECE_BYTES = 1024 * 1024;
// How long a connection being closed waits for the client to close its side,
// so that unread input does not reset what was sent.
constexpr std::chrono::seconds LINGER{1};

// The problems of requests refused before any route sees them.
ApiProblem transport_problem(int status) {
  switch (status) {
    case 408:
      return {"request_timeout", "The request did not arrive in time.", 408};
    case 414:
      return {"uri_too_long", "The request target is too long.", 414};
    case 431:
      return {"request_header_fields_too_large", "The request headers are too large.", 431};
    default:
      return {"bad_request", "The request could not be read.", 400};
  }
}

using ResponseHead = http::response<http::empty_body>;

// One accepted connection: requests read one after another (pipelined ones
// wait in the buffer for their turn), each handled on a worker and answered
// in order on the I/O thread. Every member is used on the I/O thread only.
class ClientConnection : public std::enable_shared_from_this<ClientConnection> {
 public:
  ClientConnection(tcp::socket socket, const HttpApp& app, asio::thread_pool& workers)
      : stream_(std::move(socket)), deadline_(stream_.get_executor()), app_(app), workers_(workers) {}

  ~ClientConnection() {
    if (chunks_) chunks_->close();
  }

  void start() { wait_for_request(Clock::now() + REQUEST_HEAD_DEADLINE); }

 private:
  // --- Reading ---------------------------------------------------------------

  // Empty lines before a request line are skipped, as RFC 9112 asks of a server.
  void skip_blank_lines() {
    while (buffer_.size() >= 2) {
      const auto* bytes = static_cast<const char*>(buffer_.data().data());
      if (bytes[0] != '\r' || bytes[1] != '\n') return;
      buffer_.consume(2);
    }
  }

  // Until the first byte of a request arrives by first_byte_by; a connection
  // that sends nothing is closed without an answer.
  void wait_for_request(Clock::time_point first_byte_by) {
    skip_blank_lines();
    if (buffer_.size() > 0 && !(buffer_.size() == 1 && *static_cast<const char*>(buffer_.data().data()) == '\r')) {
      return read_head();
    }
    arm_deadline(first_byte_by);
    stream_.async_read_some(buffer_.prepare(16 * 1024),
                            [self = shared_from_this(), first_byte_by](beast::error_code error, size_t got) {
                              self->deadline_.cancel();
                              if (error) return self->close();  // idle, gone, or stopped
                              self->buffer_.commit(got);
                              self->wait_for_request(first_byte_by);
                            });
  }

  void read_head() {
    parser_.emplace();
    arm_deadline(Clock::now() + REQUEST_HEAD_DEADLINE);
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, size_t) {
      self->deadline_.cancel();
      self->on_head(error);
    });
  }

  void on_head(beast::error_code error) {
    if (timed_out_) return refuse(408);
    if (error == http::error::end_of_stream || error == http::error::partial_message || error == asio::error::eof ||
        error == asio::error::connection_reset || error == asio::error::operation_aborted) {
      return close();
    }
    if (error) return refuse(parser_->refusal_status(error));
    if (!parser_->known_method()) return refuse(400);
    ++served_;
    request_ = parser_->request();
    const boost::optional<uint64_t> length = parser_->content_length();
    // A body we cannot skip ends the connection after its answer.
    last_ = served_ >= KEEP_ALIVE_MAX_REQUESTS || parser_->http_1_0() || !parser_->keep_alive() ||
            parser_->chunked() || (length && *length > MAX_SKIPPED_BODY_BYTES);
    if (last_ || parser_->is_done()) return handle();
    // A small body no route reads: read past it so the next request starts clean.
    arm_deadline(Clock::now() + REQUEST_HEAD_DEADLINE);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, size_t) {
      self->deadline_.cancel();
      if (error) return self->close();
      self->handle();
    });
  }

  // The deadline cancels the read in progress rather than closing the
  // socket, so that a late head can still be told 408.
  void arm_deadline(Clock::time_point when) {
    timed_out_ = false;
    deadline_.expires_at(when);
    deadline_.async_wait([weak = weak_from_this()](beast::error_code error) {
      if (error) return;  // cancelled: the read finished first
      if (auto self = weak.lock()) {
        self->timed_out_ = true;
        beast::error_code ignored;
        self->stream_.socket().cancel(ignored);
      }
    });
  }

  // --- Handling ----------------------------------------------------------------

  void handle() {
    asio::post(workers_, [self = shared_from_this()]() mutable {
      HttpResponse answer = self->app_.handle(self->request_);
      auto& connection = *self;
      asio::post(connection.stream_.get_executor(), [self = std::move(self), answer = std::move(answer)]() mutable {
        self->respond(std::move(answer));
      });
    });
  }

  bool is_head() const { return request_.method == "HEAD"; }

  void respond(HttpResponse answer) {
    auto head = std::make_shared<ResponseHead>(static_cast<http::status>(answer.status), 11);
    for (auto& [name, value] : answer.headers) head->insert(name, value);
    if (!answer.content_type.empty()) head->set(http::field::content_type, answer.content_type);
    if (answer.chunks) {
      chunks_ = std::move(answer.chunks);
      // A client that cannot read chunked framing gets a body that ends with the connection.
      if (parser_->http_1_0()) {
        last_ = true;
      } else {
        head->chunked(true);
      }
    } else if (!answer.body_blocks.empty()) {
      blocks_ = std::move(answer.body_blocks);
      size_t size = 0;
      for (const std::string& block : blocks_) size += block.size();
      head->content_length(size);
    } else {
      body_ = std::move(answer.body);
      head->content_length(body_.size());
    }
    if (last_) head->keep_alive(false);
    write_head(std::move(head));
  }

  // A refusal ends the connection: what follows the bad head cannot be read.
  void refuse(int status) {
    const HttpResponse problem = problem_response(transport_problem(status));
    auto head = std::make_shared<ResponseHead>(static_cast<http::status>(status), 11);
    for (const auto& [name, value] : problem.headers) head->insert(name, value);
    head->set(http::field::content_type, problem.content_type);
    head->set(http::field::cache_control, "no-store");
    head->set("X-Content-Type-Options", "nosniff");
    head->content_length(problem.body.size());
    head->keep_alive(false);
    last_ = true;
    // The method is known once the request line was read: a HEAD gets no body.
    if (!(parser_ && parser_->method() == "HEAD")) body_ = problem.body;
    request_ = HttpRequest{};
    write_head(std::move(head));
  }

  // --- Writing -----------------------------------------------------------------

  void write_head(std::shared_ptr<ResponseHead> head) {
    auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*head);
    stream_.expires_after(STALL_LIMIT);
    http::async_write_header(stream_, *serializer,
                             [self = shared_from_this(), head, serializer](beast::error_code error, size_t) {
                               if (error) return self->fail();
                               if (self->is_head()) return self->finish();
                               if (self->chunks_) return self->next_chunk();
                               if (!self->blocks_.empty()) return self->write_blocks(0, 0);
                               self->write_body(0);
                             });
  }

  void write_body(size_t offset) {
    if (offset >= body_.size()) return finish();
    const size_t length = std::min(WRITE_PIECE_BYTES, body_.size() - offset);
    stream_.expires_after(STALL_LIMIT);
    asio::async_write(stream_, asio::buffer(body_.data() + offset, length),
                      [self = shared_from_this(), offset](beast::error_code error, size_t written) {
                        if (error) return self->fail();
                        self->write_body(offset + written);
                      });
  }

  // Each block is freed once it has been sent: a large body waiting for a
  // slow reader shrinks as it goes.
  void write_blocks(size_t index, size_t offset) {
    while (index < blocks_.size() && offset >= blocks_[index].size()) {
      std::string().swap(blocks_[index]);
      ++index;
      offset = 0;
    }
    if (index >= blocks_.size()) return finish();
    const std::string& block = blocks_[index];
    const size_t length = std::min(WRITE_PIECE_BYTES, block.size() - offset);
    stream_.expires_after(STALL_LIMIT);
    asio::async_write(stream_, asio::buffer(block.data() + offset, length),
                      [self = shared_from_this(), index, offset](beast::error_code error, size_t written) {
                        if (error) return self->fail();
                        self->write_blocks(index, offset + written);
                      });
  }

  // The next chunk is made on a worker (it reads the database), written here.
  void next_chunk() {
    asio::post(workers_, [self = shared_from_this()]() mutable {
      std::optional<std::string> chunk;
      bool failed = false;
      try {
        chunk = self->chunks_->next();
      } catch (...) {
        failed = true;
      }
      auto& connection = *self;
      asio::post(connection.stream_.get_executor(),
                 [self = std::move(self), chunk = std::move(chunk), failed]() mutable {
                   if (failed) return self->fail();
                   self->write_chunk(std::move(chunk));
                 });
    });
  }

  void write_chunk(std::optional<std::string> chunk) {
    auto done = [self = shared_from_this()](beast::error_code error, size_t) {
      if (error) return self->fail();
      self->next_chunk();
    };
    stream_.expires_after(STALL_LIMIT);
    if (!chunk) {
      chunks_->close();
      chunks_.reset();
      if (parser_->http_1_0()) return finish();
      return asio::async_write(stream_, http::make_chunk_last(),
                               [self = shared_from_this()](beast::error_code error, size_t) {
                                 if (error) return self->fail();
                                 self->finish();
                               });
    }
    if (chunk->empty()) return next_chunk();  // an empty chunk would end the body
    chunk_ = std::move(*chunk);
    if (parser_->http_1_0()) return asio::async_write(stream_, asio::buffer(chunk_), std::move(done));
    asio::async_write(stream_, http::make_chunk(asio::buffer(chunk_)), std::move(done));
  }

  void finish() {
    if (chunks_) {
      chunks_->close();
      chunks_.reset();
    }
    body_.clear();
    body_.shrink_to_fit();
    blocks_.clear();
    chunk_.clear();
    chunk_.shrink_to_fit();
    asio::post(workers_, release_free_heap);
    stream_.expires_never();
    if (last_) return close();
    wait_for_request(Clock::now() + KEEP_ALIVE_IDLE);
  }

  // A failure once the head is out: the connection closes without the
  // framing's end, so the client sees a failed transfer, not a short file.
  void fail() {
    if (chunks_) {
      chunks_->close();
      chunks_.reset();
    }
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

  // No more writes; the client's side is awaited a moment, then the socket goes.
  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (!stream_.socket().is_open()) return;
    arm_deadline(Clock::now() + LINGER);
    drain();
  }

  void drain() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code error, size_t) {
      if (!error) return self->drain();
      self->deadline_.cancel();
      beast::error_code ignored;
      self->stream_.socket().close(ignored);
    });
  }

  beast::tcp_stream stream_;
  asio::steady_timer deadline_;
  const HttpApp& app_;
  asio::thread_pool& workers_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  bool timed_out_ = false;
  size_t served_ = 0;
  bool last_ = false;
  HttpRequest request_;
  std::string body_;
  std::vector<std::string> blocks_;
  std::shared_ptr<ChunkSource> chunks_;
  std::string chunk_;
};

}  // namespace

unsigned default_request_workers() { return std::max(2u, std::thread::hardware_concurrency()); }

class HttpServer::Transport {
 public:
  Transport(const HttpApp& app, unsigned workers)
      : app_(app), acceptor_(io_), workers_(workers == 0 ? default_request_workers() : workers) {}

  ~Transport() {
    stop();
    // Requests under way finish before what they use goes.
    workers_.join();
  }

  int bind(const std::string& host, int port) {
    try {
      const tcp::endpoint endpoint(asio::ip::make_address_v4(host), static_cast<unsigned short>(port));
      acceptor_.open(endpoint.protocol());
      // SO_REUSEADDR only: with SO_REUSEPORT another local process could bind
      // our port alongside us and take a share of the connections.
      acceptor_.set_option(asio::socket_base::reuse_address(true));
      acceptor_.bind(endpoint);
      acceptor_.listen(asio::socket_base::max_listen_connections);
      return acceptor_.local_endpoint().port();
    } catch (const boost::system::system_error&) {
      beast::error_code ignored;
      acceptor_.close(ignored);
      throw std::runtime_error("unable to bind");
    }
  }

  bool listen() {
    if (!acceptor_.is_open()) return false;
    accept();
    running_ = true;
    io_.run();
    running_ = false;
    return true;
  }

  void stop() {
    asio::post(io_, [this] {
      beast::error_code ignored;
      acceptor_.close(ignored);
      io_.stop();
    });
    io_.stop();
  }

  bool is_running() const { return running_; }

 private:
  void accept() {
    acceptor_.async_accept(asio::make_strand(io_), [this](beast::error_code error, tcp::socket socket) {
      if (!acceptor_.is_open()) return;
      if (!error) std::make_shared<ClientConnection>(std::move(socket), app_, workers_)->start();
      accept();
    });
  }

  const HttpApp& app_;
  asio::io_context io_{1};
  tcp::acceptor acceptor_;
  asio::thread_pool workers_;
  std::atomic<bool> running_{false};
};

HttpServer::HttpServer(const HttpApp& app, unsigned workers)
    : transport_(std::make_unique<Transport>(app, workers)) {}

HttpServer::~HttpServer() = default;

int HttpServer::bind(const std::string& host, int port) { return transport_->bind(host, port); }

bool HttpServer::listen() { return transport_->listen(); }

void HttpServer::stop() { transport_->stop(); }

bool HttpServer::is_running() const { return transport_->is_running(); }

}  // namespace threadmere
