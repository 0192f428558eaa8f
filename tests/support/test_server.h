// Runs the real HTTP service on a loopback port for one test, with a client
// that talks to it over TCP. Like the launcher, it makes one analysis over the
// archive for the server's life. Stopped and joined on destruction.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "analysis/conversation_analysis.h"
#include "service/http_app.h"
#include "service/http_server.h"

namespace threadmere::testing {

class TestServer {
 public:
  // guard_authority: when true the app admits only "127.0.0.1:<port>".
  TestServer(const Archive& archive, ResourcePaths resources = {}, bool guard_authority = true);
  ~TestServer();

  int port() const { return port_; }
  std::string authority() const { return "127.0.0.1:" + std::to_string(port_); }
  HttpApp& app() { return *app_; }
  httplib::Client client() const;

  // Sends raw bytes and returns everything the server answers until it closes.
  std::string raw_exchange(const std::string& request) const;

 private:
  std::unique_ptr<ConversationAnalysis> analysis_;  // outlives the app that borrows it
  std::unique_ptr<HttpApp> app_;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace threadmere::testing
