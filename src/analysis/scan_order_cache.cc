/*
 * Serves a scope's scan order from a short list that belongs to one database marker, reading the
 * archive on a miss. The marker is taken before the lookup and again before storing, so an order
 * is kept only if both agree. The mutex is not held while the archive is read.
 */
#include "analysis/scan_order_cache.h"

#include <algorithm>

namespace threadmere {
namespace {

// The fields SQL decides; the rest are the matcher's and leave the order as it is.
AnalysisScope order_identity(const AnalysisScope& scope) {
  // Search, content scope and limit get fixed values, so a search with limit 50 and a plain page
  // of the same conversation compare equal and share one entry.
  return AnalysisScope(scope.conversation_id(), scope.start_date(), scope.end_date(), scope.direction(), std::nullopt,
                       std::string(CONTENT_SCOPE_ALL), DEFAULT_ANALYSIS_LIMIT)
      .over_conversations(scope.conversation_set());
}

}  // namespace

std::shared_ptr<const ScanOrder> ScanOrderCache::get(const Archive& archive, const AnalysisScope& scope) {
  const DatabaseMarker marker = read_database_marker(db_path_, environment_);
  AnalysisScope identity = order_identity(scope);
  if (std::shared_ptr<const ScanOrder> kept = find(identity, marker)) return kept;
  // The braces copy the identity into the key of this run, so moving it into keep below leaves
  // that key intact.
  return reading_.run({identity, marker}, [&] {
    if (std::shared_ptr<const ScanOrder> kept = find(identity, marker)) return kept;  // read meanwhile
    auto order = std::make_shared<const ScanOrder>(read_scan_order(archive, identity));
    keep(std::move(identity), order, marker);
    return order;
  });
}

std::shared_ptr<const ScanOrder> ScanOrderCache::find(const AnalysisScope& identity, const DatabaseMarker& marker) {
  std::lock_guard lock(mutex_);
  if (marker_ != marker) {
    entries_.clear();
    marker_ = marker;
  }
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.first == identity; });
  if (found == entries_.end()) return nullptr;
  // The back is the most recently used end; keep evicts from the front.
  entries_.splice(entries_.end(), entries_, found);
  return entries_.back().second;
}

void ScanOrderCache::keep(AnalysisScope identity, std::shared_ptr<const ScanOrder> order, const DatabaseMarker& marker) {
  const DatabaseMarker after = read_database_marker(db_path_, environment_);
  std::lock_guard lock(mutex_);
  // The list's own marker is compared as well, since another request may have replaced it during
  // the read.
  if (after != marker || marker_ != marker) {
    // The files changed while the order was read: it may be stale.
    entries_.clear();
    marker_ = after;
    return;
  }
  entries_.emplace_back(std::move(identity), std::move(order));
  while (entries_.size() > SCAN_ORDER_CACHE_MAX_ENTRIES) entries_.pop_front();
}

size_t ScanOrderCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace threadmere
