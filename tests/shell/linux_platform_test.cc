/*
 * Exercises LinuxPlatform's timer, program launching, desktop opening and path checks with real
 * threads, child processes and files, over a window platform that only records. The programs it
 * starts are small scripts that append their name and arguments to a record file, so a test writes
 * them, calls the platform and reads the record back. Two timer tests replace the wait itself
 * through the timer_wait option, so their result does not hang on real time. The last test runs
 * the macOS permission actions on this platform to see which of them still do anything on Linux.
 */
#include "shell/linux_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "shell/permissions/macos_permission_actions.h"
#include "support/fake_desktop.h"
#include "support/messages_fixture.h"

namespace threadmere {
namespace {

using testing::TemporaryDirectory;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A program that appends its name and arguments, one per line, to a record
// file, prints output and exits with the given status. Uses shell built-ins
// only, so it runs under any PATH.
void write_program(const fs::path& path, const fs::path& record, const std::string& output, int status) {
  {
    // The inner scope closes the stream before the caller can run the script: it flushes the text,
    // and Linux refuses to execute a file that is still open for writing.
    std::ofstream script(path);
    script << "#!/bin/sh\n"
           << "printf '%s\\n' \"${0##*/}\" >> '" << record.string() << "'\n"
           << "for argument in \"$@\"; do printf '%s\\n' \"$argument\" >> '" << record.string() << "'; done\n"
           << "printf '%s' '" << output << "'\n"
           << "exit " << status << "\n";
  }
  // A newly written file has no execute bits, and without them the script could not be started.
  fs::permissions(path, fs::perms(0755));
}

// A missing file gives an empty list, because getline fails at once on a stream that did not open.
// Cases that expect no program to run rely on this.
std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// Replaces PATH for the life of the object, so only the fake desktop tools are found.
class ScopedPath : public testing::ScopedEnvironment {
 public:
  explicit ScopedPath(const fs::path& directory) : ScopedEnvironment("PATH", directory.string()) {}
};

// The Linux platform over a window platform that only records.
struct PlatformUnderTest {
  explicit PlatformUnderTest(LinuxPlatformOptions options = {})
      : platform(std::make_unique<testing::FakeDesktopPlatform>(), std::move(options)),
        desktop(static_cast<testing::FakeDesktopPlatform&>(platform.desktop())) {}
  // Must stay declared before desktop: members are initialised in declaration order, and desktop
  // is taken from platform.
  LinuxPlatform platform;
  testing::FakeDesktopPlatform& desktop;
};

TEST(PlatformTimerTest, FiresOnceOnAnotherThreadAfterTheDelay) {
  struct Firing {
    std::atomic<int> runs{0};
    std::promise<std::pair<std::thread::id, std::chrono::steady_clock::time_point>> first;
  };
  // Shared with the timer thread, which may still be unwinding when the test ends.
  auto firing = std::make_shared<Firing>();
  auto fired = firing->first.get_future();

  PlatformUnderTest under_test;
  const auto start = std::chrono::steady_clock::now();
  under_test.platform.schedule_once(0.3, [firing] {
    // Only the first run may set the promise, since a second set_value would throw on the timer
    // thread. The counter still records every run for the check at the end.
    if (firing->runs.fetch_add(1) == 0) {
      firing->first.set_value({std::this_thread::get_id(), std::chrono::steady_clock::now()});
    }
  });
  // schedule_once has to return without waiting; a call that blocked for its 0.3 s delay would
  // fail this.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);

  ASSERT_EQ(fired.wait_for(5s), std::future_status::ready);
  const auto [thread, when] = fired.get();
  EXPECT_NE(thread, std::this_thread::get_id());
  // The start was read before scheduling, so a full delay can never measure less than 300 ms. The
  // upper bound is loose to allow for a busy machine.
  EXPECT_GE(when - start, 300ms);
  EXPECT_LT(when - start, 2s);
  // Longer than one more delay, so a timer that repeats would have raised the count to 2 by now.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(firing->runs.load(), 1);
}

TEST(PlatformTimerTest, DoesNotKeepTheProcessAlive) {
  // The threadsafe style runs the test binary afresh for the child instead of only forking, which
  // matters because earlier tests may have left threads behind.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The timer waits on a clock that never reaches its moment, so the task can
  // never run: the process ends with 0 only when exit does not wait for the
  // timer, and a timer that held it open would hold it forever.
  EXPECT_EXIT(
      {
        PlatformUnderTest under_test({.timer_wait = [](std::chrono::duration<double>) {
          std::promise<void> never;
          never.get_future().wait();
        }});
        under_test.platform.schedule_once(0.3, [] { std::_Exit(7); });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(PlatformTimerTest, WaitsTheDelayOnItsClockBeforeRunningTheTask) {
  struct Timer {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<double> waits;  // seconds each wait was asked for
    bool released = false;
    int runs = 0;
  };
  // Shared with the callbacks, because a timer thread may still use the state after a failed
  // assertion has left the test.
  auto timer = std::make_shared<Timer>();
  PlatformUnderTest under_test({.timer_wait = [timer](std::chrono::duration<double> delay) {
    std::unique_lock lock(timer->mutex);
    timer->waits.push_back(delay.count());
    timer->changed.notify_all();
    // Waiting gives the mutex up, so the other timers can record their own waits while this one is
    // held back.
    timer->changed.wait(lock, [&] { return timer->released; });
  }});
  const struct {
    // A delay that is negative or not finite becomes a wait of zero, so -1.0 and infinity both run
    // at once instead of failing or never firing.
    double delay;
    double want_wait;
  } cases[] = {{0.3, 0.3}, {-1.0, 0.0}, {std::numeric_limits<double>::infinity(), 0.0}};
  for (const auto& c : cases) {
    under_test.platform.schedule_once(c.delay, [timer] {
      const std::lock_guard lock(timer->mutex);
      ++timer->runs;
      timer->changed.notify_all();
    });
  }
  std::unique_lock lock(timer->mutex);
  ASSERT_TRUE(timer->changed.wait_for(lock, 10s, [&] { return timer->waits.size() == std::size(cases); }));
  EXPECT_EQ(timer->runs, 0);  // nothing runs before its clock says so
  std::vector<double> waits = timer->waits;
  // The timers reach their waits in no fixed order, so the values are sorted before they are
  // compared.
  std::sort(waits.begin(), waits.end());
  EXPECT_EQ(waits, (std::vector<double>{0.0, 0.0, 0.3}));
  // Set under the mutex the test still holds; the wait_for below gives it up, and only then can
  // the timers return and run their tasks.
  timer->released = true;
  timer->changed.notify_all();
  ASSERT_TRUE(timer->changed.wait_for(lock, 10s, [&] { return timer->runs == 3; }));
}

TEST(LinuxPlatformTest, TerminatingAsksTheWindowPlatform) {
  PlatformUnderTest under_test;
  under_test.platform.terminate_application();
  EXPECT_EQ(under_test.desktop.calls, std::vector<std::string>{"terminate"});
}

TEST(LinuxPlatformTest, RunsProgramsWithoutAShell) {
  TemporaryDirectory directory;
  // A shell would split this name at the spaces and expand $HOME. Finding it unchanged as one
  // recorded argument shows it went straight to the program.
  const fs::path bundle = directory.path() / "My App's \"best\" $HOME.app";
  const fs::path program = directory.path() / "open";
  const fs::path record = directory.path() / "record.txt";
  PlatformUnderTest under_test;
  for (const auto& [status, want] : {std::pair{0, ProgramOutcome::succeeded}, std::pair{4, ProgramOutcome::failed}}) {
    // The scripts append, so a record left from the previous round would add its lines to this
    // one.
    fs::remove(record);
    write_program(program, record, "", status);
    EXPECT_EQ(under_test.platform.run_program({program.string(), "-n", bundle.string()}), want) << status;
    EXPECT_EQ(read_lines(record), (std::vector<std::string>{"open", "-n", bundle.string()})) << status;
  }
  // A program that cannot be started throws, unlike one that ran and exited with 4, which is an
  // ordinary failed outcome.
  EXPECT_THROW(under_test.platform.run_program({(directory.path() / "missing").string()}), std::system_error);
}

TEST(LinuxPlatformTest, OpensThroughXdgOpenAndAsksForHandlersOfOtherSchemes) {
  TemporaryDirectory tools;
  const fs::path record = tools.path() / "record.txt";
  const std::string link(FULL_DISK_ACCESS_URL);
  const fs::path bundle = "/Applications/Some App.app";
  // refused is an answer of false, raises is an exception.
  enum class Want { opened, refused, raises };
  const struct {
    const char* name;
    // reveal returns nothing, so its cases answer true themselves and a failure can only show as
    // an exception.
    std::function<bool(Platform&)> action;
    // Asked only for links that are not web URLs. A lone newline counts as no handler and stops
    // before xdg-open, while settings.desktop lets the link go on to it. Text without a scheme is
    // refused before either tool runs.
    const char* handler;  // what xdg-mime prints
    int opener_status;
    Want want;
    std::vector<std::string> record;
  } cases[] = {
      {"web URL", [](Platform& w) { return w.open_url("https://example.test/a b"); }, "", 0, Want::opened,
       {"xdg-open", "https://example.test/a b"}},
      {"web URL refused", [](Platform& w) { return w.open_url("HTTPS://example.test/"); }, "", 3,
       Want::refused, {"xdg-open", "HTTPS://example.test/"}},
      {"link without a handler", [&](Platform& w) { return w.open_url(link); }, "\n", 0, Want::refused,
       {"xdg-mime", "query", "default", "x-scheme-handler/x-apple.systempreferences"}},
      {"link with a handler", [&](Platform& w) { return w.open_url(link); }, "settings.desktop\n", 0,
       Want::opened, {"xdg-mime", "query", "default", "x-scheme-handler/x-apple.systempreferences", "xdg-open", link}},
      {"text without a scheme", [](Platform& w) { return w.open_url("/etc/passwd"); }, "x", 0,
       Want::refused, {}},
      {"application", [&](Platform& w) { return w.open_application(bundle); }, "", 0, Want::opened,
       {"xdg-open", bundle.string()}},
      {"application refused", [&](Platform& w) { return w.open_application(bundle); }, "", 1,
       Want::refused, {"xdg-open", bundle.string()}},
      {"reveal opens the holding folder", [&](Platform& w) { w.reveal(bundle); return true; }, "", 0,
       Want::opened, {"xdg-open", "/Applications"}},
      {"reveal refused", [&](Platform& w) { w.reveal(bundle); return true; }, "", 2, Want::raises,
       {"xdg-open", "/Applications"}},
  };
  const ScopedPath path(tools.path());
  PlatformUnderTest under_test;
  Platform& platform = under_test.platform;
  for (const auto& c : cases) {
    fs::remove(record);
    // The exit status and the printed text are written into the scripts, so both are made anew for
    // each case.
    write_program(tools.path() / "xdg-open", record, "", c.opener_status);
    write_program(tools.path() / "xdg-mime", record, c.handler, 0);
    // Stays empty when the action throws, which keeps an exception apart from an answer of false.
    std::optional<bool> answer;
    try {
      answer = c.action(platform);
    } catch (const std::exception&) {
    }
    EXPECT_EQ(answer, c.want == Want::raises ? std::nullopt : std::optional<bool>(c.want == Want::opened)) << c.name;
    EXPECT_EQ(read_lines(record), c.record) << c.name;
  }

  // Without xdg-utils the desktop cannot be asked at all.
  fs::remove(tools.path() / "xdg-open");
  fs::remove(tools.path() / "xdg-mime");
  // The web URL misses xdg-open and the link already misses xdg-mime; both must raise, because
  // false would mean the desktop was asked and refused.
  EXPECT_THROW(platform.open_url("https://example.test/"), std::system_error);
  EXPECT_THROW(platform.open_url(link), std::system_error);
  EXPECT_THROW(platform.open_application(bundle), std::system_error);
  EXPECT_THROW(platform.reveal(bundle), std::system_error);
}

TEST(LinuxPlatformTest, PathExistsFollowsLinks) {
  TemporaryDirectory directory;
  const fs::path& root = directory.path();
  std::ofstream(root / "file") << "x";
  fs::create_directory(root / "folder");
  fs::create_symlink(root / "folder", root / "link");
  fs::create_symlink(root / "gone", root / "dangling");
  // A dangling link counts as missing because the link is followed. A path below a regular file is
  // an error for the file system, and it has to come out as false, not as an exception.
  const struct {
    fs::path path;
    bool want;
  } cases[] = {
      {root / "file", true},     {root / "folder", true},         {root / "link", true},
      {root / "dangling", false}, {root / "missing", false},      {root / "file" / "below", false},
  };
  PlatformUnderTest under_test;
  for (const auto& c : cases) EXPECT_EQ(under_test.platform.path_exists(c.path), c.want) << c.path;
}

TEST(LinuxPlatformTest, OutsideABundleOnlyTheSettingsActionIsTriedAndNothingOpensHere) {
  std::vector<std::string> lines;
  PlatformUnderTest under_test;
  const auto actions = std::make_unique<MacOSPermissionActions>(
      under_test.platform,
      PermissionActionOptions{.logger = [&lines](std::string_view line) { lines.emplace_back(line); }});
  EXPECT_EQ(under_test.platform.running_executable(), fs::canonical("/proc/self/exe"));
  EXPECT_EQ(actions->bundle_path(), std::nullopt);
  EXPECT_THROW(actions->reveal_app(), ActionUnavailableError);
  EXPECT_THROW(actions->relaunch_app(), ActionUnavailableError);
  // No Linux desktop handles the settings link, and the settings applications are macOS paths.
  EXPECT_THROW(actions->open_full_disk_access(), ActionUnavailableError);
  // The number of lines depends on the machine: a missing xdg-mime raises and is logged, while one
  // that knows no handler merely refuses. So only the form of each line is checked.
  for (const std::string& line : lines) EXPECT_TRUE(line.starts_with("Permission action failed operation=")) << line;
}

}  // namespace
}  // namespace threadmere
