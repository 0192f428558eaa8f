// The native half of start-up: the window with the page, the menus and the
// event loop. Where the platform has no native window it opens the page in
// the default browser; where it has no application object it keeps the
// process alive in one-second sleeps until SIGINT or SIGTERM. Main thread only.
#pragma once

#include <atomic>
#include <string>

#include "service/app_log.h"
#include "shell/platform.h"

namespace threadmere {

// Set from the SIGINT/SIGTERM handler; ends the keep-alive loop.
std::atomic<bool>& interrupt_requested();
void install_interrupt_handlers();

// Returns only when the keep-alive loop was interrupted; the event loop ends
// the process itself. Writes its lines to log.
void run_native_shell(Platform& platform, const Logger& log, const std::string& page_url,
                      const std::string& native_url);

// The fallbacks on their own.
void open_in_browser(Platform& platform, const Logger& log, const std::string& page_url);
void keep_alive_loop(const Logger& log);

}  // namespace threadmere
