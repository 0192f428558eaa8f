// MacOSPermissionActions is the PermissionActionService of the desktop
// application. It finds the application bundle that encloses the running
// executable once, at construction, and otherwise reaches the operating
// system only through the Platform it borrows (opening, revealing, the
// relaunch timer, starting the new instance, ending this one) and reports
// failures to its logger. The platform must outlive it and every relaunch
// it schedules. Nothing changes after construction. The actions run on the
// caller's thread (the server thread); a relaunch task runs later on the
// timer's thread and holds copies of what it needs, so it may outlive the
// service. Failure lines name the operation and the failure's type only.
#pragma once

#include <array>
#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>

#include "service/app_log.h"
#include "service/permission_action_service.h"
#include "shell/platform.h"

namespace threadmere {

inline constexpr std::string_view FULL_DISK_ACCESS_URL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";
// Tried in this order when the deep link does not open; the second is its name before macOS 13.
inline constexpr std::array<std::string_view, 2> SETTINGS_APPLICATIONS = {
    "/System/Applications/System Settings.app",
    "/System/Applications/System Preferences.app",
};
// Lets the route's response leave before this instance ends.
inline constexpr double RELAUNCH_DELAY_SECONDS = 0.3;

// The system tool that starts applications; "-n" asks for a new instance even
// while this one still runs.
inline constexpr std::string_view LAUNCH_PROGRAM = "/usr/bin/open";
inline constexpr std::string_view LAUNCH_NEW_INSTANCE_OPTION = "-n";

// The application bundle (a directory "*.app", resolved) that holds the
// executable somewhere under its Contents/MacOS, the nearest one when bundles
// nest; nullopt when there is none or the executable is not a regular file.
// Reads the file system; never throws.
std::optional<std::filesystem::path> find_app_bundle(const std::filesystem::path& executable);

// What the constructor takes besides the platform; a field left empty gets its default.
struct PermissionActionOptions {
  std::optional<std::filesystem::path> bundle_path = {};  // kept only when it is the executable's own bundle
  std::optional<std::filesystem::path> executable = {};   // default: the platform's running executable
  Logger logger = {};                                     // default: drops every line
};

// Hands "Permission action failed operation=<operation> type=<type>" to the
// logger; a logger that throws is ignored.
void log_permission_failure(const Logger& logger, std::string_view operation, const std::exception_ptr& error) noexcept;

class MacOSPermissionActions final : public PermissionActionService {
 public:
  explicit MacOSPermissionActions(Platform& platform, PermissionActionOptions options = {});

  // The deep link first, then each settings application that exists.
  void open_full_disk_access() override;
  // Failures of the workspace are not logged here; they reach the route.
  void reveal_app() override;
  // Schedules launch-then-terminate RELAUNCH_DELAY_SECONDS from now. The
  // launch runs "open -n <bundle>"; it fails when that cannot start or
  // reports failure, and then this instance stays.
  void relaunch_app() override;

  const std::optional<std::filesystem::path>& bundle_path() const { return bundle_path_; }

 private:
  Platform& platform_;
  std::optional<std::filesystem::path> bundle_path_;
  Logger logger_;
};

}  // namespace threadmere
