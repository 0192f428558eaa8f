#include "service/password_input.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

#include "service/unique_fd.h"

namespace threadmere {
namespace {

constexpr int WATCHED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

PasswordInputError input_error(const std::string& line) { return PasswordInputError("threadmere: " + line); }

std::string error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Reads from fd up to the end of the first line, straight into a buffer of
// its own. Answers the line without its line end, or throws.
SecretBytes first_line(int fd, const std::string& source) {
  // Room for the longest password, its "\r\n", and one byte to notice more.
  SecretBytes buffer(MAX_PASSWORD_BYTES + 3);
  std::size_t filled = 0;
  const unsigned char* line_end = nullptr;
  while (filled < buffer.size()) {
    const ssize_t count = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw input_error("cannot read the password from " + source + " (" + error_text(errno) + ")");
    if (count == 0) break;
    line_end = static_cast<const unsigned char*>(std::memchr(buffer.data() + filled, '\n', static_cast<std::size_t>(count)));
    filled += static_cast<std::size_t>(count);
    if (line_end != nullptr) break;
  }
  std::size_t length = line_end != nullptr ? static_cast<std::size_t>(line_end - buffer.data()) : filled;
  if (length > 0 && buffer.data()[length - 1] == '\r') --length;
  if (length > MAX_PASSWORD_BYTES || (line_end == nullptr && filled == buffer.size())) {
    throw input_error("the password in " + source + " is longer than " + std::to_string(MAX_PASSWORD_BYTES) +
                      " bytes");
  }
  if (length == 0) throw input_error(source + " holds no password on its first line");
  buffer.resize(length);
  return buffer;
}

// What the signal handler needs: the terminal to restore, and which signal came.
volatile std::sig_atomic_t caught_signal = 0;
int restoring_terminal = -1;
struct termios restoring_settings {};

extern "C" void restore_terminal_on_signal(int signal_number) {
  if (restoring_terminal >= 0) ::tcsetattr(restoring_terminal, TCSANOW, &restoring_settings);
  caught_signal = signal_number;
}

// Echo off and the handlers in place for its life; all put back when it goes.
class QuietTerminal {
 public:
  QuietTerminal(int terminal, const struct termios& settings) : terminal_(terminal), settings_(settings) {
    caught_signal = 0;
    restoring_settings = settings;
    restoring_terminal = terminal;
    struct sigaction action {};
    action.sa_handler = restore_terminal_on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the read must stop
    for (std::size_t index = 0; index < previous_.size(); ++index) {
      ::sigaction(WATCHED_SIGNALS[index], &action, &previous_[index]);
    }
    struct termios quiet = settings;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    quiet.c_lflag |= ICANON;
    // TCSAFLUSH drops what was typed before the question.
    ::tcsetattr(terminal_, TCSAFLUSH, &quiet);
  }
  ~QuietTerminal() {
    // Held back while the handlers change, so a signal that comes now is
    // neither lost in ours nor missed by the one that was there before.
    sigset_t watched, before;
    sigemptyset(&watched);
    for (const int signal_number : WATCHED_SIGNALS) sigaddset(&watched, signal_number);
    ::pthread_sigmask(SIG_BLOCK, &watched, &before);
    ::tcsetattr(terminal_, TCSAFLUSH, &settings_);
    restoring_terminal = -1;
    for (std::size_t index = 0; index < previous_.size(); ++index) {
      ::sigaction(WATCHED_SIGNALS[index], &previous_[index], nullptr);
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;

 private:
  int terminal_;
  struct termios settings_;
  std::array<struct sigaction, std::size(WATCHED_SIGNALS)> previous_{};
};

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t count = ::write(fd, text.data(), text.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(count));
  }
}

}  // namespace

SecretBytes read_password_file(const std::filesystem::path& file) {
  if (file == "-") return first_line(STDIN_FILENO, "standard input");
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) throw input_error("cannot read the password file " + file.string() + " (" + error_text(errno) + ")");
  return first_line(fd.get(), file.string());
}

std::string password_prompt(std::string_view device_name) {
  std::string prompt = "Password for the backup of ";
  for (const char character : device_name) {
    const auto code = static_cast<unsigned char>(character);
    prompt.push_back(code < 0x20 || code == 0x7F ? '?' : character);
  }
  return prompt + ": ";
}

SecretBytes ask_password(int terminal, std::string_view device_name) {
  struct termios settings {};
  if (::isatty(terminal) == 0 || ::tcgetattr(terminal, &settings) != 0) {
    throw input_error("the password cannot be asked for: there is no terminal; give it with --password-file FILE");
  }
  // One byte past the longest password, where a longer one keeps landing.
  SecretBytes typed(MAX_PASSWORD_BYTES + 1);
  std::size_t length = 0;
  bool ended = false;
  int interrupted_by = 0;
  {
    const QuietTerminal quiet(terminal, settings);
    // The watched signals are held back except while waiting for a key: one
    // that came between a check and a blocking read would leave the read
    // waiting for keys that the interrupt has flushed.
    sigset_t watched, waiting;
    sigemptyset(&watched);
    for (const int signal_number : WATCHED_SIGNALS) sigaddset(&watched, signal_number);
    ::pthread_sigmask(SIG_BLOCK, &watched, &waiting);
    write_all(terminal, password_prompt(device_name));
    for (;;) {
      if (caught_signal != 0) {
        interrupted_by = caught_signal;
        break;
      }
      pollfd key{terminal, POLLIN, 0};
      if (::ppoll(&key, 1, nullptr, &waiting) < 0) {
        if (errno == EINTR) continue;
        ended = true;
        break;
      }
      unsigned char* slot = typed.data() + std::min(length, MAX_PASSWORD_BYTES);
      const ssize_t count = ::read(terminal, slot, 1);
      if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (count <= 0) {
        ended = true;
        break;
      }
      if (*slot == '\n' || *slot == '\r') break;
      ++length;
    }
    ::pthread_sigmask(SIG_SETMASK, &waiting, nullptr);
  }
  write_all(terminal, "\n");
  if (interrupted_by == 0) interrupted_by = caught_signal;
  if (interrupted_by != 0) {
    std::raise(interrupted_by);
    throw input_error("interrupted while the password was asked for");
  }
  if (ended) throw input_error("the terminal closed before a password was given");
  if (length > MAX_PASSWORD_BYTES) {
    throw input_error("the password typed is longer than " + std::to_string(MAX_PASSWORD_BYTES) + " bytes");
  }
  if (length == 0) throw input_error("no password was typed");
  typed.resize(length);
  return typed;
}

bool has_terminal() {
  const UniqueFd terminal(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
  return static_cast<bool>(terminal);
}

SecretBytes ask_password_on_terminal(std::string_view device_name) {
  const UniqueFd terminal(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
  if (!terminal) {
    throw input_error("the password cannot be asked for: there is no terminal; give it with --password-file FILE");
  }
  return ask_password(terminal.get(), device_name);
}

}  // namespace threadmere
