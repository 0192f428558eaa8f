/*
 * Brings up the page in a native window and then hands control to the desktop's event loop, with a
 * fallback for each half. Window and application facilities load separately: without the first,
 * the page goes to the browser but the menus and event loop are still tried; without the second,
 * the keep-alive loop runs instead. That loop and the signal handler share one process-wide atomic
 * flag.
 */
#include "shell/native_shell.h"

#include <csignal>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "shell/export_download_delegate.h"

namespace threadmere {
namespace {

// The desktop was asked but did not open the page.
class OpenerFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Little is allowed inside a signal handler, so this just sets the flag; the keep-alive loop
// notices it after its current one-second sleep.
void on_interrupt(int) { interrupt_requested().store(true); }

// Builds the window; returns the bridge, which must outlive the web view.
std::unique_ptr<ExportDownloadDelegate> open_native_window(DesktopPlatform& platform, const Logger& log,
                                                           const std::string& native_url, const WindowOptions& options) {
  log("Creating native WebKit window...");
  WindowSpec window;
  window.title = options.title;
  if (options.geometry) {
    window.x = options.geometry->x;
    window.y = options.geometry->y;
    window.width = options.geometry->width;
    window.height = options.geometry->height;
  }
  platform.create_window(window);
  WebView& webview = platform.create_web_view(WebViewSpec{});
  webview.set_allows_back_forward_navigation_gestures(true);
  auto delegate = create_export_download_delegate(webview, platform.save_panels());
  // Set before load_url so that the first navigation already has its delegate.
  webview.set_navigation_delegate(*delegate);
  webview.load_url(native_url);
  platform.show_window(webview);
  log("Native window created successfully - no browser required!");
  return delegate;
}

void run_application(DesktopPlatform& platform, const Logger& log, const WindowOptions& window) {
  log("Creating Cocoa application...");
  log("Creating menu bar...");
  platform.set_main_menu(application_menu_bar());
  // The handler keeps its own copies of log and window but a reference to platform, which must
  // stay alive for as long as the handler can be called.
  platform.set_action_handler([&platform, log, window](const std::string& action) {
    if (action == OPEN_ARCHIVE_ACTION) open_chosen_archive(platform, log, window);
  });
  log("Starting Cocoa event loop...");
  platform.activate_ignoring_other_apps();
  platform.run();
}

}  // namespace

std::atomic<bool>& interrupt_requested() {
  static std::atomic<bool> requested{false};
  return requested;
}

// run_native_shell does not call this, so it has to be called beforehand for a signal to end the
// keep-alive loop through the flag.
void install_interrupt_handlers() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void open_in_browser(Platform& platform, const Logger& log, const std::string& page_url) {
  log("Falling back to browser...");
  try {
    // A refusal is turned into an exception so that it shares the log line of a thrown failure.
    if (!platform.open_url(page_url)) throw OpenerFailed("the desktop did not open the page");
    log("Opened in default browser");
  } catch (...) {
    log("Browser open failed type=" + current_exception_type_name());
  }
}

void keep_alive_loop(const Logger& log) {
  log("Native application layer unavailable - running simple keep-alive loop");
  while (!interrupt_requested().load()) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void open_chosen_archive(DesktopPlatform& desktop, const Logger& log, const WindowOptions& window) {
  if (!window.open_archive) return;
  const std::optional<std::filesystem::path> chosen = desktop.choose_archive();
  if (!chosen) return;
  log("Opening the chosen archive...");
  const ArchiveNotOpened failure = window.open_archive(*chosen, desktop.window_geometry());
  if (failure.message.empty()) return;
  log(failure.quit ? "Could not restart on the chosen archive" : "The chosen archive cannot be opened");
  // The alert comes before terminate, or the person would not learn why the program ended.
  desktop.show_alert(failure.message, failure.details);
  if (failure.quit) desktop.terminate();
}

void run_native_shell(Platform& platform, const Logger& log, const std::string& page_url,
                      const std::string& native_url, const WindowOptions& window) {
  DesktopPlatform& desktop = platform.desktop();
  // Declared at function scope so that the delegate lives through run_application; inside the if
  // below it would be destroyed while the web view still refers to it.
  std::unique_ptr<ExportDownloadDelegate> delegate;
  bool window_facilities = true;
  try {
    desktop.load_window_facilities();
  } catch (const PlatformUnavailable& error) {
    window_facilities = false;
    log("WebKit not available type=" + short_type_name(error));
    open_in_browser(platform, log, page_url);
  }
  if (window_facilities) delegate = open_native_window(desktop, log, native_url, window);

  log("Importing Cocoa...");
  try {
    desktop.load_application_facilities();
  } catch (const PlatformUnavailable&) {
    keep_alive_loop(log);
    return;
  }
  run_application(desktop, log, window);
}

}  // namespace threadmere
