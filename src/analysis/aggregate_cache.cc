/*
 * Keeps computed results in a list ordered by last use and ties their validity to file status
 * values. A caller first builds a key, which stamps it with the current marker, then looks the key
 * up, and on a miss stores its result under that same key. Both building a key and storing read
 * the marker afresh and empty the list if it moved, whereas a lookup trusts the key it is given.
 * One mutex guards the list and the marker together.
 */
#include "analysis/aggregate_cache.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "text/hex_digits.h"
#include "text/text_rules.h"

namespace threadmere {
namespace {

// Fills two neighbouring slots from `at`: 0 for the database, 2 for -wal. Returning early relies
// on the caller having zeroed the marker.
void append_status(const Environment& environment, const std::filesystem::path& path, DatabaseMarker& marker,
                   size_t at) {
  const std::optional<FileStatus> status = environment.file_status(path);
  if (!status) return;  // a missing file counts as 0 and 0
  marker[at] = status->modified_ns;
  marker[at + 1] = status->size;
}

CacheValue optional_day(const std::optional<std::chrono::year_month_day>& day) {
  return day ? CacheValue(format_day_key(*day)) : CacheValue();
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return text::lower_hex(digest);
}

DatabaseMarker read_database_marker(const std::filesystem::path& db_path, const Environment& environment) {
  DatabaseMarker marker{};
  if (db_path.empty()) return marker;  // a database in memory never changes
  append_status(environment, db_path, marker, 0);
  append_status(environment, db_path.string() + "-wal", marker, 2);
  // Positions 4 and 5 stay 0: every reader, read-only ones included, writes
  // its read marks into -shm, so its time moves on each request, while every
  // change of content reaches the database file or -wal.
  return marker;
}

void AggregateCache::clear_under(const DatabaseMarker& marker) {
  entries_.clear();
  marker_ = marker;
}

CacheKey AggregateCache::make_key(std::string kind, std::vector<CacheValue> identity) {
  // Read before locking, so file access never holds up other callers. On first use marker_ is
  // empty, which differs from any marker, so this also sets it.
  const DatabaseMarker marker = database_marker();
  {
    std::lock_guard lock(mutex_);
    if (marker_ != marker) clear_under(marker);
  }
  return CacheKey{std::move(kind), std::move(identity), CANONICAL_SCHEMA_VERSION, marker};
}

std::shared_ptr<const void> AggregateCache::find(const CacheKey& key, std::type_index type) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.first == key; });
  // The type must be checked here because get() casts the untyped pointer without a check of its
  // own.
  if (found == entries_.end() || found->second.type != type) return nullptr;
  // Relinks the node at the end without copying, so back() is then the entry just found.
  entries_.splice(entries_.end(), entries_, found);
  return entries_.back().second.record;
}

void AggregateCache::store(const CacheKey& key, Stored stored) {
  const DatabaseMarker marker = database_marker();
  std::lock_guard lock(mutex_);
  // If the database grows from 100 to 120 bytes during a computation, the key still holds 100 and
  // the result is dropped; get_or_compute still returns it to its caller.
  if (marker_ != marker || key.marker != marker) {
    // The files changed while the result was computed: it may be stale.
    clear_under(marker);
    return;
  }
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.first == key; });
  if (found != entries_.end()) entries_.erase(found);
  entries_.emplace_back(key, std::move(stored));
  while (entries_.size() > AGGREGATE_CACHE_MAX_ENTRIES) entries_.pop_front();
}

void AggregateCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  // With no marker, a result still being computed is refused by store() unless a new key is made
  // first.
  marker_.reset();
}

size_t AggregateCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::optional<DatabaseMarker> AggregateCache::marker() const {
  std::lock_guard lock(mutex_);
  return marker_;
}

std::vector<CacheValue> AggregateCache::scope_filter_identity(const AnalysisScope& scope) {
  // Unset filters keep their place as empty values, so a start date alone cannot equal an end date
  // alone.
  std::vector<CacheValue> identity{
      scope.conversation_id() ? CacheValue(*scope.conversation_id()) : CacheValue(),
      optional_day(scope.start_date()),
      optional_day(scope.end_date()),
      scope.direction() ? CacheValue(*scope.direction()) : CacheValue(),
      scope.search() ? CacheValue(sha256_hex(text::case_fold(*scope.search()))) : CacheValue(),
      CacheValue(scope.content_scope()),
  };
  // A scope over several chats never shares a key with one chat of the same id.
  if (!scope.conversation_set().empty()) {
    // A set of 3 and 5 gives nine values: the six above, this word, then 3 and 5.
    identity.emplace_back(std::string("conversations"));
    for (const int64_t id : scope.conversation_set()) identity.emplace_back(id);
  }
  return identity;
}

std::vector<CacheValue> AggregateCache::scope_response_identity(const AnalysisScope& scope) {
  std::vector<CacheValue> identity = scope_filter_identity(scope);
  identity.emplace_back(scope.limit());
  return identity;
}

}  // namespace threadmere
