#include "service/http_server.h"

#include <httplib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "service/connection_threads.h"
#include "service/form_data.h"
#include "service/heap_limits.h"
#include "service/http_connection.h"
#include "service/responses.h"

namespace threadmere {
namespace {

// Requests served on one connection before it is closed.
constexpr size_t KEEP_ALIVE_MAX_REQUESTS = 100;
// How often a streamed body that waits for its reader while holding the
// request lock looks whether another request wants the lock.
constexpr std::chrono::milliseconds LOCK_CHECK_INTERVAL{10};

// The connection the current transport thread serves: the route handler runs
// inside cpp-httplib, which hands it the request but not the stream.
thread_local HttpConnection* current_connection = nullptr;
// Set when cpp-httplib answers a request itself (a method it does not know):
// its reading of that request is not ours, so the connection ends with it.
thread_local bool refused_by_transport = false;

// The problems of requests refused before any route sees them.
ApiProblem transport_problem(int status) {
  switch (status) {
    case 400:
      return {"bad_request", "The request could not be read.", 400};
    case 408:
      return {"request_timeout", "The request did not arrive in time.", 408};
    case 414:
      return {"uri_too_long", "The request target is too long.", 414};
    case 416:
      return {"range_not_satisfiable", "The requested range is not available.", 416};
    case 431:
      return {"request_header_fields_too_large", "The request headers are too large.", 431};
    default:
      return status >= 500 ? internal_error() : ApiProblem("bad_request", "The request could not be read.", status);
  }
}

const char* reason_phrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 408:
      return "Request Timeout";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Error";
  }
}

// A refusal written by the transport itself, with the headers every response carries.
std::string refusal_bytes(int status) {
  HttpResponse problem = problem_response(transport_problem(status));
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
                      "\r\nContent-Type: " + problem.content_type +
                      "\r\nContent-Length: " + std::to_string(problem.body.size()) +
                      "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
  return bytes + problem.body;
}

HttpRequest to_request(const httplib::Request& raw) {
  HttpRequest request;
  request.method = raw.method;
  const std::string& target = raw.target.empty() ? raw.path : raw.target;
  const size_t question = target.find('?');
  request.path = percent_decode(std::string_view(target).substr(0, question), false);
  if (question != std::string::npos) request.query = decode_form_data(std::string_view(target).substr(question + 1));
  for (const auto& [name, value] : raw.headers) request.headers.emplace_back(name, value);
  return request;
}

// Requests run one at a time. A streamed body keeps the lock while its reader
// keeps up and nobody else waits; others_waiting() tells it when to let go.
class RequestGate {
 public:
  std::unique_lock<std::mutex> enter() {
    waiting_.fetch_add(1);
    std::unique_lock lock(mutex_);
    waiting_.fetch_sub(1);
    return lock;
  }
  bool others_waiting() const { return waiting_.load() > 0; }
  // For a body that let go of the lock for others: they go first, or the
  // body, which never sleeps between its chunks, would win the lock back
  // from them again and again.
  std::unique_lock<std::mutex> enter_after_others() {
    while (others_waiting()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return enter();
  }

 private:
  std::mutex mutex_;
  std::atomic<int> waiting_{0};
};

// A streamed body while it is produced: the chunk source, and the request
// lock while a chunk is made. Chunks go to the reader, with the lock held,
// until another request waits. Then the lock is let go between two chunks
// (the source holds nothing another request could take): the other request
// runs, while a reader that has fallen behind is waited for without the
// lock; the lock is taken again, after the others, for the next chunk.
class LockedBody {
 public:
  LockedBody(std::shared_ptr<ChunkSource> source, std::unique_lock<std::mutex> lock, RequestGate& gate,
             HttpConnection& connection)
      : source_(std::move(source)), lock_(std::move(lock)), gate_(gate), connection_(connection) {}

  bool provide(httplib::DataSink& sink) {
    try {
      if (!lock_.owns_lock()) lock_ = gate_.enter_after_others();
      std::optional<std::string> chunk = source_->next();
      if (!chunk) return end(sink);
      if (!write(sink, *chunk)) return fail();
      while (connection_.has_backlog()) {
        if (gate_.others_waiting()) return wait_for_reader_unlocked();
        if (!connection_.send_backlog(LOCK_CHECK_INTERVAL)) return fail();
      }
      if (gate_.others_waiting()) lock_.unlock();
      return true;
    } catch (...) {
      // Without the closing chunk: the client sees a failed transfer, not a short file.
      return fail();
    }
  }

