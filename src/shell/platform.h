// The Platform is everything the program asks of the operating system and
// the desktop, behind one interface: the Environment the portable layers
// read (home, temporary folder, file status, clock, the running
// executable), open a URL or an application, reveal a file, test a path,
// run a program, a one-shot timer, the contact store, the window platform
// and the end of the application. main makes the one Platform of the process (make_platform)
// and hands it down through constructors; it lives until the process ends.
// Nothing else in the program reaches these facilities, so tests pass a
// fake (tests/support/fake_platform.h) and a macOS build brings its own.
//
// Threads: desktop() is for the main thread (see desktop_platform.h); every
// other operation may be called from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/environment.h"
#include "shell/contacts/contact_store.h"
#include "shell/desktop_platform.h"

namespace threadmere {

// A program was started but reported failure.
class ChildProcessFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a started program answered within the short wait run_program allows.
enum class ProgramOutcome {
  succeeded,      // exited with status 0
  failed,         // exited otherwise, or was killed
  still_running,  // had not exited yet; it is left to run and reaped later
};

class Platform : public Environment {
 public:

  // Whether the desktop opened the URL. Throws when the desktop cannot be asked.
  virtual bool open_url(std::string_view url) = 0;
  // Whether the desktop opened the application (or document) at the path.
  // Throws when the desktop cannot be asked.
  virtual bool open_application(const std::filesystem::path& path) = 0;
  // Shows the path in the file manager; throws when that cannot be done.
  virtual void reveal(const std::filesystem::path& path) = 0;
  // Whether anything exists at the path, symbolic links followed.
  virtual bool path_exists(const std::filesystem::path& path) = 0;

  // Starts arguments[0] (looked up on PATH when it names no folder) with the
  // rest as its arguments, never through a shell, and waits a short while
  // for it to exit. Throws std::system_error when it cannot be started.
  virtual ProgramOutcome run_program(const std::vector<std::string>& arguments) = 0;

  // Runs task once, delay_seconds from now, on another thread, and returns
  // at once. A pending task does not keep the process alive: when the
  // process ends first, it never runs. A task that throws is ignored.
  virtual void schedule_once(double delay_seconds, std::function<void()> task) = 0;

  // A new handle on the user's address book, for one owner. Throws when the
  // store cannot be made.
  virtual std::unique_ptr<contacts::ContactStore> open_contact_store() = 0;

  // The window, web view, menus, save panels and event loop. Main thread only.
  virtual DesktopPlatform& desktop() = 0;

  // Ends the application: through its event loop when one runs, at once
  // otherwise. Callable from any thread.
  virtual void terminate_application() = 0;
};

// The platform of this build. end_application ends the process; it runs on
// the main thread when the application is told to terminate.
std::unique_ptr<Platform> make_platform(std::function<void()> end_application);

}  // namespace threadmere
