#include "shell/linux_platform.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <string>
#include <thread>
#include <utility>

#include "service/unique_fd.h"
#include "shell/child_process.h"
#include "shell/contacts/combined_contact_store.h"
#include "shell/contacts/vcard_contact_store.h"

namespace threadmere {
namespace {

// Schemes a desktop always has a sensible opener for; any other goes to
// xdg-open only when a handler is registered, or it would land in a browser.
constexpr std::string_view DIRECTLY_OPENED_SCHEMES[] = {"http", "https", "file"};

// The output of a short query program, or "" when it fails. A query that has
// not finished within the verdict wait is killed.
std::string query_output(const std::vector<std::string>& arguments) {
  Pipe pipe = make_pipe();
  ChildProcess child = ChildProcess::start(arguments, {.output = &pipe.write_end});
  pipe.write_end.reset();  // so that the read sees end-of-file when the child exits

  std::string output;
  bool finished = false;
  const auto deadline = std::chrono::steady_clock::now() + CHILD_VERDICT_WAIT;
  while (!finished) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd readable{pipe.read_end.get(), POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[512];
    const ssize_t got = ::read(pipe.read_end.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      finished = true;
    } else {
      output.append(buffer, static_cast<size_t>(got));
    }
  }
  if (!finished) child.send_signal(SIGKILL);
  return child.wait_for(CHILD_VERDICT_WAIT) == ProgramOutcome::succeeded ? output : std::string();
}

// The URL's scheme in lower case, or "" when it has none.
std::string url_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme(url.substr(0, colon));
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return {};
  for (char& c : scheme) {
    const auto byte = static_cast<unsigned char>(c);
    if (!std::isalnum(byte) && c != '+' && c != '-' && c != '.') return {};
    c = static_cast<char>(std::tolower(byte));
  }
  return scheme;
}

bool has_scheme_handler(const std::string& scheme) {
  const std::string handler = query_output({"xdg-mime", "query", "default", "x-scheme-handler/" + scheme});
  return handler.find_first_not_of(" \t\r\n") != std::string::npos;
}

void sleep_for(std::chrono::duration<double> delay) { std::this_thread::sleep_for(delay); }

}  // namespace

LinuxPlatform::LinuxPlatform(std::unique_ptr<DesktopPlatform> desktop, LinuxPlatformOptions options)
    : desktop_(std::move(desktop)), options_(std::move(options)) {
  if (!options_.timer_wait) options_.timer_wait = sleep_for;
  if (options_.contact_sources.empty()) {
    options_.contact_sources.push_back(
        [this] { return std::make_unique<contacts::VcardContactStore>(static_cast<const Environment&>(*this)); });
  }
}

bool LinuxPlatform::open_url(std::string_view url) {
  const std::string scheme = url_scheme(url);
  if (scheme.empty()) return false;
  const bool direct = std::find(std::begin(DIRECTLY_OPENED_SCHEMES), std::end(DIRECTLY_OPENED_SCHEMES), scheme) !=
                      std::end(DIRECTLY_OPENED_SCHEMES);
  if (!direct && !has_scheme_handler(scheme)) return false;
  return run_program({"xdg-open", std::string(url)}) != ProgramOutcome::failed;
}

bool LinuxPlatform::open_application(const std::filesystem::path& path) {
  return run_program({"xdg-open", path.string()}) != ProgramOutcome::failed;
}

void LinuxPlatform::reveal(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.has_relative_path() ? path.parent_path() : path;
  if (run_program({"xdg-open", folder.string()}) == ProgramOutcome::failed) {
    throw ChildProcessFailed("the file manager did not open");
  }
}

bool LinuxPlatform::path_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

ProgramOutcome LinuxPlatform::run_program(const std::vector<std::string>& arguments) {
  return ChildProcess::start(arguments).wait_for(CHILD_VERDICT_WAIT);
}

void LinuxPlatform::schedule_once(double delay_seconds, std::function<void()> task) {
  const std::chrono::duration<double> delay(std::isfinite(delay_seconds) && delay_seconds > 0 ? delay_seconds : 0.0);
  // Detached: the process may end while it waits, and then the task never runs.
  std::thread([wait = options_.timer_wait, delay, task = std::move(task)] {
    wait(delay);
    try {
      task();
    } catch (...) {
      // A failure escaping a detached thread would end the whole process.
    }
  }).detach();
}

std::unique_ptr<contacts::ContactStore> LinuxPlatform::open_contact_store() {
  std::vector<std::unique_ptr<contacts::ContactStore>> sources;
  for (const ContactSourceFactory& open_source : options_.contact_sources) sources.push_back(open_source());
  return std::make_unique<contacts::CombinedContactStore>(std::move(sources));
}

std::unique_ptr<Platform> make_platform(std::function<void()> end_application) {
  return std::make_unique<LinuxPlatform>(make_desktop_platform(std::move(end_application)));
}

}  // namespace threadmere
