/*
 * Brings the whole application up inside one process. run_launcher works through the start on the
 * calling thread: it probes for a free loopback port, starts run_server on a detached thread,
 * polls the port until a TCP connection succeeds and then blocks in the shell. The two threads
 * share no ready flag; the accepted connection is the signal, so a server that fails during set-up
 * shows up in the launcher as a wait that runs out. Both threads log a caught exception by its
 * type, and the launcher also turns its own into an exit status.
 */
#include "service/launcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "analysis/conversation_analysis.h"
#include "service/app_log.h"
#include "service/archive_route.h"
#include "service/heap_limits.h"
#include "service/http_app.h"
#include "service/http_server.h"
#include "service/legacy_routes.h"
#include "service/unique_fd.h"
#include "store/opened_archive.h"

namespace threadmere {
namespace {

UniqueFd tcp_socket() {
  // SOCK_CLOEXEC keeps the descriptor out of programs this process may start with exec.
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) throw std::system_error(errno, std::generic_category(), "socket");
  return socket;
}

sockaddr_in ipv4_address(const std::string& host, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) throw std::invalid_argument("not an IPv4 address");
  return address;
}

// One connection attempt that gives up after timeout_ms.
bool try_connect(const sockaddr_in& address, int timeout_ms) {
  const UniqueFd socket = tcp_socket();
  // In non-blocking mode connect() returns at once and poll() can bound the wait; a blocking
  // connect could outlast timeout_ms.
  const int flags = ::fcntl(socket.get(), F_GETFL, 0);
  ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  // EINPROGRESS means the handshake is still under way; any other error, such as a refused
  // connection, is already the answer.
  if (errno != EINPROGRESS) return false;
  pollfd waiting{socket.get(), POLLOUT, 0};
  if (::poll(&waiting, 1, timeout_ms) != 1) return false;
  // poll() wakes for a failed attempt as well as for a successful one, so the outcome has to be
  // read from SO_ERROR, where 0 means connected.
  int error = 0;
  socklen_t size = sizeof error;
  return ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

std::string runtime_version() {
  return std::string("C++ ") + std::to_string(__cplusplus) + ", g++ " + __VERSION__ + ", SQLite " +
         sqlite3_libversion();
}

}  // namespace

std::filesystem::path base_dir(const Environment& environment) {
  std::error_code error;
  const std::filesystem::path program = environment.running_executable();
  // An empty program path means the location is unknown; the working directory then stands in for
  // it.
  const std::filesystem::path directory = program.empty() ? std::filesystem::current_path() : program.parent_path();
  // For T.app/Contents/MacOS/prog, directory is T.app/Contents/MacOS and the result
  // T.app/Contents/Resources.
  if (runs_from_app_bundle(environment)) return directory.parent_path() / "Resources";
  // A build tree keeps the page beside the program; `cmake --install` puts it
  // under <prefix>/share/threadmere while the program goes to <prefix>/bin.
  const std::filesystem::path installed = directory.parent_path() / "share" / "threadmere";
  // The installed place wins only when templates/ is missing beside the program and present there;
  // with neither, the program's directory is the answer. The error_code overloads make a failed
  // lookup count as missing instead of throwing.
  if (!std::filesystem::exists(directory / "templates", error) && std::filesystem::exists(installed / "templates", error)) {
    return installed;
  }
  return directory;
}

bool runs_from_app_bundle(const Environment& environment) {
  const std::filesystem::path program = environment.running_executable();
  if (program.empty()) return false;
  const std::filesystem::path directory = program.parent_path();
  // Judges by the last parts of the path alone, <name>.app/Contents/MacOS/<program>, without
  // looking at the disk.
  return directory.filename() == "MacOS" && directory.parent_path().filename() == "Contents" &&
         directory.parent_path().parent_path().extension() == ".app";
}

int find_available_port(const std::string& host) {
  const UniqueFd socket = tcp_socket();
  // Port 0 lets the kernel choose; getsockname() below overwrites address with the choice. The
  // socket never listens and closes on return, which leaves the port for HttpServer::bind() to
  // take.
  sockaddr_in address = ipv4_address(host, 0);
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::system_error(errno, std::generic_category(), "bind");
  }
  socklen_t size = sizeof address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::system_error(errno, std::generic_category(), "getsockname");
  }
  return ntohs(address.sin_port);
}

