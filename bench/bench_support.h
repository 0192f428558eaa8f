// Helpers shared by the benchmarks that read a demo archive: where the archive
// comes from, a warm page cache before a timed run, a read-only connection
// for the bare-SQLite floors, and the peak resident set of one run.
// Header-only; each benchmark program includes it once, from its main thread.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#ifdef __linux__
#include <malloc.h>
#endif

#include "store/sqlite_handle.h"

namespace threadmere::bench {

// The archive named by an environment variable, or nullopt when the variable
// is unset, empty or names no regular file.
inline std::optional<std::filesystem::path> archive_from_environment(const char* variable) {
  const char* value = std::getenv(variable);
  std::error_code error;
  if (value == nullptr || *value == '\0' || !std::filesystem::is_regular_file(value, error)) return std::nullopt;
  return std::filesystem::path(value);
}

// Lets each run report its own peak instead of the largest one so far. Freed
// heap goes back to the system first, or the last run's leftovers would set
// this run's starting point.
inline void reset_peak_rss() {
#ifdef __linux__
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
#endif
}

inline double peak_rss_mb() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
#ifdef __APPLE__
  return static_cast<double>(usage.ru_maxrss) / (1024.0 * 1024.0);  // bytes there
#else
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes here
#endif
}

// Reads the whole file so that a timed run starts from a warm page cache: a
// run that finds pages gone measures the disk instead of the code.
inline void warm_page_cache(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  static char buffer[64 * 1024];  // small, to keep it out of the peak RSS figures
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
  }
}

// Read-only like the store's own connections, without their busy timeout:
// nothing writes a demo archive while it is measured.
inline Connection open_archive(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  const int code = sqlite3_open_v2(read_only_uri(path).c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection db(raw);
  if (code != SQLITE_OK) throw DatabaseError(sqlite3_errstr(code), code);
  return db;
}

// The "min" statistic: the repetition least disturbed by other work on the
// machine, which tools/bench.sh prefers when it compares a pair.
inline double fastest(const std::vector<double>& values) {
  return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

}  // namespace threadmere::bench
