#include "service/http_server.h"

#include <httplib.h>

#include <stdexcept>

#include "service/form_data.h"

namespace threadmere {
namespace {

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

void write_headers(const HttpResponse& response, httplib::Response& raw) {
  raw.status = response.status;
  for (const auto& [name, value] : response.headers) raw.set_header(name, value);
}

void write_response(HttpResponse response, std::unique_lock<std::mutex> lock, httplib::Response& raw) {
  write_headers(response, raw);
  if (!response.chunks) {
    raw.set_content(response.body, response.content_type);
    return;
  }
  // The stream holds the request lock until its source is closed.
  struct Stream {
    std::shared_ptr<ChunkSource> source;
    std::unique_lock<std::mutex> lock;
    bool closed = false;
    void close() {
      if (!closed) {
        closed = true;
        source->close();
      }
      if (lock.owns_lock()) lock.unlock();
    }
  };
  auto stream = std::make_shared<Stream>(Stream{response.chunks, std::move(lock)});
  raw.set_chunked_content_provider(
      response.content_type,
      [stream](size_t, httplib::DataSink& sink) {
        try {
          std::optional<std::string> chunk = stream->source->next();
          if (!chunk) {
            stream->close();
            sink.done();
            return true;
          }
          if (!chunk->empty() && !sink.write(chunk->data(), chunk->size())) {
            stream->close();
            return false;
          }
          return true;
        } catch (...) {
          // Abort without the closing chunk so the client sees a failed transfer.
          stream->close();
          return false;
        }
      },
      [stream](bool) { stream->close(); });
}

}  // namespace

HttpServer::HttpServer(const HttpApp& app)
    : app_(app), server_(std::make_unique<httplib::Server>()), one_request_at_a_time_(std::make_shared<std::mutex>()) {
  auto handler = [this](const httplib::Request& raw, httplib::Response& response) {
    std::unique_lock lock(*one_request_at_a_time_);
    write_response(app_.handle(to_request(raw)), std::move(lock), response);
  };
  // SO_REUSEADDR only: with SO_REUSEPORT another local process could bind our
  // port alongside us and take a share of the connections.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Browsers keep idle connections open; enough workers that an idle one never
  // delays a new request (requests themselves still run one at a time).
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  server_->set_keep_alive_timeout(2);
  server_->Get(".*", handler);  // HEAD too
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);
  // The transport's own refusals (malformed requests) and failures carry the
  // same headers as every other response, and no detail.
  server_->set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& response) {
        if (!response.has_header("Cache-Control")) response.set_header("Cache-Control", "no-store");
        if (!response.has_header("X-Content-Type-Options")) response.set_header("X-Content-Type-Options", "nosniff");
        return httplib::Server::HandlerResponse::Unhandled;
      }));
  server_->set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
    HttpResponse page = generic_error_page();
    response.status = page.status;
    for (const auto& [name, value] : page.headers) response.set_header(name, value);
    response.set_content(page.body, page.content_type);
  });
}

HttpServer::~HttpServer() { stop(); }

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
  if (server_) server_->stop();
}

}  // namespace threadmere
