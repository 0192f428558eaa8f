/*
 * Writes timestamped lines to a log file and reduces exceptions to the short type names such lines
 * may carry. log picks the default path and passes it to append_log_line, which opens, writes and
 * closes the file on each call, so threads share no descriptor or lock. Both type-name functions
 * end in demangled_short_name and differ only in where they get the type_info.
 */
#include "service/app_log.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <typeinfo>

#include "service/unique_fd.h"

namespace threadmere {
namespace {

std::string demangled_short_name(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so free is the deleter; on failure the raw
  // type name is used instead.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   std::free);
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  // Drop template arguments and namespaces: "std::filesystem::__cxx11::filesystem_error" -> "filesystem_error".
  if (auto angle = name.find('<'); angle != std::string::npos) name.erase(angle);
  // Runs after the template cut: for "a::B<c::D>" the last "::" would otherwise lie inside the
  // arguments and leave "D>".
  if (auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

}  // namespace

std::filesystem::path default_log_file(const Environment& environment) {
  return environment.home_directory() / "corvalune_app.log";
}

void append_log_line(const std::filesystem::path& file, std::string_view message) {
  try {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char stamp[32] = "";
    if (localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line;
    line.reserve(message.size() + 32);
    line.append("[").append(stamp).append("] ").append(message).append("\n");
    // One write on an O_APPEND descriptor, so lines of different threads never interleave.
    const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) return;
    [[maybe_unused]] ssize_t written = ::write(fd.get(), line.data(), line.size());
  } catch (...) {
    // A lost log line must never disturb the caller.
  }
}

void log(std::string_view message) { append_log_line(default_log_file(), message); }

std::string short_type_name(const std::exception& error) { return demangled_short_name(typeid(error)); }

std::string current_exception_type_name() {
  // The runtime gives null when no exception is being handled, which yields "unknown".
  if (const std::type_info* type = abi::__cxa_current_exception_type()) return demangled_short_name(*type);
  return "unknown";
}

}  // namespace threadmere
