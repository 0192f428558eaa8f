/*
 * Checks how a password is read from a file, from standard input and from a terminal, and which
 * text each refusal carries. A helper folds an answer or an error into one string, so a table row
 * can state either. For the terminal tests a pseudo-terminal pair lets the test play the user on
 * the master side while ask_password blocks on the other, in a second thread or, where a signal
 * may end the program, in a forked child. Keys are typed only after the prompt has arrived,
 * because by then echo must be off.
 */
#include "service/password_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "service/unique_fd.h"
#include "support/messages_fixture.h"

namespace threadmere {
namespace {

using testing::TemporaryDirectory;

std::string text_of(const SecretBytes& bytes) { return std::string(bytes.view()); }

// The error a call gives, or what it answered.
template <typename Call>
std::string outcome_of(Call call) {
  try {
    // The prefix keeps a password apart from an error text, so neither can pass for the other in a
    // comparison.
    return "answered " + text_of(call());
  } catch (const PasswordInputError& error) {
    return error.what();
  }
}

TEST(PasswordInputTest, ReadsTheFirstLineOfAFile) {
  TemporaryDirectory folder;
  const std::filesystem::path file = folder.path() / "password";
  // Exactly at the limit: with a line end it is accepted, with one more byte refused. The expected
  // messages spell out 1024, so they must change together with the constant.
  const std::string longest(MAX_PASSWORD_BYTES, 'p');
  const struct {
    const char* what;
    std::string contents;
    std::string outcome;
  } cases[] = {
      {"a line", "correct horse\n", "answered correct horse"},
      {"a line ended as on Windows", "correct horse\r\n", "answered correct horse"},
      {"no line end", "correct horse", "answered correct horse"},
      {"more lines", " spaced  \nsecond line\n", "answered  spaced  "},
      {"UTF-8", "p\xC3\xA4ssw\xC3\xB6rd\n", "answered p\xC3\xA4ssw\xC3\xB6rd"},
      {"the longest", longest + "\n", "answered " + longest},
      {"nothing", "", "threadmere: " + file.string() + " holds no password on its first line"},
      {"an empty first line", "\nsecond\n", "threadmere: " + file.string() + " holds no password on its first line"},
      {"a byte too long", longest + "p\n",
       "threadmere: the password in " + file.string() + " is longer than 1024 bytes"},
      {"a long file without a line end", std::string(5000, 'p'),
       "threadmere: the password in " + file.string() + " is longer than 1024 bytes"},
  };
  for (const auto& c : cases) {
    // The temporary stream closes at the end of this statement, so the contents are on disk before
    // the read. Binary mode keeps "\r\n" as written, and truncation drops the previous row's text.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.contents;
    EXPECT_EQ(outcome_of([&] { return read_password_file(file); }), c.outcome) << c.what;
  }
  EXPECT_EQ(outcome_of([&] { return read_password_file(folder.path() / "missing"); }),
            "threadmere: cannot read the password file " + (folder.path() / "missing").string() +
                " (No such file or directory)");
}

TEST(PasswordInputTest, ReadsStandardInputForADash) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // The write end stays open during the read, so the pipe never reports its end: the call has to
  // return at the line end, and waiting for end of file would hang.
  const UniqueFd read_end(ends[0]), write_end(ends[1]);
  ASSERT_EQ(::write(write_end.get(), "from a pipe\nand more", 20), 20);
  const UniqueFd saved(::dup(STDIN_FILENO));
  ::dup2(read_end.get(), STDIN_FILENO);
  // Kept in a variable so that the real standard input is back in place before anything is
  // asserted.
  const std::string outcome = outcome_of([] { return read_password_file("-"); });
  ::dup2(saved.get(), STDIN_FILENO);
  EXPECT_EQ(outcome, "answered from a pipe");
}

TEST(PasswordInputTest, PromptShowsTheDeviceNameWithoutControlCharacters) {
  EXPECT_EQ(password_prompt("Demo iPhone"), "Password for the backup of Demo iPhone: ");
  // The three bytes of the curly apostrophe pass unchanged, while escape, newline and delete each
  // become "?". The "[2J" that followed the escape stays as harmless plain text.
  EXPECT_EQ(password_prompt("Ann\xE2\x80\x99s \x1B[2JPhone\n\x7F"), "Password for the backup of Ann\xE2\x80\x99s ?[2JPhone??: ");
}

// A pseudo-terminal pair: the test types on the master side what the code
// under test reads on the other.
struct PseudoTerminal {
  PseudoTerminal() {
    int master_fd = -1, terminal_fd = -1;
    EXPECT_EQ(::openpty(&master_fd, &terminal_fd, nullptr, nullptr, nullptr), 0);
    master.reset(master_fd);
    terminal.reset(terminal_fd);
  }

  // What the terminal shows, read until it ends with text (or ten seconds pass).
  std::string read_until(std::string_view text) {
    std::string shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!shown.ends_with(text) && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{master.get(), POLLIN, 0};
      // Waiting in slices of 100 ms lets the loop look at the deadline even when nothing arrives.
      // On a timeout the caller gets what came so far and must check the ending itself.
      if (::poll(&ready, 1, 100) != 1) continue;
      char buffer[256];
      const ssize_t count = ::read(master.get(), buffer, sizeof buffer);
      if (count <= 0) break;
      shown.append(buffer, static_cast<std::size_t>(count));
    }
    return shown;
  }

