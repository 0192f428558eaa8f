// The AggregateCache keeps the most recent analysis results of one database
// file in memory, at most 32 across all kinds, least recently used first out.
// Every key carries the database marker (modification time and size of the
// database and its -wal file) current when it was built; when the
// marker changes every entry goes, and a result whose computation overlapped
// a change is never stored. Records are handed out read-only as shared
// pointers that stay valid after eviction; a record is found only under the
// type it was stored as. Entries never hold message text. Thread-safe: two
// requests that miss the same key at once compute it once, the second waiting
// for the first's result.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <list>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <variant>
#include <vector>

#include "analysis/shared_computations.h"
#include "contracts/analysis_scope.h"
#include "contracts/environment.h"

namespace threadmere {

inline constexpr size_t AGGREGATE_CACHE_MAX_ENTRIES = 32;
inline constexpr int64_t CANONICAL_SCHEMA_VERSION = 2;  // part of every key: bump when records change shape

// mtime (ns) and size of the database, then of -wal; 0 and 0 for a missing
// file. The last two, those of -shm, are always 0: reading moves -shm.
using DatabaseMarker = std::array<int64_t, 6>;

// Reads two file statuses; throws filesystem_error for anything but a missing file.
DatabaseMarker read_database_marker(const std::filesystem::path& db_path,
                                    const Environment& environment = Environment::process());

using CacheValue = std::variant<std::monostate, int64_t, std::string>;

struct CacheKey {
  std::string kind;
  std::vector<CacheValue> identity;
  int64_t schema_version = CANONICAL_SCHEMA_VERSION;
  DatabaseMarker marker{};
  bool operator==(const CacheKey&) const = default;
};


class AggregateCache {
 public:
  // The environment reads the files' status; it must outlive the cache.
  explicit AggregateCache(std::filesystem::path db_path, const Environment& environment = Environment::process())
      : db_path_(std::move(db_path)), environment_(environment) {}

  DatabaseMarker database_marker() const { return read_database_marker(db_path_, environment_); }
  // Empties the cache when the marker has changed since the last key or put.
  CacheKey make_key(std::string kind, std::vector<CacheValue> identity = {});

  // conversation_id, start_date, end_date, direction, search digest,
  // content_scope, then the conversation set when the scope has one.
  static std::vector<CacheValue> scope_filter_identity(const AnalysisScope& scope);
  // The filter identity followed by the limit.
  static std::vector<CacheValue> scope_response_identity(const AnalysisScope& scope);

  // The record stored under key, as the most recently used; null when there
  // is none or it was stored as another type.
  template <typename Record>
  std::shared_ptr<const Record> get(const CacheKey& key) {
    return std::static_pointer_cast<const Record>(find(key, typeid(Record)));
  }
  // Stores nothing, and empties the cache, when the files changed since key was made.
  template <typename Record>
  void put(const CacheKey& key, Record record) {
    store(key, Stored{std::make_shared<const Record>(std::move(record)), typeid(Record)});
  }
  // The record under key, or compute()'s (a Record), stored under the rule
  // of put. While one caller computes a key, others asking for it wait for
  // that result instead of computing it again. A failure is not stored.
  template <typename Record, typename Compute>
  std::shared_ptr<const Record> get_or_compute(const CacheKey& key, Compute&& compute) {
    if (std::shared_ptr<const Record> cached = get<Record>(key)) return cached;
    return std::static_pointer_cast<const Record>(computing_.run(key, [&]() -> std::shared_ptr<const void> {
      if (std::shared_ptr<const Record> cached = get<Record>(key)) return cached;  // finished meanwhile
      auto computed = std::make_shared<const Record>(compute());
      store(key, Stored{computed, typeid(Record)});
      return computed;
    }));
  }

  size_t size() const;
  std::optional<DatabaseMarker> marker() const;
  // Drops every entry, as a change of the files would.
  void clear();

 private:
  struct Stored {
    std::shared_ptr<const void> record;
    std::type_index type;
  };

  std::shared_ptr<const void> find(const CacheKey& key, std::type_index type);
  void store(const CacheKey& key, Stored stored);
  void clear_under(const DatabaseMarker& marker);  // with mutex_ held

  const std::filesystem::path db_path_;
  const Environment& environment_;
  mutable std::mutex mutex_;
  std::list<std::pair<CacheKey, Stored>> entries_;  // least recently used first; 32 at most, so scanned
  std::optional<DatabaseMarker> marker_;
  SharedComputations<CacheKey, std::shared_ptr<const void>> computing_;
};

// SHA-256 of the UTF-8 bytes, as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace threadmere
