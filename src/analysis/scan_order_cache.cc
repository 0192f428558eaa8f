#include "analysis/scan_order_cache.h"

#include <algorithm>

namespace threadmere {
namespace {

// The fields SQL decides; the rest are the matcher's and leave the order as it is.
AnalysisScope order_identity(const AnalysisScope& scope) {
  return AnalysisScope(scope.conversation_id(), scope.start_date(), scope.end_date(), scope.direction(), std::nullopt,
                       std::string(CONTENT_SCOPE_ALL), DEFAULT_ANALYSIS_LIMIT)
      .over_conversations(scope.conversation_set());
}

}  // namespace

std::shared_ptr<const ScanOrder> ScanOrderCache::get(iMessageExtractor& extractor, const AnalysisScope& scope) {
  const DatabaseMarker marker = read_database_marker(db_path_);
  if (marker_ != marker) {
    entries_.clear();
    marker_ = marker;
  }
  AnalysisScope identity = order_identity(scope);
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.first == identity; });
  if (found != entries_.end()) {
    entries_.splice(entries_.end(), entries_, found);
    return entries_.back().second;
  }
  auto order = std::make_shared<const ScanOrder>(read_scan_order(extractor, identity));
  const DatabaseMarker after = read_database_marker(db_path_);
  if (after != marker) {
    // The files changed while the order was read: it may be stale.
    entries_.clear();
    marker_ = after;
    return order;
  }
  entries_.emplace_back(std::move(identity), order);
  while (entries_.size() > SCAN_ORDER_CACHE_MAX_ENTRIES) entries_.pop_front();
  return order;
}

}  // namespace threadmere
