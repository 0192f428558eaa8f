/*
 * Covers how the permission actions find their app bundle, open the disk access settings, reveal
 * the bundle and relaunch the app. A Recorder ties its reply fields to a fake platform, so a test
 * sets the fields, runs an action and compares the calls, the log and any exception. BundleTree
 * lays out real files, because finding a bundle resolves links and looks at what is on disk. The
 * fake timer keeps its tasks until a test runs them by hand, which separates scheduling a relaunch
 * from carrying it out. Logged failures name the operation and the exception type but not the
 * message, which may hold a user's path.
 */
#include "shell/permissions/macos_permission_actions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "support/fake_platform.h"
#include "support/messages_fixture.h"

namespace threadmere {
namespace {

using testing::TemporaryDirectory;
namespace fs = std::filesystem;

// Named in the order of SETTINGS_APPLICATIONS, which is also the order in which the action tries
// them.
const std::string SETTINGS(SETTINGS_APPLICATIONS[0]);
const std::string PREFERENCES(SETTINGS_APPLICATIONS[1]);

// A failure with a recognisable type name and a text that must never be logged.
class DesktopRefused : public std::runtime_error {
 public:
  DesktopRefused() : std::runtime_error("refused /Users/someone/secret") {}
};

enum class Reply { yes, no, raises };

// Turns a scripted reply into what a platform call can do: return true, return false or throw.
bool answer(Reply reply) {
  if (reply == Reply::raises) throw DesktopRefused();
  return reply == Reply::yes;
}

// The platform as the service sees it: every call recorded with short labels
// for the fixed places, answers as the test says; the timer keeps its tasks.
struct Recorder {
  // The callbacks read the reply fields when they are called, so a test may set the fields after
  // construction. They hold this object's address, so a Recorder must not be copied or moved once
  // built: the callbacks would go on reading the old one.
  Recorder() {
    platform.url_reply = [this](std::string_view) { return answer(url_reply); };
    platform.exists_reply = [this](const fs::path& path) { return answer(reply_for(exists_replies, path)); };
    platform.application_reply = [this](const fs::path& path) { return answer(reply_for(open_replies, path)); };
    platform.reveal_reply = [this](const fs::path&) {
      if (reveal_raises) throw DesktopRefused();
    };
    platform.program_reply = [this](const std::vector<std::string>&) {
      // A program that cannot start is an exception, while one that ran reports through
      // launch_outcome. The relaunch test expects a different logged type for each.
      if (launch_cannot_start) throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory));
      return launch_outcome;
    };
    platform.terminate_reply = [this] {
      if (terminator_raises) throw DesktopRefused();
    };
  }

  // The logger refers back to this Recorder, which therefore has to outlive the actions and any
  // task they have scheduled. Leaving bundle_path empty makes the actions look for the bundle
  // themselves.
  PermissionActionOptions options(fs::path executable, std::optional<fs::path> bundle_path = std::nullopt) {
    return {
        .bundle_path = std::move(bundle_path),
        .executable = std::move(executable),
        .logger =
            [this](std::string_view line) {
              // Stored before the throw, so the log can be compared even when the logger fails.
              log.emplace_back(line);
              if (logger_raises) throw std::runtime_error("log file gone");
            },
    };
  }

  // The calls made so far, the deep link and the two settings applications by name.
  std::vector<std::string> calls() const {
    std::vector<std::string> labelled;
    // Works on a copy of each call, so the platform's own record keeps the full text.
    for (std::string call : platform.calls) {
      for (const auto& [text, label] : {std::pair<std::string, std::string>{std::string(FULL_DISK_ACCESS_URL), "deep-link"},
                                        {SETTINGS, "settings"},
                                        {PREFERENCES, "preferences"}}) {
        // The text must end the call and follow a space, so only a whole argument is replaced. The
        // call name and its space are kept: open_url followed by the link becomes "open_url
        // deep-link".
        if (call.ends_with(" " + text)) call = call.substr(0, call.size() - text.size()) + label;
      }
      labelled.push_back(call);
    }
    return labelled;
  }

