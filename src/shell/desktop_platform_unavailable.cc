// The desktop platform of builds without a native window toolkit: both loads
// fail, so the shell opens the browser and keeps the process alive.
#include "shell/desktop_platform.h"

namespace threadmere {
namespace {

// Apart from terminate, each override throws PlatformUnavailable, so a call made without a
// successful load raises the same exception type as the failed load itself, only with a different
// message.
class UnavailableDesktopPlatform final : public DesktopPlatform {
 public:
  explicit UnavailableDesktopPlatform(std::function<void()> end_application)
      : end_application_(std::move(end_application)) {}
  void load_window_facilities() override { throw PlatformUnavailable("no native web view in this build"); }
  void create_window(const WindowSpec&) override { unreachable(); }
  WebView& create_web_view(const WebViewSpec&) override { unreachable(); }
  void show_window(WebView&) override { unreachable(); }
  SavePanelFactory save_panels() override { unreachable(); }
  std::optional<std::filesystem::path> choose_archive() override { unreachable(); }
  void show_alert(const std::string&, const std::string&) override { unreachable(); }
  std::optional<SecretBytes> ask_password(const PasswordQuestion&) override { unreachable(); }
  void run_with_progress(const std::string&, const std::function<void()>&) override { unreachable(); }
  WindowGeometry window_geometry() override { unreachable(); }
  void load_application_facilities() override { throw PlatformUnavailable("no native application in this build"); }
  void set_main_menu(const MenuBar&) override { unreachable(); }
  void set_action_handler(std::function<void(const std::string&)>) override { unreachable(); }
  void activate_ignoring_other_apps() override { unreachable(); }
  void run() override { unreachable(); }
  // Ending the application needs no window, so this works although neither load can succeed. The
  // callback runs directly on the calling thread.
  void terminate() override { end_application_(); }

 private:
  // Because it is [[noreturn]], overrides that return a value, such as create_web_view with its
  // WebView&, need no return statement.
  [[noreturn]] static void unreachable() { throw PlatformUnavailable("no native window in this build"); }
  std::function<void()> end_application_;
};

}  // namespace

// The GTK platform defines this same function, so a program can link only one of the two; the
// choice is made at build time and callers stay the same.
std::unique_ptr<DesktopPlatform> make_desktop_platform(std::function<void()> end_application) {
  return std::make_unique<UnavailableDesktopPlatform>(std::move(end_application));
}

}  // namespace threadmere
