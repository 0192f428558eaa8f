// The AggregateCache keeps the most recent analysis results of one database
// file in memory, at most 32 across all kinds, least recently used first out.
// Every key carries the database marker (modification time and size of the
// database and its -wal file) current when it was built; when the
// marker changes every entry goes, and a result whose computation overlapped
// a change is never stored. Records are stored type-erased and handed out
// read-only as shared pointers that stay valid after eviction. Entries never
// hold message text. Not thread-safe: the ConversationAnalysis that owns it
// uses it on the server thread.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "contracts/analysis_scope.h"

namespace threadmere {

inline constexpr size_t AGGREGATE_CACHE_MAX_ENTRIES = 32;
inline constexpr int64_t CANONICAL_SCHEMA_VERSION = 2;  // part of every key: bump when records change shape

// mtime (ns) and size of the database, then of -wal; 0 and 0 for a missing
// file. The last two, those of -shm, are always 0: reading moves -shm.
using DatabaseMarker = std::array<int64_t, 6>;

// Reads two file statuses; throws filesystem_error for anything but a missing file.
DatabaseMarker read_database_marker(const std::filesystem::path& db_path);

using CacheValue = std::variant<std::monostate, int64_t, std::string>;

struct CacheKey {
  std::string kind;
  std::vector<CacheValue> identity;
  int64_t schema_version = CANONICAL_SCHEMA_VERSION;
  DatabaseMarker marker{};
  bool operator==(const CacheKey&) const = default;
};

using CachedRecord = std::shared_ptr<const std::any>;

class AggregateCache {
 public:
  explicit AggregateCache(std::filesystem::path db_path) : db_path_(std::move(db_path)) {}

  DatabaseMarker database_marker() const { return read_database_marker(db_path_); }
  // Empties the cache when the marker has changed since the last key or put.
  CacheKey make_key(std::string kind, std::vector<CacheValue> identity = {});

  // conversation_id, start_date, end_date, direction, search digest,
  // content_scope, then the conversation set when the scope has one.
  static std::vector<CacheValue> scope_filter_identity(const AnalysisScope& scope);
  // The filter identity followed by the limit.
  static std::vector<CacheValue> scope_response_identity(const AnalysisScope& scope);

  // The record stored under key, as the most recently used; null when there
  // is none or it is of another type.
  template <typename Record>
  std::shared_ptr<const Record> get(const CacheKey& key) {
    CachedRecord record = find(key);
    const Record* typed = record ? std::any_cast<Record>(record.get()) : nullptr;
    return typed ? std::shared_ptr<const Record>(record, typed) : nullptr;
  }
  // Stores nothing, and empties the cache, when the files changed since key was made.
  template <typename Record>
  void put(const CacheKey& key, Record record) {
    store(key, std::make_shared<const std::any>(std::move(record)));
  }

  size_t size() const { return entries_.size(); }
  const std::optional<DatabaseMarker>& marker() const { return marker_; }

 private:
  CachedRecord find(const CacheKey& key);
  void store(const CacheKey& key, CachedRecord record);
  void clear_under(const DatabaseMarker& marker);

  std::filesystem::path db_path_;
  std::list<std::pair<CacheKey, CachedRecord>> entries_;  // least recently used first; 32 at most, so scanned
  std::optional<DatabaseMarker> marker_;
};

// SHA-256 of the UTF-8 bytes, as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace threadmere