  // Closes the source and lets go of the lock; safe to call again.
  void finish() noexcept {
    if (!closed_) {
      closed_ = true;
      source_->close();
    }
    if (lock_.owns_lock()) lock_.unlock();
  }

 private:
  static bool write(httplib::DataSink& sink, const std::string& chunk) {
    return chunk.empty() || sink.write(chunk.data(), chunk.size());
  }

  // The reader has the time it takes, as long as it keeps taking bytes.
  bool wait_for_reader_unlocked() {
    lock_.unlock();
    return connection_.flush() || fail();
  }

  bool end(httplib::DataSink& sink) {
    finish();
    connection_.set_deferred_writes(false);
    sink.done();
    return true;
  }

  bool fail() {
    finish();
    return false;
  }

  std::shared_ptr<ChunkSource> source_;
  std::unique_lock<std::mutex> lock_;
  RequestGate& gate_;
  HttpConnection& connection_;
  bool closed_ = false;
};

// A whole body kept in blocks, written from them at whatever offset the
// transport asks for, at most the rest of one block at a time. When the
// transport reads forward only (no ranges asked for), each block is freed
// once it has been passed, so a body that waits for a slow reader shrinks as
// it goes instead of being held whole until the last byte.
class BlockBody {
 public:
  BlockBody(std::vector<std::string> blocks, bool free_as_sent)
      : blocks_(std::move(blocks)), free_as_sent_(free_as_sent) {
    for (const std::string& block : blocks_) {
      starts_.push_back(size_);
      size_ += block.size();
    }
  }

  size_t size() const { return size_; }

  bool write(size_t offset, size_t length, httplib::DataSink& sink) {
    if (offset >= size_) return false;  // past the end: nothing the transport should ask for
    const size_t index = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) -
                                             starts_.begin()) - 1;
    if (free_as_sent_) {
      for (size_t passed = freed_; passed < index; ++passed) std::string().swap(blocks_[passed]);
      freed_ = std::max(freed_, index);
    }
    const std::string& block = blocks_[index];
    const size_t within = offset - starts_[index];
    return sink.write(block.data() + within, std::min(length, block.size() - within));
  }

 private:
  std::vector<std::string> blocks_;
  std::vector<size_t> starts_;  // where each block begins in the body
  size_t size_ = 0;
  bool free_as_sent_;
  size_t freed_ = 0;  // the blocks before this one are gone
};

}  // namespace

// cpp-httplib with our own connection loop (the one thing it lets a subclass
// replace): heads read under a deadline, a request without a length served at
// once, pipelined requests kept for their turn, refusals answered as problems.
class HttpServer::Transport final : public httplib::Server {
 public:
  Transport(const HttpApp& app, int stop_event) : app_(app), stop_event_(stop_event) {}

  void serve(const httplib::Request& raw, httplib::Response& response) {
    HttpConnection& connection = *current_connection;
    std::unique_lock lock = gate_.enter();
    HttpResponse answer = app_.handle(to_request(raw));
    response.status = answer.status;
    for (auto& [name, value] : answer.headers) response.set_header(name, value);
    if (!answer.chunks) {
      lock.unlock();
      if (!answer.body_blocks.empty()) {
        auto body = std::make_shared<BlockBody>(std::move(answer.body_blocks), raw.ranges.empty());
        response.set_content_provider(body->size(), answer.content_type,
                                      [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                        return body->write(offset, length, sink);
                                      });
        return;
      }
      if (!answer.content_type.empty()) response.set_header("Content-Type", answer.content_type);
      response.body = std::move(answer.body);
      return;
    }
    // Until the body has let go of the lock, nothing written may wait for the reader.
    connection.set_deferred_writes(true);
    auto body = std::make_shared<LockedBody>(std::move(answer.chunks), std::move(lock), gate_, connection);
    auto provide = [body](size_t, httplib::DataSink& sink) { return body->provide(sink); };
    auto release = [body](bool) { body->finish(); };
    if (raw.version == "HTTP/1.0") {
      // No chunked framing for a client that cannot read it: the body ends when the connection does.
      response.set_content_provider(answer.content_type, std::move(provide), std::move(release));
    } else {
      response.set_chunked_content_provider(answer.content_type, std::move(provide), std::move(release));
    }
  }

