#include "support/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "service/launcher.h"
#include "service/unique_fd.h"

namespace threadmere::testing {

TestServer::TestServer(const Archive& archive, ResourcePaths resources, bool guard_authority)
    : analysis_(std::make_unique<ConversationAnalysis>(archive)) {
  // The authority is known only after binding; bind first, then build the app.
  auto probe_port = find_available_port();
  port_ = probe_port;
  app_ = create_app(*analysis_, guard_authority ? std::optional<std::string>(authority()) : std::nullopt, nullptr,
                    std::move(resources));
  server_ = std::make_unique<HttpServer>(*app_);
  server_->bind("127.0.0.1", port_);
  thread_ = std::thread([this] { server_->listen(); });
  if (!wait_for_server("127.0.0.1", port_, 10.0)) throw std::runtime_error("test server did not start");
  // The port accepts as soon as it is bound; stop() works only once the accept loop runs.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TestServer::~TestServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

httplib::Client TestServer::client() const {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(30, 0);
  return client;
}

std::string TestServer::raw_exchange(const std::string& request) const {
  const UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int fd = socket.get();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("connect failed");
  }
  size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t written = ::write(fd, request.data() + sent, request.size() - sent);
    if (written <= 0) break;
    sent += static_cast<size_t>(written);
  }
  std::string answer;
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    answer.append(buffer, static_cast<size_t>(got));
  }
  return answer;
}

}  // namespace threadmere::testing
