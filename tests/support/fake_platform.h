// A stand-in for the whole platform: it records every call in order, answers
// as the test tells it through the replies below (each may also throw), keeps
// scheduled tasks for the test to run, and holds a FakeDesktopPlatform as its
// window platform. Its environment is what the test sets: a home, a
// temporary folder, files' status (the real ones unless told otherwise), a
// clock and an executable. For tests of the shell's logic and of code that
// reads the environment; nothing here changes the process's.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "shell/platform.h"
#include "support/fake_desktop.h"

namespace threadmere::testing {

struct FakePlatform final : Platform {
  struct Scheduled {
    double delay_seconds;
    std::function<void()> task;
  };

  bool open_url(std::string_view url) override {
    calls.push_back("open_url " + std::string(url));
    return url_reply(url);
  }
  bool open_application(const std::filesystem::path& path) override {
    calls.push_back("open_application " + path.string());
    return application_reply(path);
  }
  void reveal(const std::filesystem::path& path) override {
    calls.push_back("reveal " + path.string());
    reveal_reply(path);
  }
  bool path_exists(const std::filesystem::path& path) override {
    calls.push_back("path_exists " + path.string());
    return exists_reply(path);
  }
  ProgramOutcome run_program(const std::vector<std::string>& arguments) override {
    std::string call = "run_program";
    for (const std::string& argument : arguments) call += " " + argument;
    calls.push_back(call);
    return program_reply(arguments);
  }
  std::filesystem::path home_directory() const override { return home; }
  std::filesystem::path temporary_directory() const override { return temporary; }
  std::optional<FileStatus> file_status(const std::filesystem::path& path) const override {
    return status_reply(path);
  }
  std::chrono::system_clock::time_point now() const override { return clock; }
  std::filesystem::path running_executable() const override { return executable; }
  void schedule_once(double delay_seconds, std::function<void()> task) override {
    calls.push_back("schedule_once");
    scheduled.push_back({delay_seconds, std::move(task)});
  }
  std::unique_ptr<contacts::ContactStore> open_contact_store() override {
    calls.push_back("open_contact_store");
    return contact_store_reply();
  }
  DesktopPlatform& desktop() override { return window; }
  void terminate_application() override {
    calls.push_back("terminate_application");
    terminate_reply();
  }

  std::function<bool(std::string_view)> url_reply = [](std::string_view) { return true; };
  std::function<bool(const std::filesystem::path&)> application_reply = [](const std::filesystem::path&) {
    return true;
  };
  std::function<void(const std::filesystem::path&)> reveal_reply = [](const std::filesystem::path&) {};
  std::function<bool(const std::filesystem::path&)> exists_reply = [](const std::filesystem::path&) { return false; };
  std::function<ProgramOutcome(const std::vector<std::string>&)> program_reply = [](const std::vector<std::string>&) {
    return ProgramOutcome::succeeded;
  };
  std::function<std::unique_ptr<contacts::ContactStore>()> contact_store_reply = [] {
    return std::unique_ptr<contacts::ContactStore>();
  };
  std::function<void()> terminate_reply = [] {};
  std::filesystem::path executable;
  std::filesystem::path home;
  std::filesystem::path temporary = std::filesystem::temp_directory_path();
  std::function<std::optional<FileStatus>(const std::filesystem::path&)> status_reply =
      [](const std::filesystem::path& path) { return Environment::process().file_status(path); };
  std::chrono::system_clock::time_point clock{};

  std::vector<std::string> calls;
  std::vector<Scheduled> scheduled;
  FakeDesktopPlatform window;
};

}  // namespace threadmere::testing
