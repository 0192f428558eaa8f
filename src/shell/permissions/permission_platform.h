// The operating-system side of the permission actions: a workspace that opens
// URLs and applications and reveals files, a one-shot background timer, the
// start of a new instance of the application and the end of this one.
// MacOSPermissionActions takes these as its default collaborators and tests
// pass fakes instead. On Linux they stand in with xdg-utils and plain
// threads; a macOS build replaces the implementation, not this interface.
// Every function may be called from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace threadmere {

class PermissionWorkspace {
 public:
  virtual ~PermissionWorkspace() = default;
  // Whether the system opened the URL. Throws when the desktop cannot be asked.
  virtual bool open_url(std::string_view url) = 0;
  // Whether anything exists at the path, symbolic links followed.
  virtual bool path_exists(const std::filesystem::path& path) = 0;
  // Whether the system opened the application at the path.
  virtual bool open_application(const std::filesystem::path& path) = 0;
  // Shows the path in the file manager; throws when that cannot be done.
  virtual void reveal(const std::filesystem::path& path) = 0;
};

// On Linux: xdg-open, started without a shell. A URL scheme other than http,
// https or file opens only when the desktop names a handler for it, since
// xdg-open would otherwise hand any text to a browser. Revealing opens the
// folder that holds the path.
std::unique_ptr<PermissionWorkspace> make_platform_permission_workspace();

// The running program's executable file (symbolic links resolved), or an
// empty path when it cannot be read.
std::filesystem::path running_executable();

// Runs task once, delay_seconds from now, on a detached background thread,
// and returns at once. The timer does not keep the process alive: when the
// process ends first, the task never runs.
void schedule_once(double delay_seconds, std::function<void()> task);

// The system tool that starts applications; "-n" asks for a new instance even
// while this one still runs.
inline constexpr std::string_view LAUNCH_PROGRAM = "/usr/bin/open";
inline constexpr std::string_view LAUNCH_NEW_INSTANCE_OPTION = "-n";

// Starts "program -n bundle_path" without a shell. Throws when the program
// cannot be started or, within a short wait, exits with a failure; one still
// running after that wait counts as started.
void launch_new_instance(const std::filesystem::path& bundle_path,
                         const std::filesystem::path& program = std::filesystem::path(LAUNCH_PROGRAM));

// No way to end the application has been installed.
class TerminatorUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The shell installs how its event loop is asked to end the application; an
// empty hook removes it. The hook is called on the caller's thread.
void install_application_terminator(std::function<void()> hook);
// Calls the installed hook; throws TerminatorUnavailable when there is none.
void terminate_application();

}  // namespace threadmere
