// Stand-ins for the desktop: a web view that records the scripts it runs, a
// save panel that answers as told, downloads identified by a number, and a
// platform that records every call in order. For tests of the shell's logic.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "shell/desktop_platform.h"
#include "shell/export_download_delegate.h"

namespace threadmere::testing {

// Loads and runs nothing: URLs and scripts pile up in call order for the test to inspect. The
// delegate is borrowed and stays null until one is set.
struct FakeWebView final : WebView {
  void set_allows_back_forward_navigation_gestures(bool allowed) override { gestures = allowed; }
  void set_navigation_delegate(ExportDownloadDelegate& given) override { delegate = &given; }
  void load_url(const std::string& url) override { loaded.push_back(url); }
  void evaluate_script(const std::string& script) override { scripts.push_back(script); }

  bool gestures = false;
  ExportDownloadDelegate* delegate = nullptr;
  std::vector<std::string> loaded;
  std::vector<std::string> scripts;
};

// The test picks the key that hash() returns, so it decides whether two downloads look alike or
// different.
struct FakeDownload final : Download {
  explicit FakeDownload(std::uintptr_t key) : key(key) {}
  std::uintptr_t hash() const override { return key; }
  void set_delegate(ExportDownloadDelegate& given) override { delegate = &given; }

  std::uintptr_t key;
  ExportDownloadDelegate* delegate = nullptr;
};

// What the panels were asked, and what they answer: each run takes the next
// answer; nothing means the user dismissed the panel.
struct SavePanelScript {
  // With answers {a path, nullopt}, the first run_modal returns true, the second false, and so
  // does each later one, since the queue is then empty.
  std::deque<std::optional<std::filesystem::path>> answers;
  struct Shown {
    bool can_create_directories = false;
    std::vector<std::string> file_types;
    std::string proposed_name;
  };
  // One entry per run_modal, holding the settings as they stood at that moment.
  std::vector<Shown> shown;
};

// The setters only fill this panel's own record, and run_modal copies it to the script, so a
// setting made after the run doesn't show up there. The script is held by reference and must
// outlive the panel.
struct FakeSavePanel final : SavePanel {
  explicit FakeSavePanel(SavePanelScript& script) : script(script) {}
  void set_can_create_directories(bool allowed) override { shown.can_create_directories = allowed; }
  void set_allowed_file_types(const std::vector<std::string>& types) override { shown.file_types = types; }
  void set_name_field_string_value(const std::string& name) override { shown.proposed_name = name; }
  bool run_modal() override {
    script.shown.push_back(shown);
    // Calling front() or pop_front() on an empty deque is undefined, hence the two checks.
    answer = script.answers.empty() ? std::nullopt : script.answers.front();
    if (!script.answers.empty()) script.answers.pop_front();
    return answer.has_value();
  }
  // Empty before run_modal and after a dismissal, so the path means something only once run_modal
  // has returned true.
  std::filesystem::path chosen_path() const override { return answer.value_or(""); }

  SavePanelScript& script;
  SavePanelScript::Shown shown;
  std::optional<std::filesystem::path> answer;
};

// Each call of the factory makes a fresh panel, but all of them share one script, so answers are
// used up across panels. The factory captures the script by reference and must not be used after
// it is gone.
inline SavePanelFactory fake_save_panels(SavePanelScript& script) {
  return [&script] { return std::make_unique<FakeSavePanel>(script); };
}

// Records the shell's calls by name; either facility can be made missing and
// any step can be made to fail.
struct FakeDesktopPlatform final : DesktopPlatform {
  void load_window_facilities() override {
    calls.push_back("load_window_facilities");
    // The call is recorded before the throw, so a test can see which step failed.
    if (!has_window) throw PlatformUnavailable("no web view");
  }
  void create_window(const WindowSpec& spec) override {
    calls.push_back("create_window");
    window = spec;
  }
  WebView& create_web_view(const WebViewSpec& spec) override {
    calls.push_back("create_web_view");
    // Thrown before the spec is stored: after a failure web_view_spec stays empty though the call
    // is listed.
    if (web_view_fails) throw std::runtime_error("web view refused");
    web_view_spec = spec;
    return webview;
  }
  void show_window(WebView& content) override {
    calls.push_back("show_window");
    // Kept as an address so a test can compare it with &webview, the view create_web_view hands
    // out.
    shown_content = &content;
  }
  SavePanelFactory save_panels() override { return fake_save_panels(panels); }
  std::optional<std::filesystem::path> choose_archive() override {
    calls.push_back("choose_archive");
    if (archive_answers.empty()) return std::nullopt;
    // Copied out before the pop, which destroys the queued element.
    auto answer = archive_answers.front();
    archive_answers.pop_front();
    return answer;
  }
  void show_alert(const std::string& message, const std::string& details) override {
    calls.push_back("show_alert");
    alerts.emplace_back(message, details);
  }
  std::optional<SecretBytes> ask_password(const PasswordQuestion& question) override {
    // A retry after a wrong password gets its own entry, so the call list alone tells first
    // questions from repeats.
    calls.push_back(question.after_wrong ? "ask_password again" : "ask_password");
    questions.push_back(question);
    if (password_answers.empty()) return std::nullopt;
    std::optional<std::string> answer = password_answers.front();
    password_answers.pop_front();
    // Tests whether an answer exists, not what it says: only nullopt cancels here.
    if (!answer) return std::nullopt;
    return SecretBytes::copy_of(*answer);
  }
  void run_with_progress(const std::string& message, const std::function<void()>& work) override {
    calls.push_back("run_with_progress " + message);
    // Runs on the caller's thread and finishes before this returns; an exception from the work
    // passes straight to the caller.
    work();
  }
  WindowGeometry window_geometry() override { return geometry; }
  void load_application_facilities() override {
    calls.push_back("load_application_facilities");
    if (!has_application) throw PlatformUnavailable("no application");
  }
  void set_main_menu(const MenuBar& given) override {
    calls.push_back("set_main_menu");
    menu_bar = given;
  }
  void set_action_handler(std::function<void(const std::string&)> handler) override {
    // Kept so a test can invoke it with an action's name, as the desktop would. It is empty until
    // the shell sets it, and calling it then throws std::bad_function_call.
    action_handler = std::move(handler);
  }
  void activate_ignoring_other_apps() override { calls.push_back("activate_ignoring_other_apps"); }
  // Returns at once with no event loop, so code after run() goes on immediately in a test.
  void run() override { calls.push_back("run"); }
  void terminate() override { calls.push_back("terminate"); }

  // Set these before handing the platform to the shell; each is read when its step is called.
  bool has_window = true;
  bool has_application = true;
  bool web_view_fails = false;
  // Order matters to tests that compare the whole list. save_panels, window_geometry and
  // set_action_handler leave no entry here.
  std::vector<std::string> calls;
  std::optional<WindowSpec> window;
  std::optional<WebViewSpec> web_view_spec;
  WebView* shown_content = nullptr;
  MenuBar menu_bar;
  FakeWebView webview;
  // Shared by every factory save_panels returns, so this platform must outlive them and their
  // panels.
  SavePanelScript panels;
  // What the archive chooser answers, in turn; nothing: dismissed.
  std::deque<std::optional<std::filesystem::path>> archive_answers;
  std::vector<std::pair<std::string, std::string>> alerts;
  // What the password dialog answers, in turn; nothing, or nullopt: cancelled.
  std::deque<std::optional<std::string>> password_answers;
  std::vector<PasswordQuestion> questions;
  WindowGeometry geometry{40, 60, 1000, 700};
  std::function<void(const std::string&)> action_handler;
};

}  // namespace threadmere::testing
