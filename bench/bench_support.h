// Helpers shared by the benchmarks that read a demo archive: where the archive
// comes from, a warm page cache before a timed run, a read-only connection
// for the bare-SQLite floors, the chat that holds the most messages, an
// empty analysis cache for runs that must pay for the real pass, and the peak
// resident set of one run.
// Header-only; each benchmark program includes it once, from its main thread.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#ifdef __linux__
#include <malloc.h>
#endif

#include "analysis/conversation_analysis.h"
#include "contracts/analysis_scope.h"
#include "store/archive.h"
#include "store/sqlite_handle.h"

namespace threadmere::bench {

// What tools/bench.sh names the archives it makes.
inline constexpr const char* ARCHIVE_VARIABLE = "THREADMERE_BENCH_ARCHIVE";
inline constexpr const char* SMALL_ARCHIVE_VARIABLE = "THREADMERE_BENCH_SMALL_ARCHIVE";

// The archive named by an environment variable, or nullopt when the variable
// is unset, empty or names no regular file.
inline std::optional<std::filesystem::path> archive_from_environment(const char* variable) {
  const char* value = std::getenv(variable);
  std::error_code error;
  if (value == nullptr || *value == '\0' || !std::filesystem::is_regular_file(value, error)) return std::nullopt;
  return std::filesystem::path(value);
}

// The archive a benchmark program measures; without one it says on stderr
// why it skips and answers nullopt.
inline std::optional<std::filesystem::path> measured_archive(const char* program) {
  std::optional<std::filesystem::path> archive = archive_from_environment(ARCHIVE_VARIABLE);
  if (!archive) {
    const char* named = std::getenv(ARCHIVE_VARIABLE);
    std::fprintf(stderr, "%s: skipped: set %s to a Messages archive file (tools/bench.sh makes one)%s%s\n", program,
                 ARCHIVE_VARIABLE, named != nullptr && *named != '\0' ? "; not a file: " : "",
                 named != nullptr ? named : "");
  }
  return archive;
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

// The chat that holds the most messages; the lowest id among equals.
inline int64_t largest_conversation(const std::filesystem::path& archive) {
  Connection db = open_archive(archive);
  sqlite3_stmt* raw = nullptr;
  constexpr const char* QUERY =
      "SELECT chat_id FROM chat_message_join GROUP BY chat_id ORDER BY COUNT(*) DESC, chat_id LIMIT 1";
  if (const int code = sqlite3_prepare_v2(db.get(), QUERY, -1, &raw, nullptr); code != SQLITE_OK) {
    throw DatabaseError(sqlite3_errmsg(db.get()), code);
  }
  StatementHandle statement(raw);
  if (sqlite3_step(raw) != SQLITE_ROW) throw DatabaseError("the archive holds no chat messages");
  return sqlite3_column_int64(raw, 0);
}

inline std::string journal_mode(const std::filesystem::path& archive) {
  Connection db = open_archive(archive);
  Statement statement(db.get(), "PRAGMA journal_mode");
  if (!statement.step()) throw std::runtime_error("the archive reports no journal mode");
  return std::string(statement.text_view(0));
}

// A WAL-mode copy of a rollback-journal archive, in its own temporary folder,
// removed with the object.
class WalCopy {
 public:
  explicit WalCopy(const std::filesystem::path& archive) {
    std::string pattern = (std::filesystem::temp_directory_path() / "threadmere-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    folder_ = pattern;
    path_ = folder_ / "chat.db";
    std::filesystem::copy_file(archive, path_);
    sqlite3* raw = nullptr;
    const int code = sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    Connection db(raw);
    if (code != SQLITE_OK) throw DatabaseError(sqlite3_errstr(code), code);
    if (sqlite3_exec(db.get(), "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw DatabaseError(sqlite3_errmsg(db.get()));
    }
  }
  ~WalCopy() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  WalCopy(const WalCopy&) = delete;
  WalCopy& operator=(const WalCopy&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
};

// The archive to measure in WAL mode, as a real Messages database is: the
// archive itself when it is, else a copy made into copy (said on stderr).
inline std::filesystem::path in_wal_mode(const std::filesystem::path& archive, std::optional<WalCopy>& copy,
                                         const char* program) {
  if (journal_mode(archive) == "wal") return archive;
  copy.emplace(archive);
  std::fprintf(stderr, "%s: measuring a WAL-mode copy of %s\n", program, archive.c_str());
  return copy->path();
}

// The whole main of a program that measures one archive in WAL mode: reads
// the flags, lets register_all(archive) register the benchmarks, runs them.
// Returns the exit status: 0 also when no archive is named.
template <typename Register>
int run_on_wal_archive(int argc, char** argv, const char* program, Register&& register_all) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::optional<std::filesystem::path> archive = measured_archive(program);
  if (!archive) return 0;
  std::optional<WalCopy> copy;
  try {
    register_all(in_wal_mode(*archive, copy, program));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s: cannot measure: %s\n", program, failure.what());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// One conversation, every other field at its default, as the page first asks for it.
inline AnalysisScope conversation_scope(int64_t conversation_id) {
  return AnalysisScope(conversation_id, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                       std::string(CONTENT_SCOPE_ALL), DEFAULT_ANALYSIS_LIMIT);
}

// Drops every cached analysis, so the next call makes its own pass.
inline void empty_aggregate_cache(ConversationAnalysis& analysis) { analysis.aggregate_cache().clear(); }

// The "min" statistic: the repetition least disturbed by other work on the
// machine, which tools/bench.sh prefers when it compares a pair.
inline double fastest(const std::vector<double>& values) {
  return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

// How the archive benchmarks register: milliseconds, and the fastest
// repetition that tools/bench.sh prefers.
inline benchmark::internal::Benchmark* timed(benchmark::internal::Benchmark* registered) {
  return registered->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
}

// The same for work done on a server thread: the process's CPU time, rates
// per wall-clock second.
inline benchmark::internal::Benchmark* timed_across_threads(benchmark::internal::Benchmark* registered) {
  return timed(registered->MeasureProcessCPUTime()->UseRealTime());
}

}  // namespace threadmere::bench
