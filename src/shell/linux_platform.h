// The Platform of a Linux desktop. xdg-utils stand in for the macOS
// workspace: xdg-open opens URLs, applications and folders, and a URL scheme
// other than http, https or file is handed to it only when xdg-mime names a
// handler, since xdg-open would otherwise give any text to a browser. A
// started program that has not exited within a few seconds counts as
// started. The timer is a detached thread per task. The contact store
// combines the configured sources, by default the vCard file under the
// user's home (vcard_contact_store.h). The window platform is the one it is
// given, and ending the application asks it to terminate.
// Thread-safe as Platform requires; it owns the window platform.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "shell/platform.h"

namespace threadmere {

// How long a started program has to report failure. One still running after
// this has most likely done its job (a file manager kept in the foreground).
inline constexpr std::chrono::milliseconds CHILD_VERDICT_WAIT{3000};

using ContactSourceFactory = std::function<std::unique_ptr<contacts::ContactStore>()>;

struct LinuxPlatformOptions {
  // How the timer waits before it runs a task. Tests pass one that never
  // returns; the default sleeps.
  std::function<void(std::chrono::duration<double> delay)> timer_wait = {};
  // The address books open_contact_store combines, in order; default: the vCard file.
  std::vector<ContactSourceFactory> contact_sources = {};
};

class LinuxPlatform final : public Platform {
 public:
  explicit LinuxPlatform(std::unique_ptr<DesktopPlatform> desktop, LinuxPlatformOptions options = {});

  bool open_url(std::string_view url) override;
  bool open_application(const std::filesystem::path& path) override;
  // File managers here take a folder, not an item to select: this opens the
  // folder that holds the path.
  void reveal(const std::filesystem::path& path) override;
  bool path_exists(const std::filesystem::path& path) override;
  ProgramOutcome run_program(const std::vector<std::string>& arguments) override;
  // The environment is the process's own.
  std::filesystem::path home_directory() const override { return Environment::process().home_directory(); }
  std::filesystem::path temporary_directory() const override { return Environment::process().temporary_directory(); }
  std::optional<FileStatus> file_status(const std::filesystem::path& path) const override {
    return Environment::process().file_status(path);
  }
  std::chrono::system_clock::time_point now() const override { return Environment::process().now(); }
  std::filesystem::path running_executable() const override { return Environment::process().running_executable(); }
  void schedule_once(double delay_seconds, std::function<void()> task) override;
  std::unique_ptr<contacts::ContactStore> open_contact_store() override;
  DesktopPlatform& desktop() override { return *desktop_; }
  void terminate_application() override { desktop_->terminate(); }

 private:
  std::unique_ptr<DesktopPlatform> desktop_;
  LinuxPlatformOptions options_;
};

}  // namespace threadmere