 private:
  bool process_and_close_socket(socket_t socket) override {
    HttpConnection connection(socket, stop_event_);
    current_connection = &connection;
    serve_connection(connection);
    current_connection = nullptr;
    return true;
  }

  void serve_connection(HttpConnection& connection) {
    auto first_byte_by = HttpConnection::Clock::now() + REQUEST_HEAD_DEADLINE;
    for (size_t served = 1;; ++served) {
      const HttpConnection::Arrival arrival = connection.wait_for_request(first_byte_by);
      switch (arrival.kind) {
        case HttpConnection::Arrival::Kind::request:
          break;
        case HttpConnection::Arrival::Kind::refused:
          return connection.send_and_finish(refusal_bytes(arrival.refusal));
        case HttpConnection::Arrival::Kind::timed_out:
          return connection.send_and_finish(refusal_bytes(408));
        case HttpConnection::Arrival::Kind::idle:
        case HttpConnection::Arrival::Kind::closed:
          return connection.close_gracefully();
      }
      const RequestHead& head = arrival.head;
      connection.begin_request(head);
      // HTTP/1.0 clients get one request each; a body we cannot skip ends the connection after its answer.
      const bool last = served >= KEEP_ALIVE_MAX_REQUESTS || head.http_1_0 || head.body == RequestHead::Body::chunked ||
                        head.content_length > MAX_SKIPPED_BODY_BYTES;
      bool closed_by_client = false;
      refused_by_transport = false;
      bool answered = process_request(connection, last, closed_by_client, nullptr);
      connection.set_deferred_writes(false);
      answered = connection.flush() && answered;
      release_free_heap();
      if (!answered || last || closed_by_client || refused_by_transport || !connection.finish_request()) {
        return connection.close_gracefully();
      }
      first_byte_by = HttpConnection::Clock::now() + KEEP_ALIVE_IDLE;
    }
  }

  const HttpApp& app_;
  const int stop_event_;
  RequestGate gate_;
};

HttpServer::HttpServer(const HttpApp& app) : app_(app), stop_event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (stop_event_ < 0) throw std::runtime_error("eventfd");
  server_ = std::make_unique<Transport>(app_, stop_event_);
  Transport& transport = *server_;
  // SO_REUSEADDR only: with SO_REUSEPORT another local process could bind our
  // port alongside us and take a share of the connections.
  transport.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  transport.new_task_queue = [] { return new ConnectionThreads(); };
  // What the Keep-Alive header announces; the connection loop keeps to it.
  transport.set_keep_alive_timeout(KEEP_ALIVE_IDLE.count());
  transport.set_keep_alive_max_count(KEEP_ALIVE_MAX_REQUESTS);
  // Every request reaches the application before cpp-httplib would route it
  // or read a body: no route reads one.
  transport.set_pre_routing_handler([&transport](const httplib::Request& raw, httplib::Response& response) {
    transport.serve(raw, response);
    return httplib::Server::HandlerResponse::Handled;
  });
  // A refusal cpp-httplib makes itself has no body yet: it gets the problem
  // payload and the headers of every other response.
  transport.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty() || response.content_provider_) return httplib::Server::HandlerResponse::Unhandled;
        refused_by_transport = true;
        const HttpResponse problem = problem_response(transport_problem(response.status));
        response.set_content(problem.body, problem.content_type);
        response.set_header("Cache-Control", "no-store");
        response.set_header("X-Content-Type-Options", "nosniff");
        return httplib::Server::HandlerResponse::Handled;
      }));
  transport.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
    HttpResponse page = generic_error_page();
    response.status = page.status;
    for (const auto& [name, value] : page.headers) response.set_header(name, value);
    response.set_content(page.body, page.content_type);
  });
}

HttpServer::~HttpServer() {
  stop();
  server_.reset();
  ::close(stop_event_);
}

int HttpServer::bind(const std::string& host, int port) {
  if (port == 0) {
    const int bound = server_->bind_to_any_port(host);
    if (bound < 0) throw std::runtime_error("unable to bind");
    return bound;
  }
  if (!server_->bind_to_port(host, port)) throw std::runtime_error("unable to bind");
  return port;
}

bool HttpServer::listen() { return server_->listen_after_bind(); }

bool HttpServer::is_running() const { return server_->is_running(); }

void HttpServer::stop() {
  if (!server_) return;
  // Wakes every connection that waits for its client, then ends the accept loop.
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(stop_event_, &one, sizeof one);
  server_->stop();
}

}  // namespace threadmere
