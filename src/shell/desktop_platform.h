// What the native shell needs from the desktop: an application with an event
// loop and a menu bar, a window that shows a web view, the web view itself,
// downloads and save panels. The shell's logic (native_shell, the export
// download bridge) uses only these interfaces; one implementation sits on
// GTK and WebKitGTK, tests pass fakes, and a macOS layer could take its place.
// The process's Platform (platform.h) owns the one DesktopPlatform.
// Everything here runs on the main thread, except DesktopPlatform::terminate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/command_line.h"
#include "store/secret_bytes.h"
#include "shell/menu_bar.h"

namespace threadmere {

class ExportDownloadDelegate;

// The native facilities cannot be loaded on this platform, build or display.
class PlatformUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct WindowSpec {
  int x = 100;
  int y = 100;
  int width = 1200;
  int height = 800;
  std::string title = APPLICATION_NAME;
  bool closable = true;
  bool miniaturizable = true;
  bool resizable = true;
  bool operator==(const WindowSpec&) const = default;
};

struct WebViewSpec {
  bool javascript_enabled = true;
  bool javascript_can_open_windows_automatically = true;
  int width = 1200;
  int height = 800;
  bool operator==(const WebViewSpec&) const = default;
};

// One download in progress. hash() identifies it for as long as it exists.
class Download {
 public:
  virtual ~Download() = default;
  virtual std::uintptr_t hash() const = 0;
  // The delegate receives this download's destination, finish and failure.
  virtual void set_delegate(ExportDownloadDelegate& delegate) = 0;
};

class WebView {
 public:
  virtual ~WebView() = default;
  virtual void set_allows_back_forward_navigation_gestures(bool allowed) = 0;
  // The delegate decides navigation responses and receives new downloads.
  virtual void set_navigation_delegate(ExportDownloadDelegate& delegate) = 0;
  virtual void load_url(const std::string& url) = 0;
  // Runs script in the page; its result and any error are dropped.
  virtual void evaluate_script(const std::string& script) = 0;
};

// What a password dialog asks: whose backup, and whether the password given
// before did not open it.
struct PasswordQuestion {
  std::string device_name;
  bool after_wrong = false;
};

// A modal panel asking where to save a file.
class SavePanel {
 public:
  virtual ~SavePanel() = default;
  virtual void set_can_create_directories(bool allowed) = 0;
  virtual void set_allowed_file_types(const std::vector<std::string>& extensions) = 0;
  virtual void set_name_field_string_value(const std::string& name) = 0;
  // Blocks until the user closes the panel; true when a destination was chosen.
  virtual bool run_modal() = 0;
  // The chosen path, after run_modal answered true.
  virtual std::filesystem::path chosen_path() const = 0;
};

using SavePanelFactory = std::function<std::unique_ptr<SavePanel>()>;

class DesktopPlatform {
 public:
  virtual ~DesktopPlatform() = default;

  // Throws PlatformUnavailable when no window with a web view can be made.
  virtual void load_window_facilities() = 0;
  virtual void create_window(const WindowSpec& spec) = 0;
  // The platform owns the web view; it lives as long as the process.
  virtual WebView& create_web_view(const WebViewSpec& spec) = 0;
  // Makes the web view the window's content, key and in front.
  virtual void show_window(WebView& content) = 0;
  virtual SavePanelFactory save_panels() = 0;
  // A modal chooser of an archive to open, a file or a folder; empty when
  // the user dismissed it.
  virtual std::optional<std::filesystem::path> choose_archive() = 0;
  // A modal alert over the window: what happened, then the details.
  virtual void show_alert(const std::string& message, const std::string& details) = 0;
  // A modal dialog asking for a backup's password, over the window when there
  // is one (the window facilities must be loaded). The typed bytes go into
  // SecretBytes and the entry is wiped; nullopt when the person cancels.
  virtual std::optional<SecretBytes> ask_password(const PasswordQuestion& question) = 0;
  // Runs work on another thread while a modal dialog says message beside a
  // spinner; returns when work has ended, throwing what it threw.
  virtual void run_with_progress(const std::string& message, const std::function<void()>& work) = 0;
  // Where the window is now.
  virtual WindowGeometry window_geometry() = 0;

  // Throws PlatformUnavailable when there is no application object. Makes
  // the application an ordinary one with a menu bar and a place among the
  // running applications, whatever that takes on the platform.
  virtual void load_application_facilities() = 0;
  virtual void set_main_menu(const MenuBar& menu_bar) = 0;
  // Receives the menu actions the platform does not perform itself
  // (OPEN_ARCHIVE_ACTION), on the main thread.
  virtual void set_action_handler(std::function<void(const std::string& action)> handler) = 0;
  virtual void activate_ignoring_other_apps() = 0;
  // Runs the event loop; it does not return while the application runs.
  virtual void run() = 0;
  // Ends the application from within the event loop; callable from any thread.
  virtual void terminate() = 0;
};

// The GTK and WebKitGTK platform where the build has them, otherwise one whose
// loads always fail. end_application ends the process; it runs on the main
// thread when the application is told to terminate.
std::unique_ptr<DesktopPlatform> make_desktop_platform(std::function<void()> end_application);

}  // namespace threadmere