bool wait_for_server(const std::string& host, int port, double timeout) {
  const sockaddr_in address = ipv4_address(host, port);
  const auto start = std::chrono::steady_clock::now();
  // The limit is tested only before an attempt, so the wait can overrun: with 30 s, an attempt
  // begun at 29.9 s may last until 30.4 s. A timeout of 0 returns false without trying.
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < timeout) {
    if (try_connect(address, 500)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

void run_server(int port, const Archive& archive, const ServerCollaborators& collaborators) {
  // An exception that leaves a thread's function ends the process through std::terminate; caught
  // here, it becomes a log line and the thread just finishes.
  try {
    log("Loading HTTP layer...");
    log("HTTP layer loaded");
    log("Creating application...");
    // Owned here, in the order they borrow one another; the thread serves
    // until the process ends, so they are dropped only when set-up fails.
    ConversationAnalysis analysis(archive);
    if (collaborators.search_index) {
      analysis.keep_search_index();
      log("Search index kept in memory");
    }
    const std::unique_ptr<PermissionActionService> permission_actions =
        collaborators.make_permission_actions
            ? collaborators.make_permission_actions([](std::string_view line) { log(line); })
            : nullptr;
    const std::string authority = std::string(SERVER_HOST) + ":" + std::to_string(port);
    const std::unique_ptr<HttpApp> app =
        create_app(analysis, authority, permission_actions.get(), ResourcePaths::under(base_dir(archive.environment())));
    // Routes go in before the server exists, so no request meets a half-filled table.
    register_legacy_routes(*app, collaborators.contact_enricher);
    register_archive_route(*app, archive.opened() != nullptr ? std::optional(archive.opened()->location())
                                                             : std::nullopt);
    HttpServer server(*app);
    log("Starting server on " + authority);
    server.bind(SERVER_HOST, port);
    // listen() holds this thread while it serves; false is thrown so that it ends in the same log
    // line as a failed bind.
    if (!server.listen()) throw std::runtime_error("server stopped");
  } catch (...) {
    log("Server error type=" + current_exception_type_name());
  }
}

int run_launcher(const NativeShell& shell, const Archive& archive, ServerCollaborators collaborators) {
  limit_heap_growth();
  try {
    log("=== macOS App Starting ===");
    log("Runtime version: " + runtime_version());
    log(std::string("Running from app bundle: ") + (runs_from_app_bundle(archive.environment()) ? "yes" : "no"));
    const std::filesystem::path base = base_dir(archive.environment());
    log("Base dir: " + base.string());
    log("Template dir: " + (base / "templates").string());
    if (archive.opened() != nullptr) log(archive_log_line(archive.opened()->location()));

    log("Importing core_imessage module...");
    try {
      // The store is linked in; what can still be missing is a usable SQLite.
      if (sqlite3_initialize() != SQLITE_OK) throw std::runtime_error("SQLite unavailable");
      log("core_imessage module imported successfully");
    } catch (...) {
      log("ERROR importing core_imessage type=" + current_exception_type_name());
      // A start that stops here or at the wait below has logged why and returns 0; status 1 is
      // kept for an exception that reaches the outer catch.
      return 0;
    }

    const int port = find_available_port();
    log("Starting server thread...");
    // std::thread copies its arguments, so the archive goes in as a reference and must outlive the
    // detached thread. The collaborators move into the thread's own storage and must not be used
    // here afterwards.
    std::thread(run_server, port, std::cref(archive), std::move(collaborators)).detach();

    log("Waiting for server to be ready...");
    if (!wait_for_server(SERVER_HOST, port, SERVER_READY_TIMEOUT_SECONDS)) {
      log("ERROR: Server failed to start in time");
      return 0;
    }
    log("Server is ready!");
    const std::string page_url = "http://" + std::string(SERVER_HOST) + ":" + std::to_string(port) + "/";
    const std::string native_url = page_url + "?native=1";
    log("Opening native app window at " + page_url);
    std::cout << "Threadmere is running at " << page_url << std::endl;

    shell(page_url, native_url);
    log("App exiting normally");
    return 0;
  } catch (...) {
    log("FATAL ERROR type=" + current_exception_type_name());
    return 1;
  }
}

}  // namespace threadmere
