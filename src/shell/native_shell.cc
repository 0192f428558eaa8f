#include "shell/native_shell.h"

#include <csignal>
#include <chrono>
#include <memory>
#include <thread>

#include "shell/export_download_delegate.h"

namespace threadmere {
namespace {

void on_interrupt(int) { interrupt_requested().store(true); }

// Builds the window; returns the bridge, which must outlive the web view.
std::unique_ptr<ExportDownloadDelegate> open_native_window(const ShellServices& services,
                                                           const std::string& native_url) {
  DesktopPlatform& platform = services.platform;
  services.log("Creating native WebKit window...");
  platform.create_window(WindowSpec{});
  WebView& webview = platform.create_web_view(WebViewSpec{});
  webview.set_allows_back_forward_navigation_gestures(true);
  auto delegate = create_export_download_delegate(webview, platform.save_panels());
  webview.set_navigation_delegate(*delegate);
  webview.load_url(native_url);
  platform.show_window(webview);
  services.log("Native window created successfully - no browser required!");
  return delegate;
}

void run_application(const ShellServices& services) {
  DesktopPlatform& platform = services.platform;
  services.log("Creating Cocoa application...");
  platform.set_activation_policy_regular();
  services.log("Creating menu bar...");
  platform.set_main_menu(application_menu_bar());
  services.log("Starting Cocoa event loop...");
  platform.activate_ignoring_other_apps();
  platform.run();
}

}  // namespace

std::atomic<bool>& interrupt_requested() {
  static std::atomic<bool> requested{false};
  return requested;
}

void install_interrupt_handlers() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void open_in_browser(const ShellServices& services, const std::string& page_url) {
  services.log("Falling back to browser...");
  try {
    services.workspace.open_url(page_url);
    services.log("Opened in default browser");
  } catch (...) {
    services.log("Browser open failed type=" + current_exception_type_name());
  }
}

void keep_alive_loop(const ShellServices& services) {
  services.log("Native application layer unavailable - running simple keep-alive loop");
  while (!interrupt_requested().load()) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void run_native_shell(const ShellServices& services, const std::string& page_url, const std::string& native_url) {
  std::unique_ptr<ExportDownloadDelegate> delegate;
  bool window_facilities = true;
  try {
    services.platform.load_window_facilities();
  } catch (const PlatformUnavailable& error) {
    window_facilities = false;
    services.log("WebKit not available type=" + short_type_name(error));
    open_in_browser(services, page_url);
  }
  if (window_facilities) delegate = open_native_window(services, native_url);

  services.log("Importing Cocoa...");
  try {
    services.platform.load_application_facilities();
  } catch (const PlatformUnavailable&) {
    keep_alive_loop(services);
    return;
  }
  run_application(services);
}

}  // namespace threadmere
