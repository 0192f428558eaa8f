// Serves an HttpApp over HTTP/1.1 on one IPv4 address and port. The transport
// may accept several connections, but requests are handled one at a time: a
// streamed body keeps the server until its last chunk is sent. Quiet: no
// banner, no line per request. It borrows the app, which must outlive it.
// listen() takes the calling thread until stop(), which any other thread may
// call; requests run on the transport's worker threads, one at a time, which
// is what "the server thread" means to the modules below.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "service/http_app.h"

namespace httplib {
class Server;
}

namespace threadmere {

class HttpServer {
 public:
  explicit HttpServer(const HttpApp& app);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds host and port; port 0 picks a free one. Returns the bound port;
  // throws std::runtime_error when binding fails.
  int bind(const std::string& host, int port);
  // Serves until stop(); returns false when serving could not start.
  bool listen();
  void stop();
  bool is_running() const;

 private:
  const HttpApp& app_;
  std::unique_ptr<httplib::Server> server_;
  std::shared_ptr<std::mutex> one_request_at_a_time_;
};

}  // namespace threadmere