  // Whatever the terminal shows within a moment.
  std::string read_rest() {
    std::string shown;
    pollfd ready{master.get(), POLLIN, 0};
    // Each wait starts anew, so reading stops after 200 ms of silence, not 200 ms after the call.
    while (::poll(&ready, 1, 200) == 1) {
      char buffer[256];
      const ssize_t count = ::read(master.get(), buffer, sizeof buffer);
      if (count <= 0) break;
      shown.append(buffer, static_cast<std::size_t>(count));
    }
    return shown;
  }

  // Bytes written to the master pass through the terminal's line handling like keystrokes, which
  // is why "\x04" means end of input and "\x03" raises an interrupt.
  void type(std::string_view keys) const {
    EXPECT_EQ(::write(master.get(), keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  bool echoes() const {
    termios settings{};
    EXPECT_EQ(::tcgetattr(terminal.get(), &settings), 0);
    return (settings.c_lflag & ECHO) != 0;
  }

  UniqueFd master, terminal;
};

constexpr std::string_view PROMPT = "Password for the backup of Demo iPhone: ";

TEST(PasswordInputTest, AsksOnTheTerminalWithEchoOff) {
  const struct {
    const char* what;
    std::string keys;
    std::string outcome;
  } cases[] = {
      {"a password", "hunter2 and more\n", "answered hunter2 and more"},
      {"only Enter", "\n", "threadmere: no password was typed"},
      {"the end of input", "\x04", "threadmere: the terminal closed before a password was given"},
      {"too long", std::string(MAX_PASSWORD_BYTES + 1, 'p') + "\n",
       "threadmere: the password typed is longer than 1024 bytes"},
  };
  for (const auto& c : cases) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.echoes());
    std::string outcome;
    // The question blocks, so it runs beside the test. Only the thread writes outcome, and the
    // test reads it after the join, so no lock is needed.
    std::thread asking([&] { outcome = outcome_of([&] { return ask_password(pty.terminal.get(), "Demo iPhone"); }); });
    // These checks must not be fatal ones: returning with the thread still joinable would end the
    // whole test program.
    EXPECT_TRUE(pty.read_until(PROMPT).ends_with(PROMPT)) << c.what;
    EXPECT_FALSE(pty.echoes()) << c.what << ": echo is off while it waits";
    pty.type(c.keys);
    asking.join();
    EXPECT_EQ(outcome, c.outcome) << c.what;
    EXPECT_TRUE(pty.echoes()) << c.what << ": echo is back";
    const std::string shown = pty.read_rest();
    EXPECT_EQ(shown.find("hunter2"), std::string::npos) << c.what << ": the password was shown";
    EXPECT_EQ(shown.find("pppp"), std::string::npos) << c.what << ": the password was shown";
  }
}

TEST(PasswordInputTest, RefusesToAskWithoutATerminal) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const UniqueFd read_end(ends[0]), write_end(ends[1]);
  // A pipe is no terminal, and the refusal must come before any read, which would block on this
  // empty pipe.
  EXPECT_EQ(outcome_of([&] { return ask_password(read_end.get(), "Demo iPhone"); }),
            "threadmere: the password cannot be asked for: there is no terminal; give it with --password-file FILE");
}

// The program's own interrupt handler, as main installs one: a flag.
volatile std::sig_atomic_t interrupted = 0;
extern "C" void note_interrupt(int) { interrupted = 1; }

// Ctrl+C while the question waits, in a child process whose controlling
// terminal the pair is; answers how the child ended.
int interrupt_child(PseudoTerminal& pty, bool with_program_handler) {
  const pid_t child = ::fork();
  // A process must lead a session before it can take a controlling terminal, so setsid comes
  // first. After that the typed Ctrl+C goes to the child and not to the test. The child leaves
  // through _exit, so it never runs the remaining tests.
  if (child == 0) {
    ::setsid();
    ::ioctl(pty.terminal.get(), TIOCSCTTY, 0);
    if (with_program_handler) {
      struct sigaction action {};
      action.sa_handler = note_interrupt;
      ::sigaction(SIGINT, &action, nullptr);
    }
    try {
      ask_password(pty.terminal.get(), "Demo iPhone");
      ::_exit(10);  // answered: wrong
    } catch (const PasswordInputError& error) {
      // Looked at as soon as the error arrives: echo and the program's handler must be back by
      // then. Exit code 11 means that one of the conditions failed, 10 that an answer was
      // returned.
      const bool restored = pty.echoes();
      struct sigaction now {};
      ::sigaction(SIGINT, nullptr, &now);
      const bool handler_back = now.sa_handler == note_interrupt;
      ::_exit(interrupted == 1 && restored && handler_back &&
                      std::string(error.what()) == "threadmere: interrupted while the password was asked for"
                  ? 0
                  : 11);
    }
  }
  EXPECT_TRUE(pty.read_until(PROMPT).ends_with(PROMPT));
  // No Enter follows, so the interrupt meets a line still being typed.
  pty.type("half a pass");
  pty.type("\x03");
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return status;
}

TEST(PasswordInputTest, AnInterruptRestoresTheTerminalFirst) {
  {
    PseudoTerminal pty;
    const int status = interrupt_child(pty, false);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "the default action still ends the program";
    EXPECT_TRUE(pty.echoes());
  }
  {
    PseudoTerminal pty;
    const int status = interrupt_child(pty, true);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the program's handler ran and echo was back, status " << status;
    EXPECT_TRUE(pty.echoes());
  }
}

}  // namespace
}  // namespace threadmere