  // A path without an entry answers no, so a test lists only the places that matter to it.
  static Reply reply_for(const std::map<std::string, Reply>& replies, const fs::path& path) {
    const auto found = replies.find(path.string());
    return found == replies.end() ? Reply::no : found->second;
  }

  testing::FakePlatform platform;
  Reply url_reply = Reply::no;
  std::map<std::string, Reply> exists_replies;
  std::map<std::string, Reply> open_replies;
  bool reveal_raises = false;
  bool launch_cannot_start = false;
  ProgramOutcome launch_outcome = ProgramOutcome::succeeded;
  bool terminator_raises = false;
  bool logger_raises = false;
  std::vector<std::string> log;
};

std::string failure_line(const char* operation, const char* type) {
  return std::string("Permission action failed operation=") + operation + " type=" + type;
}

// The message of the ActionUnavailableError the block throws, or "" when it throws none.
template <typename Block>
std::string unavailable_message(Block&& block) {
  // An exception of another type is not caught here and fails the calling test.
  try {
    block();
  } catch (const ActionUnavailableError& error) {
    return error.what();
  }
  return "";
}

// Creates the parent folders as well and returns the path, which lets BundleTree use it in its
// initialisers. The file gets no execute bit, so finding a bundle must not depend on one.
fs::path make_file(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  return path;
}

// A bundle Applications/X.app with its executable, and a tool outside any bundle.
class BundleTree {
 public:
  // The initialisers rely on the order of the fields: directory_ makes the folder, root_ resolves
  // it, bundle_ builds on root_ and the two files build on those. Moving a field would use a path
  // before it is set.
  BundleTree()
      : root_(fs::canonical(directory_.path())),
        bundle_(root_ / "Applications" / "X.app"),
        executable_(make_file(bundle_ / "Contents" / "MacOS" / "X")),
        loose_tool_(make_file(root_ / "bin" / "tool")) {}
  const fs::path& root() const { return root_; }
  const fs::path& bundle() const { return bundle_; }
  const fs::path& executable() const { return executable_; }
  const fs::path& loose_tool() const { return loose_tool_; }

 private:
  TemporaryDirectory directory_;
  fs::path root_;  // resolved: the system's temporary directory may sit behind a link
  fs::path bundle_;
  fs::path executable_;
  fs::path loose_tool_;
};

