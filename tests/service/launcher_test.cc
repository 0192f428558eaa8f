/*
 * Tests the launcher at two levels. The first two tests call its functions in this process: the
 * port search, the wait for a server, and a server run whose port is already taken. The last one
 * starts the built program as a child with its own HOME and PATH, reads the address from the first
 * line it prints, asks that address for pages, interrupts it and then compares its log line by
 * line. The log and the opened URL are read from files in temporary folders, so a test has to wait
 * until they are written.
 */
#include "service/launcher.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "service/unique_fd.h"
#include "shell/child_process.h"
#include "support/messages_fixture.h"

namespace threadmere {
namespace {

using testing::MessagesFixture;
using testing::TemporaryDirectory;

// Drops everything up to the first "] " of each line, so that "[stamp] Server is ready!" becomes
// "Server is ready!" and can be compared without its time. A line without that mark is kept whole.
std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::ifstream input(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(input, line);) {
    const size_t stamp_end = line.find("] ");
    lines.push_back(stamp_end == std::string::npos ? line : line.substr(stamp_end + 2));
  }
  return lines;
}

TEST(LauncherTest, FindsAFreePortAndWaitsForIt) {
  const int port = find_available_port();
  EXPECT_GT(port, 0);
  EXPECT_FALSE(wait_for_server("127.0.0.1", port, 0.3));
  httplib::Server server;
  // This must be a fatal check made before the thread starts: leaving the test with an unjoined
  // std::thread would terminate the whole test program.
  ASSERT_TRUE(server.bind_to_port("127.0.0.1", port));
  std::thread serving([&] { server.listen_after_bind(); });
  EXPECT_TRUE(wait_for_server("127.0.0.1", port, 5.0));
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // stop() needs it
  server.stop();
  serving.join();
}

TEST(LauncherTest, ServerThatCannotBindLogsItsErrorType) {
  testing::ScopedHome home;  // the log lands there
  const int port = find_available_port();
  const UniqueFd occupant(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(occupant.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The occupant keeps the port for the rest of the test, so run_server meets a failed bind and
  // returns instead of serving on and blocking the test.
  ASSERT_EQ(::listen(occupant.get(), 1), 0);
  const Archive archive(home.path() / "chat.db");
  run_server(port, archive);  // returns: the port is taken
  const auto lines = read_lines(home.path() / "corvalune_app.log");
  // Fatal, because back() on an empty vector is undefined.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Server error type=runtime_error");
}

// Starts the real program with HOME at a folder holding a Messages database,
// a stand-in xdg-open that records what it was asked to open, and stdout piped.
class RunningProgram {
 public:
  RunningProgram(const std::filesystem::path& home, const std::filesystem::path& bin)
      : pipe_(make_pipe()),
        program_(ChildProcess::start({THREADMERE_PROGRAM},
                                     {.output = &pipe_.write_end,
                                      .environment = std::vector<std::string>{
                                          "HOME=" + home.string(), "PATH=" + bin.string() + ":/usr/bin:/bin",
                                          "TZ=UTC"}})) {
    pipe_.write_end.reset();  // so that reading ends when the program does
  }
  ~RunningProgram() {
    // Also runs when a failed ASSERT leaves the test early. The kill comes before the wait, since
    // the program would otherwise keep running and the wait would not end.
    program_.send_signal(SIGKILL);
    program_.wait();
  }

  // Reads one byte at a time, so nothing after the newline is taken from the pipe. It blocks until
  // a newline, the end of the output or an error, and returns what it has by then, which may be
  // empty.
  std::string read_line() {
    std::string line;
    char c = 0;
    while (::read(pipe_.read_end.get(), &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  int interrupt_and_wait() {
    program_.send_signal(SIGINT);
    return program_.wait();
  }

 private:
  // Declared before program_ because members are built in this order and the child is started with
  // this pipe's write end.
  Pipe pipe_;
  ChildProcess program_;
};

TEST(LauncherTest, StartsServesFallsBackToTheBrowserAndExitsOnInterrupt) {
  TemporaryDirectory home;
  TemporaryDirectory bin;
  const auto messages = home.path() / "Library" / "Messages";
  std::filesystem::create_directories(messages);
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat("Book club");
  fixture.add_chat_message(chat, {.text = "hello", .date = 700000000000000000});
  fixture.finish();
  std::filesystem::copy_file(fixture.path(), messages / "chat.db");
  const auto opened = bin.path() / "opened.txt";
  {
    std::ofstream script(bin.path() / "xdg-open");
    // printf '%s' adds no newline, so the file holds exactly the argument and can be compared with
    // the page URL.
    script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened.string() << "'\n";
  }
  std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms(0755));

  RunningProgram program(home.path(), bin.path());
  const std::string banner = program.read_line();
  const std::string prefix = "Threadmere is running at http://127.0.0.1:";
  ASSERT_TRUE(banner.starts_with(prefix)) << banner;
  const std::string page_url = banner.substr(std::string("Threadmere is running at ").size());
  // stoi stops at the first character that is not a digit, so a path after the port does no harm.
  const int port = std::stoi(banner.substr(prefix.size()));

  httplib::Client client("127.0.0.1", port);
  auto result = client.Get("/api/conversations");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_NE(result->body.find("\"display_name\": \"Book club\""), std::string::npos);
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);

  // The browser opens the page URL, not the native one.
  for (int attempt = 0; attempt < 100 && !std::filesystem::exists(opened); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The shell creates the file before printf fills it, so its existence is not enough; this pause
  // leaves time for the write.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::ifstream opened_file(opened);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(opened_file), {}), page_url);

  // The log is read only after the program has ended, so that its closing line is there.
  EXPECT_EQ(program.interrupt_and_wait(), 0);

  std::vector<std::string> main_lines;
  for (const std::string& line : read_lines(home.path() / "corvalune_app.log")) {
    // The server thread's own lines interleave; keep the launcher's and the shell's.
    if (line.starts_with("Loading HTTP") || line.starts_with("HTTP layer") || line.starts_with("Creating app") ||
        line.starts_with("Starting server on")) {
      continue;
    }
    // The version depends on the machine, so only the presence and place of the line are compared.
    main_lines.push_back(line.starts_with("Runtime version: ") ? "Runtime version: ..." : line);
  }
  const std::vector<std::string> want = {
      "=== macOS App Starting ===",
      "Runtime version: ...",
      "Running from app bundle: no",
      "Base dir: " + std::filesystem::path(THREADMERE_PROGRAM).parent_path().string(),
      "Template dir: " + (std::filesystem::path(THREADMERE_PROGRAM).parent_path() / "templates").string(),
      "Importing core_imessage module...",
      "core_imessage module imported successfully",
      "Starting server thread...",
      "Waiting for server to be ready...",
      "Server is ready!",
      "Opening native app window at " + page_url,
      "WebKit not available type=PlatformUnavailable",
      "Falling back to browser...",
      "Opened in default browser",
      "Importing Cocoa...",
      "Native application layer unavailable - running simple keep-alive loop",
      "App exiting normally",
  };
  EXPECT_EQ(main_lines, want);
}

}  // namespace
}  // namespace threadmere
