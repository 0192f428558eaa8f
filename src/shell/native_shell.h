// The native half of start-up: the window with the page, the menus and the
// event loop. Where the platform has no native window it opens the page in
// the default browser; where it has no application object it keeps the
// process alive in one-second sleeps until SIGINT or SIGTERM. Main thread only.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "service/app_log.h"
#include "shell/platform.h"

namespace threadmere {

// Set from the SIGINT/SIGTERM handler; ends the keep-alive loop.
std::atomic<bool>& interrupt_requested();
void install_interrupt_handlers();

// Why an archive chosen in the window was not opened, for an alert.
// An empty message: nothing to say (the person cancelled).
struct ArchiveNotOpened {
  std::string message;
  std::string details;
  bool quit = false;  // the program can no longer go on and ends after the alert
};

// How the native window opens, and what File > Open Archive… does with the
// archive the person chose: check it and restart the program on it with the
// window where it is now. open_archive returns only when it did not; empty,
// the menu item does nothing.
struct WindowOptions {
  std::string title = APPLICATION_NAME;
  std::optional<WindowGeometry> geometry;  // the platform's default place when empty
  std::function<ArchiveNotOpened(const std::filesystem::path& archive, const WindowGeometry& window)> open_archive;
};

// Returns only when the keep-alive loop was interrupted; the event loop ends
// the process itself. Writes its lines to log.
void run_native_shell(Platform& platform, const Logger& log, const std::string& page_url,
                      const std::string& native_url, const WindowOptions& window = {});

// File > Open Archive… on its own: the chooser, then open_archive, then the
// alert when the archive was not opened.
void open_chosen_archive(DesktopPlatform& desktop, const Logger& log, const WindowOptions& window);

// The fallbacks on their own.
void open_in_browser(Platform& platform, const Logger& log, const std::string& page_url);
void keep_alive_loop(const Logger& log);

}  // namespace threadmere