TEST(FindAppBundleTest, FindsTheNearestBundleHoldingTheExecutableUnderContentsMacOS) {
  const BundleTree tree;
  const fs::path& root = tree.root();
  // In nested bundles the nearest proper one wins, so b belongs to B.app. The file c lies under
  // Resources in C.app, which does not count for C.app, but it is still below Contents/MacOS of
  // A.app, so A.app is the answer.
  make_file(root / "A.app/Contents/MacOS/B.app/Contents/MacOS/b");
  make_file(root / "A.app/Contents/MacOS/C.app/Contents/Resources/c");
  // This X.app lies directly in the root and is not tree.bundle(), which is in Applications. A
  // helper deeper below Contents/MacOS still belongs to it; files elsewhere under Contents do not.
  make_file(root / "X.app/Contents/MacOS/tools/helper");
  make_file(root / "X.app/Contents/Resources/tool");
  make_file(root / "X.app/Contents/X");
  // Near misses: the suffix and the two folder names are matched with their exact case, and a
  // folder called just .app has no name before the suffix.
  make_file(root / "Y.APP/Contents/MacOS/Y");
  make_file(root / "Z.app/contents/macos/Z");
  make_file(root / ".app/Contents/MacOS/hidden");
  make_file(root / "plain/Contents/MacOS/p");
  // A folder in the right place is no executable, so it gives no bundle, just like a name that
  // does not exist.
  fs::create_directories(root / "X.app/Contents/MacOS/folder");
  fs::create_directories(root / "links");
  // Links are resolved before names are looked at. The first two lead into the real bundle and
  // yield its real path, while Fake.app only looks like a bundle and resolves to plain.
  fs::create_symlink(tree.executable(), root / "links/x");
  fs::create_symlink(tree.bundle(), root / "links/Alias.app");
  fs::create_symlink(root / "plain", root / "links/Fake.app");

  const struct {
    fs::path executable;
    // Always the resolved absolute path, so the relative spelling and the one with dots give the
    // same bundle as the plain path. An empty executable path gives no bundle; it is not taken for
    // the current directory.
    std::optional<fs::path> want;
  } cases[] = {
      {tree.executable(), tree.bundle()},
      {root / "links/x", tree.bundle()},
      {root / "links/Alias.app/Contents/MacOS/X", tree.bundle()},
      {tree.bundle() / "Contents/MacOS/../MacOS/./X", tree.bundle()},
      {fs::relative(tree.executable()), tree.bundle()},
      {root / "A.app/Contents/MacOS/B.app/Contents/MacOS/b", root / "A.app/Contents/MacOS/B.app"},
      {root / "A.app/Contents/MacOS/C.app/Contents/Resources/c", root / "A.app"},
      {root / "X.app/Contents/MacOS/tools/helper", root / "X.app"},
      {root / "X.app/Contents/Resources/tool", std::nullopt},
      {root / "X.app/Contents/X", std::nullopt},
      {root / "Y.APP/Contents/MacOS/Y", std::nullopt},
      {root / "Z.app/contents/macos/Z", std::nullopt},
      {root / ".app/Contents/MacOS/hidden", std::nullopt},
      {root / "links/Fake.app/Contents/MacOS/p", std::nullopt},  // the link's name is not the folder's
      {root / "X.app/Contents/MacOS/folder", std::nullopt},
      {root / "X.app/Contents/MacOS/missing", std::nullopt},
      {tree.loose_tool(), std::nullopt},
      {fs::path(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_app_bundle(c.executable), c.want) << c.executable;
  }
}

TEST(MacOSPermissionActionsTest, KeepsAGivenBundleOnlyWhenItIsTheExecutablesOwn) {
  const BundleTree tree;
  make_file(tree.root() / "Other.app/Contents/MacOS/Other");
  fs::create_symlink(tree.bundle(), tree.root() / "Alias.app");

  // A given bundle is resolved and must then equal the one that holds the executable. Contents/..
  // and Alias.app pass because they resolve to it. A mismatch leaves no bundle at all: naming
  // Other.app does not fall back to the one that would have been discovered.
  const struct {
    const char* name;
    fs::path executable;
    std::optional<fs::path> given;
    std::optional<fs::path> want;
  } cases[] = {
      {"discovered", tree.executable(), std::nullopt, tree.bundle()},
      {"no bundle to discover", tree.loose_tool(), std::nullopt, std::nullopt},
      {"the same bundle", tree.executable(), tree.bundle(), tree.bundle()},
      {"the same bundle, unresolved", tree.executable(), tree.bundle() / "Contents/..", tree.bundle()},
      {"the same bundle through a link", tree.executable(), tree.root() / "Alias.app", tree.bundle()},
      {"another bundle", tree.executable(), tree.root() / "Other.app", std::nullopt},
      {"a folder inside the bundle", tree.executable(), tree.bundle() / "Contents", std::nullopt},
      {"the executable itself", tree.executable(), tree.executable(), std::nullopt},
      {"nothing there", tree.executable(), tree.root() / "Gone.app", std::nullopt},
      {"executable outside any bundle", tree.loose_tool(), tree.bundle(), std::nullopt},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    const MacOSPermissionActions actions(recorder.platform, recorder.options(c.executable, c.given));
    EXPECT_EQ(actions.bundle_path(), c.want) << c.name;
  }
}

TEST(MacOSPermissionActionsTest, OpenFullDiskAccessTriesTheLinkThenEachSettingsApplication) {
  const BundleTree tree;
  const std::string OPEN_URL = failure_line("open-url", "DesktopRefused");
  // Also logged when the check for existence raises. In the last case that check raises for
  // settings, so settings is never opened, yet its failure gives one such line and the failed
  // opening of preferences gives the second.
  const std::string OPEN_APPLICATION = failure_line("open-application", "DesktopRefused");
  const struct {
    const char* name;
    Reply url;
    // In the order the action asks for them. The first success ends the search: in the first case
    // every reply is yes, yet only open_url is called.
    Reply settings_exists, settings_opens, preferences_exists, preferences_opens;
    bool succeeds;
    std::vector<std::string> calls;
    // Only exceptions leave a line; a refusal or a missing application is passed over silently.
    std::vector<std::string> log;
  } cases[] = {
      {"link opens", Reply::yes, Reply::yes, Reply::yes, Reply::yes, Reply::yes, true, {"open_url deep-link"}, {}},
      {"link refused, settings opens",
       Reply::no, Reply::yes, Reply::yes, Reply::yes, Reply::yes, true,
       {"open_url deep-link", "path_exists settings", "open_application settings"}, {}},
      {"link raises, settings opens",
       Reply::raises, Reply::yes, Reply::yes, Reply::no, Reply::no, true,
       {"open_url deep-link", "path_exists settings", "open_application settings"}, {OPEN_URL}},
      {"settings missing, preferences opens",
       Reply::no, Reply::no, Reply::yes, Reply::yes, Reply::yes, true,
       {"open_url deep-link", "path_exists settings", "path_exists preferences", "open_application preferences"}, {}},
      {"settings refuses, preferences opens",
       Reply::no, Reply::yes, Reply::no, Reply::yes, Reply::yes, true,
       {"open_url deep-link", "path_exists settings", "open_application settings", "path_exists preferences",
        "open_application preferences"},
       {}},
      {"settings raises, preferences opens",
       Reply::no, Reply::yes, Reply::raises, Reply::yes, Reply::yes, true,
       {"open_url deep-link", "path_exists settings", "open_application settings", "path_exists preferences",
        "open_application preferences"},
       {OPEN_APPLICATION}},
      {"nothing exists",
       Reply::no, Reply::no, Reply::yes, Reply::no, Reply::yes, false,
       {"open_url deep-link", "path_exists settings", "path_exists preferences"}, {}},
      {"everything refuses",
       Reply::no, Reply::yes, Reply::no, Reply::yes, Reply::no, false,
       {"open_url deep-link", "path_exists settings", "open_application settings", "path_exists preferences",
        "open_application preferences"},
       {}},
      {"everything raises",
       Reply::raises, Reply::raises, Reply::yes, Reply::yes, Reply::raises, false,
       {"open_url deep-link", "path_exists settings", "path_exists preferences", "open_application preferences"},
       {OPEN_URL, OPEN_APPLICATION, OPEN_APPLICATION}},
  };
  // The whole table runs again with a logger that throws, which must change neither the calls nor
  // the result nor the lines handed to it.
  for (const bool logger_raises : {false, true}) {
    for (const auto& c : cases) {
      Recorder recorder;
      recorder.logger_raises = logger_raises;
      recorder.url_reply = c.url;
      recorder.exists_replies = {{SETTINGS, c.settings_exists}, {PREFERENCES, c.preferences_exists}};
      recorder.open_replies = {{SETTINGS, c.settings_opens}, {PREFERENCES, c.preferences_opens}};
      MacOSPermissionActions actions(recorder.platform, recorder.options(tree.executable()));

      const std::string message = unavailable_message([&] { actions.open_full_disk_access(); });
      // The caller gets the same fixed text however the steps failed; which step raised can be
      // seen only in the log.
      EXPECT_EQ(message, c.succeeds ? "" : "The Settings action is unavailable.") << c.name;
      EXPECT_EQ(recorder.calls(), c.calls) << c.name;
      EXPECT_EQ(recorder.log, c.log) << c.name << (logger_raises ? ", logger raises" : "");
    }
  }
}

TEST(MacOSPermissionActionsTest, WithoutABundleRevealAndRelaunchAreUnavailableAndTouchNothing) {
  const BundleTree tree;
  Recorder recorder;
  // Lets the settings action at the end succeed through its link, without needing either
  // application.
  recorder.url_reply = Reply::yes;
  MacOSPermissionActions actions(recorder.platform, recorder.options(tree.loose_tool()));

  EXPECT_EQ(unavailable_message([&] { actions.reveal_app(); }), "The app bundle is unavailable.");
  EXPECT_EQ(unavailable_message([&] { actions.relaunch_app(); }), "The app bundle is unavailable.");
  // The bundle is checked before the platform is asked for anything, so not even a timer has been
  // scheduled.
  EXPECT_TRUE(recorder.calls().empty());
  // The settings action does not need the bundle.
  EXPECT_NO_THROW(actions.open_full_disk_access());
  EXPECT_TRUE(recorder.log.empty());
}

TEST(MacOSPermissionActionsTest, TheExecutableIsThePlatformsUnlessGiven) {
  const BundleTree tree;
  Recorder recorder;
  // The platform's own executable lies in a bundle, so the second expectation shows that an
  // executable given in the options replaces it: the loose tool yields none.
  recorder.platform.executable = tree.executable();
  EXPECT_EQ(MacOSPermissionActions(recorder.platform).bundle_path(), tree.bundle());
  EXPECT_EQ(MacOSPermissionActions(recorder.platform, {.executable = tree.loose_tool()}).bundle_path(), std::nullopt);
}

TEST(MacOSPermissionActionsTest, RevealShowsTheBundleAndLetsItsFailureThroughUnlogged) {
  const BundleTree tree;
  // Reveal has no second way to try, so its exception reaches the caller with its own type, unlike
  // in the settings action, where a failure is logged and the next step follows.
  for (const bool raises : {false, true}) {
    Recorder recorder;
    recorder.reveal_raises = raises;
    MacOSPermissionActions actions(recorder.platform, recorder.options(tree.executable()));
    if (raises) {
      EXPECT_THROW(actions.reveal_app(), DesktopRefused);
    } else {
      EXPECT_NO_THROW(actions.reveal_app());
    }
    EXPECT_EQ(recorder.calls(), std::vector<std::string>{"reveal " + tree.bundle().string()});
    EXPECT_TRUE(recorder.log.empty());
  }
}

TEST(MacOSPermissionActionsTest, RelaunchSchedulesLaunchThenTerminate) {
  const BundleTree tree;
  // With -n, open starts a new instance even though one is already running; without it the running
  // one would just come to the front, and would then be terminated.
  const std::string launch = "run_program /usr/bin/open -n " + tree.bundle().string();
  // Terminate may follow only a launch that succeeded or is still running. After any other result
  // this instance has to stay, or the user would be left with no running application.
  const struct {
    const char* name;
    // Makes the launch throw before the outcome is read, so the outcome given beside it has no
    // effect in those cases.
    bool cannot_start;
    // A failed outcome brings no exception whose type could be logged, so the line names the fixed
    // type ChildProcessFailed.
    ProgramOutcome outcome;
    bool terminator_raises, logger_raises;
    std::vector<std::string> calls;  // after the scheduling
    std::vector<std::string> log;
  } cases[] = {
      {"both succeed", false, ProgramOutcome::succeeded, false, false, {launch, "terminate_application"}, {}},
      // A new instance that keeps its starter busy has most likely started.
      {"launch still running", false, ProgramOutcome::still_running, false, false, {launch, "terminate_application"},
       {}},
      {"launch cannot start: this instance stays", true, ProgramOutcome::succeeded, false, false, {launch},
       {failure_line("launch", "system_error")}},
      {"launch reports failure: this instance stays", false, ProgramOutcome::failed, false, false, {launch},
       {failure_line("launch", "ChildProcessFailed")}},
      {"terminate fails", false, ProgramOutcome::succeeded, true, false, {launch, "terminate_application"},
       {failure_line("terminate", "DesktopRefused")}},
      {"launch and logger fail", true, ProgramOutcome::succeeded, false, true, {launch},
       {failure_line("launch", "system_error")}},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    recorder.launch_cannot_start = c.cannot_start;
    recorder.launch_outcome = c.outcome;
    recorder.terminator_raises = c.terminator_raises;
    recorder.logger_raises = c.logger_raises;
    {
      // The inner scope destroys the service before its task runs. The task therefore has to hold
      // what it needs itself and must not refer back to the service.
      MacOSPermissionActions actions(recorder.platform, recorder.options(tree.executable()));
      actions.relaunch_app();
    }
    // Nothing happens before the timer fires, and the task outlives the service.
    auto& scheduled = recorder.platform.scheduled;
    ASSERT_EQ(scheduled.size(), 1u) << c.name;
    EXPECT_EQ(scheduled[0].delay_seconds, 0.3);
    EXPECT_EQ(recorder.calls(), std::vector<std::string>{"schedule_once"}) << c.name;
    // Nothing may escape the task, even when the launch and the logger both fail: an exception
    // that leaves a thread's function ends the process.
    EXPECT_NO_THROW(scheduled[0].task()) << c.name;
    // The record was not cleared after scheduling, so its first entry comes before the calls of
    // the task.
    std::vector<std::string> want = {"schedule_once"};
    want.insert(want.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(recorder.calls(), want) << c.name;
    EXPECT_EQ(recorder.log, c.log) << c.name;
  }
}

TEST(MacOSPermissionActionsTest, EachRelaunchRequestSchedulesItsOwnTask) {
  const BundleTree tree;
  Recorder recorder;
  MacOSPermissionActions actions(recorder.platform, recorder.options(tree.executable()));
  actions.relaunch_app();
  actions.relaunch_app();
  ASSERT_EQ(recorder.platform.scheduled.size(), 2u);
  // Drops the two schedule_once entries; the tasks are kept in a separate list and remain.
  recorder.platform.calls.clear();
  // Requests are not merged. The fake's terminate ends nothing, so the second task also runs
  // through and both pairs of calls appear in order.
  for (auto& [delay, task] : recorder.platform.scheduled) task();
  const std::string launch = "run_program /usr/bin/open -n " + tree.bundle().string();
  EXPECT_EQ(recorder.calls(),
            (std::vector<std::string>{launch, "terminate_application", launch, "terminate_application"}));
}

TEST(MacOSPermissionActionsTest, LogFailureNamesTheTypeNeverTheText) {
  const struct {
    // An exception pointer lets one table hold errors of unrelated types, including a thrown int
    // and no error at all.
    std::exception_ptr error;
    // The type appears without its namespace, so the file system error becomes filesystem_error
    // and its path stays out of the line. A thrown 42 is logged as int, and a null pointer as
    // unknown.
    const char* want;
  } cases[] = {
      {std::make_exception_ptr(DesktopRefused()), "Permission action failed operation=launch type=DesktopRefused"},
      {std::make_exception_ptr(fs::filesystem_error("/Users/someone/x", std::error_code())),
       "Permission action failed operation=launch type=filesystem_error"},
      {std::make_exception_ptr(42), "Permission action failed operation=launch type=int"},
      {nullptr, "Permission action failed operation=launch type=unknown"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    log_permission_failure([&](std::string_view line) { lines.emplace_back(line); }, "launch", c.error);
    EXPECT_EQ(lines, std::vector<std::string>{c.want});
  }
  // The logger throws an int here, so catching only std::exception around it would not be enough.
  EXPECT_NO_THROW(log_permission_failure([](std::string_view) { throw 1; }, "terminate", nullptr));
}

}  // namespace
}  // namespace threadmere
