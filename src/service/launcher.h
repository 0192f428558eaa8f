// Start-up of the application on the main thread: the start lines of the
// log, a free loopback port, the server thread, the wait until it accepts
// connections, then the main thread is handed to the shell with the page URLs.
// The server thread owns the archive's analysis and the application for the
// life of the process; the main thread never touches them.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "legacy/legacy_analytics.h"
#include "service/app_log.h"
#include "service/permission_action_service.h"
#include "store/archive.h"

namespace threadmere {

inline constexpr const char* SERVER_HOST = "127.0.0.1";
inline constexpr double SERVER_READY_TIMEOUT_SECONDS = 30.0;

// The application's resource directory: the bundle's Resources directory, the
// directory that holds the program, or, for an installed program without a
// templates/ beside it, <prefix>/share/threadmere.
// Both ask the environment where the running program is.
std::filesystem::path base_dir(const Environment& environment);
bool runs_from_app_bundle(const Environment& environment);

// A port on which nothing listens at the moment of the call. Throws on failure.
int find_available_port(const std::string& host = SERVER_HOST);

// True once a TCP connection to host:port succeeds within timeout seconds.
bool wait_for_server(const std::string& host, int port, double timeout = SERVER_READY_TIMEOUT_SECONDS);

// Makes the platform's permission actions with the given logger; null means
// the platform has none (the system routes then answer 409).
using PermissionActionsFactory = std::function<std::unique_ptr<PermissionActionService>(Logger log)>;

// What main hands the server thread from the platform. Each may be empty:
// then no directory entry is enriched and no action offered. The functions
// are called from the threads that serve requests, and whatever they borrow
// must live as long as the process.
struct ServerCollaborators {
  ContactEnricher contact_enricher;  // the legacy contact directory's
  PermissionActionsFactory make_permission_actions;
  bool search_index = false;  // --search-index
};

// The server thread's body: builds the archive's analysis, the permission
// actions and the application, which it owns until it returns, then binds
// and serves until the process ends. Returns only when set-up or binding
// fails. The archive must outlive the server.
void run_server(int port, const Archive& archive, const ServerCollaborators& collaborators = {});

// Takes the main thread once the server is ready: the native window or its
// fallbacks. Returns only when its keep-alive loop was interrupted.
using NativeShell = std::function<void(const std::string& page_url, const std::string& native_url)>;

// The whole start-up; returns the process exit status.
int run_launcher(const NativeShell& shell, const Archive& archive, ServerCollaborators collaborators = {});

}  // namespace threadmere
