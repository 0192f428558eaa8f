#include "shell/native_shell.h"

#include <csignal>
#include <chrono>
#include <thread>

namespace threadmere {
namespace {

void on_interrupt(int) { interrupt_requested().store(true); }

// This build has no native window or application object yet.
[[noreturn]] void load_native_window() { throw PlatformUnavailable("no native web view in this build"); }
[[noreturn]] void load_native_application() { throw PlatformUnavailable("no native application in this build"); }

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

void run_native_shell(const ShellServices& services, const std::string& page_url, const std::string&) {
  try {
    load_native_window();
  } catch (const PlatformUnavailable& error) {
    services.log("WebKit not available type=" + short_type_name(error));
    open_in_browser(services, page_url);
  }
  services.log("Importing Cocoa...");
  try {
    load_native_application();
  } catch (const PlatformUnavailable&) {
    keep_alive_loop(services);
  }
}

}  // namespace threadmere
