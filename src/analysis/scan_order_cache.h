// A ScanOrderCache keeps the scan order (store/scan_order.h: message ids and
// raw dates, no text) of the few scopes paged most recently, so that a
// message page reads its own rows instead of having SQLite sort the whole
// conversation again for every page. It follows the aggregate cache's marker
// rule: when the database marker changes every entry goes, and an order read
// while the files changed serves its one request but is not kept. Orders are
// handed out read-only as shared pointers that stay valid after eviction.
// Thread-safe; requests that ask for the same order at once read it once.
#pragma once

#include <cstddef>
#include <filesystem>
#include <list>
#include <mutex>
#include <memory>
#include <optional>
#include <utility>

#include "analysis/aggregate_cache.h"
#include "analysis/shared_computations.h"
#include "contracts/analysis_scope.h"
#include "store/archive.h"
#include "store/scan_order.h"

namespace threadmere {

// An order takes 16 bytes a message: four of the largest conversation stay small.
inline constexpr size_t SCAN_ORDER_CACHE_MAX_ENTRIES = 4;

class ScanOrderCache {
 public:
  // The environment reads the files' status; it must outlive the cache.
  explicit ScanOrderCache(std::filesystem::path db_path, const Environment& environment = Environment::process())
      : db_path_(std::move(db_path)), environment_(environment) {}

  // The scope's order, read with one pass of its ordering keys unless kept.
  // Scopes that differ only in content scope, search or limit share one.
  std::shared_ptr<const ScanOrder> get(const Archive& archive, const AnalysisScope& scope);

  size_t size() const;

 private:
  std::shared_ptr<const ScanOrder> find(const AnalysisScope& identity, const DatabaseMarker& marker);
  void keep(AnalysisScope identity, std::shared_ptr<const ScanOrder> order, const DatabaseMarker& marker);

  const std::filesystem::path db_path_;
  const Environment& environment_;
  mutable std::mutex mutex_;
  std::optional<DatabaseMarker> marker_;
  std::list<std::pair<AnalysisScope, std::shared_ptr<const ScanOrder>>> entries_;  // least recently used first
  SharedComputations<std::pair<AnalysisScope, DatabaseMarker>, std::shared_ptr<const ScanOrder>> reading_;
};

}  // namespace threadmere
