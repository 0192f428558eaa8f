// Serves an HttpApp over HTTP/1.1 on one IPv4 address and port. Each open
// connection has a transport thread (connection_threads.h), but requests are
// handled one at a time: a request holds the lock while its response is
// produced and lets go before it waits for a slow reader. A streamed body
// keeps the lock while its reader keeps up, until another request waits.
// Quiet: no banner, no line per request. It borrows the app, which must
// outlive it. listen() takes the calling thread until stop(), which any other
// thread may call; requests run on the transport's threads, one at a time,
// which is what "the server thread" means to the modules below.
#pragma once

#include <memory>
#include <string>

#include "service/http_app.h"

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
  class Transport;

  const HttpApp& app_;
  int stop_event_;  // readable once stop() ran: wakes connections that wait for their clients
  std::unique_ptr<Transport> server_;
};

}  // namespace threadmere
