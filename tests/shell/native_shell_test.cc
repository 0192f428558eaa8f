#include "shell/native_shell.h"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <thread>
#include <vector>

namespace threadmere {
namespace {

struct FakeWorkspace final : Workspace {
  void open_url(std::string_view url) override {
    opened.emplace_back(url);
    if (!succeeds) throw std::runtime_error("no browser");
  }
  std::vector<std::string> opened;
  bool succeeds = true;
};

TEST(NativeShellTest, FallsBackToTheBrowserThenKeepsAliveUntilInterrupted) {
  for (bool browser_opens : {true, false}) {
    FakeWorkspace workspace;
    workspace.succeeds = browser_opens;
    std::vector<std::string> lines;
    ShellServices services{workspace, [&lines](std::string_view line) { lines.emplace_back(line); }};
    install_interrupt_handlers();
    interrupt_requested().store(false);
    std::thread interrupter([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::raise(SIGINT);
    });
    run_native_shell(services, "http://127.0.0.1:5000/", "http://127.0.0.1:5000/?native=1");
    interrupter.join();

    EXPECT_EQ(workspace.opened, std::vector<std::string>{"http://127.0.0.1:5000/"});
    const std::vector<std::string> want = {
        "WebKit not available type=PlatformUnavailable",
        "Falling back to browser...",
        browser_opens ? "Opened in default browser" : "Browser open failed type=runtime_error",
        "Importing Cocoa...",
        "Native application layer unavailable - running simple keep-alive loop",
    };
    EXPECT_EQ(lines, want);
  }
  interrupt_requested().store(false);
}

}  // namespace
}  // namespace threadmere
