// Serves an HttpApp over HTTP/1.1 on one IPv4 address and port, through
// Boost.Beast and Asio used as designed: one I/O thread runs every
// connection asynchronously (an idle or slow connection costs a timer and a
// buffer, never a thread), and a pool of request workers, as many as the
// machine has cores and at least two, runs the application's handlers, so
// requests run side by side. A streamed body takes a worker only while it
// makes its next chunk; a reader that does not keep up holds no worker and
// no lock. Quiet: no banner, no line per request. It borrows the app, which
// must outlive it and is called from several workers at once. listen() takes
// the calling thread until stop(), which any other thread may call.
#pragma once

#include <memory>
#include <string>

#include "service/http_app.h"

namespace threadmere {

class HttpServer {
 public:
  // workers: how many requests run at once; 0 for the machine's cores (at least 2).
  explicit HttpServer(const HttpApp& app, unsigned workers = 0);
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
  class Transport;
  std::unique_ptr<Transport> transport_;
};

// How many request workers a server makes when asked for 0.
unsigned default_request_workers();

}  // namespace threadmere
