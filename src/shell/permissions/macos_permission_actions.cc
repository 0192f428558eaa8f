/*
 * Finds the .app bundle that holds an executable and carries out permission actions for it:
 * opening the settings, revealing the bundle and restarting the program. The bundle is worked out
 * once, at construction, and stays empty when none qualifies, in which case revealing and
 * relaunching throw. A relaunch runs later, on the platform's timer, and starts the new instance
 * before asking this one to end.
 */
#include "shell/permissions/macos_permission_actions.h"

#include <string>
#include <system_error>
#include <utility>

namespace threadmere {
namespace {

// The extension is the text from the last dot, a dot that starts the name not counting.
bool has_app_extension(const std::filesystem::path& directory) {
  const std::string name = directory.filename().string();
  // For "Threadmere.app" the dot is at 10 and the rest is ".app", so it matches; a bare ".app" has
  // its dot at 0 and does not, nor does "Threadmere.app.old".
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.compare(dot, std::string::npos, ".app") == 0;
}

// Holds the executable under Contents/MacOS, not merely anywhere inside.
bool holds_under_contents_macos(const std::filesystem::path& relative) {
  auto component = relative.begin();
  if (component == relative.end() || *component != "Contents") return false;
  if (++component == relative.end() || *component != "MacOS") return false;
  // Something must follow the two folders: "Contents/MacOS/tool" passes, "Contents/MacOS" alone
  // does not.
  return ++component != relative.end();
}

std::string failure_type_name(const std::exception_ptr& error) {
  // Rethrowing a null exception_ptr is undefined behaviour, so null is answered first.
  if (!error) return "unknown";
  try {
    std::rethrow_exception(error);
  } catch (...) {
    return current_exception_type_name();
  }
}

void launch_new_instance(Platform& platform, const std::filesystem::path& bundle_path) {
  const ProgramOutcome outcome = platform.run_program(
      {std::string(LAUNCH_PROGRAM), std::string(LAUNCH_NEW_INSTANCE_OPTION), bundle_path.string()});
  // Still running after the wait: most likely it has done its job.
  if (outcome == ProgramOutcome::failed) throw ChildProcessFailed("the new instance did not start");
}

void relaunch(Platform& platform, const std::filesystem::path& bundle_path, const Logger& logger) {
  try {
    launch_new_instance(platform, bundle_path);
  } catch (...) {
    // Nothing new started, so this instance stays.
    log_permission_failure(logger, "launch", std::current_exception());
    return;
  }
  // Reached once the launch has not failed. If ending this instance throws, the failure is logged
  // and both instances may go on running.
  try {
    platform.terminate_application();
  } catch (...) {
    log_permission_failure(logger, "terminate", std::current_exception());
  }
}

// bundle_path, resolved, when it is exactly find_app_bundle(executable); else nullopt.
std::optional<std::filesystem::path> validated_bundle(const std::filesystem::path& bundle_path,
                                                      const std::filesystem::path& executable) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(bundle_path, error);
  // An executable outside a bundle gives nullopt here, which differs from every path, so the given
  // bundle is rejected too.
  if (error || resolved != find_app_bundle(executable)) return std::nullopt;
  return resolved;
}

}  // namespace

void log_permission_failure(const Logger& logger, std::string_view operation, const std::exception_ptr& error) noexcept {
  try {
    logger("Permission action failed operation=" + std::string(operation) + " type=" + failure_type_name(error));
  } catch (...) {
    // The action's outcome must not depend on whether its log line was written.
  }
}

// Walks up from the resolved executable and returns the nearest folder that qualifies. For
// /Applications/A.app/Contents/MacOS/a it passes MacOS and Contents, then accepts A.app, from
// which the relative path is Contents/MacOS/a. Symbolic links are resolved first, so the real
// location decides.
std::optional<std::filesystem::path> find_app_bundle(const std::filesystem::path& executable) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(executable, error);
  if (error || !std::filesystem::is_regular_file(resolved, error)) return std::nullopt;
  for (std::filesystem::path ancestor = resolved.parent_path();; ancestor = ancestor.parent_path()) {
    if (has_app_extension(ancestor) && std::filesystem::is_directory(ancestor, error) &&
        holds_under_contents_macos(resolved.lexically_relative(ancestor))) {
      return ancestor;
    }
    // The root is its own parent; without this check the walk would never end.
    if (ancestor == ancestor.parent_path()) return std::nullopt;
  }
}

MacOSPermissionActions::MacOSPermissionActions(Platform& platform, PermissionActionOptions options)
    : platform_(platform), logger_(std::move(options.logger)) {
  const std::filesystem::path executable = options.executable ? *options.executable : platform_.running_executable();
  bundle_path_ =
      options.bundle_path ? validated_bundle(*options.bundle_path, executable) : find_app_bundle(executable);
  if (!logger_) logger_ = [](std::string_view) {};
}

// Tries the settings URL, then each settings application in order, and stops at the first success.
// A false result moves on silently, an exception is logged and moves on, and the error is thrown
// when nothing opened.
void MacOSPermissionActions::open_full_disk_access() {
  try {
    if (platform_.open_url(FULL_DISK_ACCESS_URL)) return;
  } catch (...) {
    log_permission_failure(logger_, "open-url", std::current_exception());
  }
  for (const std::string_view application : SETTINGS_APPLICATIONS) {
    try {
      if (!platform_.path_exists(application)) continue;
      if (platform_.open_application(application)) return;
    } catch (...) {
      log_permission_failure(logger_, "open-application", std::current_exception());
    }
  }
  throw ActionUnavailableError("The Settings action is unavailable.");
}

void MacOSPermissionActions::reveal_app() {
  if (!bundle_path_) throw ActionUnavailableError("The app bundle is unavailable.");
  platform_.reveal(*bundle_path_);
}

void MacOSPermissionActions::relaunch_app() {
  if (!bundle_path_) throw ActionUnavailableError("The app bundle is unavailable.");
  // The task captures copies of the bundle path and logger and not this object, which may be gone
  // when the timer fires; the platform is held by reference and must still exist then.
  platform_.schedule_once(RELAUNCH_DELAY_SECONDS, [&platform = platform_, bundle = *bundle_path_, logger = logger_] {
    relaunch(platform, bundle, logger);
  });
}


}  // namespace threadmere
