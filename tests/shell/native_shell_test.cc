/*
 * Runs the native shell on a fake platform and checks the lines it logs, the calls it makes in
 * order and what it hands to the window or the browser. The expected log is put together from a
 * window or browser part and an event loop or keep-alive part, matching the two facilities that
 * can be missing independently. Since the fake's event loop returns by itself, the menu tests call
 * the action handler the fake has kept after the shell has returned. The menu bar is compared on
 * its own as a flat table.
 */
#include "shell/native_shell.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/fake_platform.h"

namespace threadmere {
namespace {

using testing::FakePlatform;

constexpr const char* PAGE_URL = "http://127.0.0.1:5000/";
constexpr const char* NATIVE_URL = "http://127.0.0.1:5000/?native=1";

// Runs the shell; when it ends up in the keep-alive loop, SIGINT ends that.
std::vector<std::string> run_shell(FakePlatform& platform) {
  std::vector<std::string> lines;
  // Has to come before the interrupter starts: without a handler, SIGINT would end the whole test
  // process.
  install_interrupt_handlers();
  // The flag outlives a single run, so it is cleared before the shell starts and again afterwards;
  // one run's interrupt must not reach the next.
  interrupt_requested().store(false);
  std::thread interrupter;
  // With an application layer the fake's run call returns by itself, so only the keep-alive loop
  // needs a signal.
  if (!platform.window.has_application) {
    interrupter = std::thread([] {
      // Gives the shell time to log its lines and reach the loop first.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::raise(SIGINT);
    });
  }
  run_native_shell(platform, [&lines](std::string_view line) { lines.emplace_back(line); }, PAGE_URL, NATIVE_URL);
  // Destroying a thread that is still joinable would terminate the process. Joining before the
  // reset below also makes sure the signal has been raised by then.
  if (interrupter.joinable()) interrupter.join();
  interrupt_requested().store(false);
  return lines;
}

const std::vector<std::string> WINDOW_LINES = {"Creating native WebKit window...",
                                               "Native window created successfully - no browser required!"};
const std::vector<std::string> APPLICATION_LINES = {"Importing Cocoa...", "Creating Cocoa application...",
                                                    "Creating menu bar...", "Starting Cocoa event loop..."};
const std::vector<std::string> KEEP_ALIVE_LINES = {
    "Importing Cocoa...", "Native application layer unavailable - running simple keep-alive loop"};

// Takes the first list by value and appends to that copy, so the shared constants stay as they
// are.
std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(NativeShellTest, EachMissingFacilityHasItsOwnFallback) {
  const std::vector<std::string> browser_lines = {"WebKit not available type=PlatformUnavailable",
                                                  "Falling back to browser...", "Opened in default browser"};
  struct Case {
    bool has_window;
    bool has_application;
    std::vector<std::string> want;
  };
  // The first half of each log depends only on the window and the second only on the application.
  // For example, no window but an application gives the three browser lines followed by the four
  // Cocoa lines.
  const Case cases[] = {
      {true, true, joined(WINDOW_LINES, APPLICATION_LINES)},
      {false, true, joined(browser_lines, APPLICATION_LINES)},
      {true, false, joined(WINDOW_LINES, KEEP_ALIVE_LINES)},
      {false, false, joined(browser_lines, KEEP_ALIVE_LINES)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "window " << c.has_window << ", application " << c.has_application);
    FakePlatform platform;
    platform.window.has_window = c.has_window;
    platform.window.has_application = c.has_application;
    EXPECT_EQ(run_shell(platform), c.want);
    // The browser gets the page without the native marker, the web view with it.
    EXPECT_EQ(platform.calls,
              c.has_window ? std::vector<std::string>{} : std::vector<std::string>{std::string("open_url ") + PAGE_URL});
    EXPECT_EQ(platform.window.webview.loaded,
              c.has_window ? std::vector<std::string>{NATIVE_URL} : std::vector<std::string>{});
  }
}

TEST(NativeShellTest, BrowserThatCannotOpenIsLoggedAndChangesNothingElse) {
  const struct {
    const char* name;
    std::function<bool(std::string_view)> reply;
    // A refusal has no exception to name, so it is logged under the fixed type OpenerFailed. An
    // exception is logged by its bare type, runtime_error, without its namespace or its text "no
    // opener".
    const char* logged_type;
  } cases[] = {
      {"the desktop refuses", [](std::string_view) { return false; }, "OpenerFailed"},
      {"the desktop cannot be asked", [](std::string_view) -> bool { throw std::runtime_error("no opener"); },
       "runtime_error"},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    platform.window.has_window = false;
    platform.url_reply = c.reply;
    const auto lines = run_shell(platform);
    EXPECT_EQ(lines, joined({"WebKit not available type=PlatformUnavailable", "Falling back to browser...",
                             std::string("Browser open failed type=") + c.logged_type},
                            APPLICATION_LINES))
        << c.name;
    // The event loop still starts, although the page could be shown nowhere.
    EXPECT_EQ(platform.window.calls.back(), "run") << c.name;
  }
}

TEST(NativeShellTest, BuildsTheWindowThenTheApplicationInOrder) {
  FakePlatform fake;
  run_shell(fake);
  const testing::FakeDesktopPlatform& platform = fake.window;
  // The application facilities are loaded only after the window is shown, and run comes last
  // because on a real desktop it would hold the thread until the application ends.
  const std::vector<std::string> want = {
      "load_window_facilities", "create_window",   "create_web_view",
      "show_window",            "load_application_facilities", "set_main_menu",
      "activate_ignoring_other_apps", "run"};
  EXPECT_EQ(platform.calls, want);
  // An assertion, not an expectation, because the next line dereferences the optional.
  ASSERT_TRUE(platform.window);
  // The place and title used when the caller passes no options.
  EXPECT_EQ(*platform.window, (WindowSpec{100, 100, 1200, 800, "Threadmere", true, true, true}));
  ASSERT_TRUE(platform.web_view_spec);
  EXPECT_TRUE(platform.web_view_spec->javascript_enabled);
  EXPECT_TRUE(platform.web_view_spec->javascript_can_open_windows_automatically);
  EXPECT_TRUE(platform.webview.gestures);
  // The bridge is installed before the first load and the web view is the window's content.
  EXPECT_NE(platform.webview.delegate, nullptr);
  // Compares addresses: the window must show the very web view that was created, not another one.
  EXPECT_EQ(platform.shown_content, &platform.webview);
  EXPECT_EQ(platform.menu_bar, application_menu_bar());
}

TEST(NativeShellTest, OtherFailuresWhileBuildingTheWindowReachTheLauncher) {
  FakePlatform platform;
  // Unlike a missing WebKit, a web view that fails to build is no reason to fall back. The
  // exception leaves the shell, the log stops after its first line and no browser is opened.
  platform.window.web_view_fails = true;
  // Kept here instead of using run_shell, whose own list would be lost when the exception passes
  // through it.
  std::vector<std::string> lines;
  EXPECT_THROW(run_native_shell(
                   platform, [&lines](std::string_view line) { lines.emplace_back(line); }, PAGE_URL, NATIVE_URL),
               std::runtime_error);
  EXPECT_EQ(lines, std::vector<std::string>{"Creating native WebKit window..."});
  EXPECT_TRUE(platform.calls.empty());
}

TEST(NativeShellTest, TheWindowTakesItsTitleAndPlaceFromTheOptions) {
  FakePlatform platform;
  std::vector<std::string> lines;
  // The negative x has to arrive unchanged; a window may lie partly or wholly to the left of the
  // main screen.
  const WindowOptions options{.title = "Threadmere — Backup", .geometry = WindowGeometry{-20, 30, 900, 600}};
  run_native_shell(platform, [&lines](std::string_view line) { lines.emplace_back(line); }, PAGE_URL, NATIVE_URL,
                   options);
  ASSERT_TRUE(platform.window.window);
  EXPECT_EQ(*platform.window.window, (WindowSpec{-20, 30, 900, 600, "Threadmere — Backup", true, true, true}));
}

// File > Open Archive…, chosen from the menu of a running shell.
TEST(NativeShellTest, OpenArchiveChecksTheChoiceAndShowsWhyItWasNotOpened) {
  const struct {
    const char* name;
    std::optional<std::filesystem::path> chosen;
    std::optional<ArchiveNotOpened> outcome;  // what open_archive answers
    // Calls made after the menu choice. The last value of ArchiveNotOpened decides how they end:
    // false leaves the shell running after the alert, true adds terminate.
    std::vector<std::string> want_calls;
  } cases[] = {
      {"dismissed", std::nullopt, std::nullopt, {"choose_archive"}},
      {"refused", "/m/empty", ArchiveNotOpened{"This archive cannot be opened.", "nothing here", false},
       {"choose_archive", "show_alert"}},
      {"restart failed", "/m/Backup", ArchiveNotOpened{"Threadmere could not restart.", "no exec", true},
       {"choose_archive", "show_alert", "terminate"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    // Queues the chooser's one answer; an empty one means the user dismissed it.
    platform.window.archive_answers.push_back(c.chosen);
    std::vector<std::pair<std::filesystem::path, WindowGeometry>> asked;
    // Captures locals by reference, which holds because the handler is called only within this
    // round. The value_or fallback just keeps the lambda valid for the dismissed case, where it
    // must not be called at all.
    const WindowOptions options{.open_archive = [&](const std::filesystem::path& archive, const WindowGeometry& at) {
      asked.emplace_back(archive, at);
      return c.outcome.value_or(ArchiveNotOpened{});
    }};
    std::vector<std::string> lines;
    run_native_shell(platform, [&lines](std::string_view line) { lines.emplace_back(line); }, PAGE_URL, NATIVE_URL,
                     options);
    ASSERT_TRUE(platform.window.action_handler);
    // Drops the calls made while starting up, so that what follows holds only the effects of the
    // menu choice.
    platform.window.calls.clear();
    platform.window.action_handler("copy:");  // not the shell's: nothing happens
    EXPECT_TRUE(platform.window.calls.empty());
    platform.window.action_handler(OPEN_ARCHIVE_ACTION);
    EXPECT_EQ(platform.window.calls, c.want_calls);
    if (!c.chosen) {
      EXPECT_TRUE(asked.empty());
      continue;
    }
    // The archive is opened with the window's place at the moment of choosing.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, *c.chosen);
    EXPECT_EQ(asked[0].second, platform.window.geometry);
    // One alert for each refusal, carrying the opener's message and details unchanged.
    ASSERT_EQ(platform.window.alerts.size(), 1u);
    EXPECT_EQ(platform.window.alerts[0].first, c.outcome->message);
    EXPECT_EQ(platform.window.alerts[0].second, c.outcome->details);
  }
}

TEST(NativeShellTest, OpenArchiveWithoutAnOpenerShowsNoChooser) {
  FakePlatform platform;
  // No options means an empty open_archive. Calling an empty std::function throws, so the shell
  // has to check for it before it even shows the chooser.
  run_native_shell(platform, [](std::string_view) {}, PAGE_URL, NATIVE_URL);
  platform.window.calls.clear();
  platform.window.action_handler(OPEN_ARCHIVE_ACTION);
  EXPECT_TRUE(platform.window.calls.empty());
}

TEST(MenuBarTest, ItemsOrderActionsAndKeys) {
  struct Row {
    std::string menu, item, action, key;
  };
  const std::vector<Row> want = {
      {"", "About Threadmere", "", ""},       {"", "", "", ""},  // separator
      {"", "Quit Threadmere", "terminate:", "q"}, {"File", "Open Archive…", "openArchive:", "o"},
      {"Edit", "Select All", "selectAll:", "a"},
      {"Edit", "Copy", "copy:", "c"},         {"Edit", "Paste", "paste:", "v"},
      {"Edit", "Cut", "cut:", "x"},           {"Window", "Minimize", "performMiniaturize:", "m"},
      {"Window", "Zoom", "performZoom:", ""},
  };
  std::vector<Row> got;
  // Each item is listed with the title of its menu, so one comparison by index covers the order of
  // the menus as well as of their items.
  for (const Menu& menu : application_menu_bar()) {
    for (const MenuItem& item : menu.items) got.push_back({menu.title, item.title, item.action, item.key_equivalent});
  }
  // Must stop the test on a mismatch, because the loop below indexes got up to the size of want.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].menu, want[i].menu);
    EXPECT_EQ(got[i].item, want[i].item);
    EXPECT_EQ(got[i].action, want[i].action);
    EXPECT_EQ(got[i].key, want[i].key);
  }
  // The table shows the separator only as empty strings, which an untitled item would match too,
  // so the flag is checked here.
  EXPECT_TRUE(application_menu_bar()[0].items[1].is_separator);
}

}  // namespace
}  // namespace threadmere
