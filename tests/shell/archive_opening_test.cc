/*
 * Opens an encrypted demo backup through the calls used at start-up and from the window, with a
 * fake platform that hands out scripted passwords and logs each window call. The tests compare
 * that log with the expected sequence of questions and unlocking attempts, and check how a refusal
 * is reported: open_named_archive throws ArchiveRefused, while restart_on_archive returns an
 * ArchiveNotOpened.
 */
#include "shell/archive_opening.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "support/demo_archive.h"
#include "support/fake_platform.h"
#include "support/messages_fixture.h"

namespace threadmere {
namespace {

using testing::FakePlatform;
using testing::TemporaryDirectory;

// An encrypted demo backup whose password is "right", with cheap rounds.
struct EncryptedDemo {
  // Both members are initialized before this body runs, place first because backup is built from
  // its path.
  EncryptedDemo() {
    // The temporary stream closes at the end of the statement, so the password is on disk before
    // the tool reads it. The dialog tests answer right without the line break, so that is not part
    // of the password.
    std::ofstream(place.path() / "password") << "right\n";
    testing::run_demo_tool({"--messages", "300", "--seed", "4", "--ios-backup", backup.string(), "--ios-password-file",
                            (place.path() / "password").string(), "--ios-rounds", "1,1"});
  }
  TemporaryDirectory place;
  const std::filesystem::path backup = place.path() / "00008110-0011";
};

TEST(ArchiveOpeningTest, TheDialogAsksAgainAfterAWrongPassword) {
  const EncryptedDemo demo;
  FakePlatform platform;
  platform.window.password_answers = {"wrong", "right"};
  const std::shared_ptr<const OpenedArchive> opened =
      open_named_archive(demo.backup, std::nullopt, platform, {.terminal = false, .display = true}, stderr);
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(opened->in_memory());
  // Each password costs one question and one unlocking attempt, and the second question is marked
  // as a repeat.
  const std::vector<std::string> want = {"ask_password", "run_with_progress Unlocking the backup\u2026",
                                         "ask_password again", "run_with_progress Unlocking the backup\u2026"};
  EXPECT_EQ(platform.window.calls, want);
  ASSERT_EQ(platform.window.questions.size(), 2u);
  EXPECT_EQ(platform.window.questions[0].device_name, "Demo iPhone");

  // Cancelled: refused, as no password was given.
  FakePlatform cancelled;
  // An empty answer stands for cancelling. The refusal must say that no password was given, even
  // though a wrong one was tried first.
  cancelled.window.password_answers = {"wrong", std::nullopt};
  try {
    open_named_archive(demo.backup, std::nullopt, cancelled, {.terminal = false, .display = true}, stderr);
    ADD_FAILURE() << "opened without a password";
  } catch (const ArchiveRefused& refusal) {
    EXPECT_EQ(std::string(refusal.what()),
              "threadmere: no password was given for the encrypted backup " + demo.backup.string());
  }
}

TEST(ArchiveOpeningTest, WithNowhereToAskTheBackupIsRefusedNamingThePasswordFile) {
  const EncryptedDemo demo;
  FakePlatform platform;
  try {
    // The empty braces offer neither a terminal nor a display, so no question can be put to
    // anyone.
    open_named_archive(demo.backup, std::nullopt, platform, {}, stderr);
    ADD_FAILURE() << "opened";
  } catch (const ArchiveRefused& refusal) {
    EXPECT_NE(std::string(refusal.what()).find("give it with --password-file FILE"), std::string::npos)
        << refusal.what();
  }
  EXPECT_TRUE(platform.window.calls.empty());
  // A password file is used as it is, without a question.
  const std::shared_ptr<const OpenedArchive> opened =
      open_named_archive(demo.backup, demo.place.path() / "password", platform, {}, stderr);
  EXPECT_TRUE(opened->in_memory());
  EXPECT_TRUE(platform.window.calls.empty());
}

// File > Open Archive… on an encrypted backup: the dialog asks until the
// password opens it or the person cancels; cancelling changes nothing and
// says nothing, and a damaged backup is refused before any question.
TEST(ArchiveOpeningTest, OpeningFromTheWindowAsksInTheDialog) {
  const EncryptedDemo demo;
  FakePlatform platform;
  // With no program at this path the restart has to fail, so the call returns to the test. That
  // also makes the message about not restarting, checked below, the sign that the password was
  // accepted and the restart was reached.
  platform.executable = "/nonexistent/threadmere";  // never restarted in a test
  platform.window.password_answers = {"wrong", std::nullopt};
  const ArchiveNotOpened cancelled = restart_on_archive(platform, demo.backup, {0, 0, 800, 600}, false);
  // An empty message means there is nothing to show the person, which is how a cancelled dialog is
  // told apart from a failure.
  EXPECT_TRUE(cancelled.message.empty()) << cancelled.message << " " << cancelled.details;
  const std::vector<std::string> want = {"ask_password", "run_with_progress Unlocking the backup\u2026",
                                         "ask_password again"};
  EXPECT_EQ(platform.window.calls, want);

  FakePlatform right;
  right.executable = "/nonexistent/threadmere";
  right.window.password_answers = {"right"};
  const ArchiveNotOpened cannot_restart = restart_on_archive(right, demo.backup, {0, 0, 800, 600}, false);
  EXPECT_EQ(cannot_restart.message, "Threadmere cannot restart.") << "the password opened it, so it went on";

  // This damages the shared demo backup on disk, so it has to come after the cases that unlock it.
  std::filesystem::remove(demo.backup / "Manifest.plist");
  FakePlatform damaged;
  const ArchiveNotOpened refused = restart_on_archive(damaged, demo.backup, {0, 0, 800, 600}, false);
  EXPECT_EQ(refused.message, "This archive cannot be opened.");
  EXPECT_TRUE(damaged.window.questions.empty());
}

}  // namespace
}  // namespace threadmere
