// The native half of start-up: the window with the page, the menus and the
// event loop. Where the platform has no native window it opens the page in
// the default browser; where it has no application object it keeps the
// process alive in one-second sleeps until SIGINT or SIGTERM. Main thread only.
#pragma once

#include <atomic>
#include <string>

#include "service/app_log.h"
#include "shell/workspace.h"

namespace threadmere {

// The native facilities cannot be loaded on this platform or build.
class PlatformUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Set from the SIGINT/SIGTERM handler; ends the keep-alive loop.
std::atomic<bool>& interrupt_requested();
void install_interrupt_handlers();

struct ShellServices {
  Workspace& workspace;
  Logger log;
};

void run_native_shell(const ShellServices& services, const std::string& page_url, const std::string& native_url);

// The fallbacks on their own, for platforms (and tests) without a window.
void open_in_browser(const ShellServices& services, const std::string& page_url);
void keep_alive_loop(const ShellServices& services);

}  // namespace threadmere
