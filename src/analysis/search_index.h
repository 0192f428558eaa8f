// A SearchIndex answers an archive search (archive_search.h) without a pass
// over the database: for every message of the archive that has text, in scan
// order, it keeps the case folding of its cleaned text, its stored date and
// which direction SQL gives it. It holds the text of every message (folded),
// which nothing else in the program keeps between requests, so it exists
// only when the person asks for it (--search-index). A SearchIndexKeeper
// reads it at the first search and again whenever the database marker has
// moved, under the marker rule of the aggregate cache. An index is read-only
// once read, and any thread may search it; the keeper is thread-safe, and
// requests that find no usable index at once wait for one reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analysis/aggregate_cache.h"
#include "contracts/analysis_scope.h"
#include "store/archive.h"
#include "store/scan_order.h"

namespace threadmere {

class SearchIndex {
 public:
  // One pass of the archive's canonical scan, and one look at the messages
  // whose direction is neither 0 nor 1. Throws what the store throws.
  static SearchIndex read(const Archive& archive);

  // False when some stored date is neither an integer nor null: the scan's
  // order then follows SQLite's rules for mixed types, which the index does
  // not reproduce, so searches take the scan.
  bool usable() const { return order_.searchable; }
  // The messages the archive search of scope holds after resume (all when
  // none), in scan order, at most limit of them. The scope's search must be
  // set; its conversation is ignored. Only when usable.
  std::vector<int64_t> matching_ids(const AnalysisScope& scope, const std::optional<ResumePosition>& resume,
                                    size_t limit) const;
  // How many messages the archive search of scope holds.
  int64_t count_matching(const AnalysisScope& scope) const;
  size_t message_count() const { return order_.message_ids.size(); }
  // What it holds, in bytes.
  size_t memory_bytes() const;

 private:
  enum class Direction : uint8_t { received, sent, neither };

  template <typename Visit>
  void visit_matching(const AnalysisScope& scope, size_t first, Visit visit) const;

  ScanOrder order_;
  std::vector<Direction> directions_;
  std::string folded_;         // every message's folded text, one after another
  std::vector<size_t> ends_;   // where each message's folded text ends in folded_
};

class SearchIndexKeeper {
 public:
  // The environment reads the files' status; it must outlive the keeper.
  explicit SearchIndexKeeper(std::filesystem::path db_path, const Environment& environment = Environment::process())
      : db_path_(std::move(db_path)), environment_(environment) {}

  // The index of the archive as it is now: the kept one, or one read anew.
  // An index read while the files changed serves its request but is not kept.
  std::shared_ptr<const SearchIndex> get(const Archive& archive);

 private:
  const std::filesystem::path db_path_;
  const Environment& environment_;
  std::mutex reading_;  // held while an index is read: one reading at a time
  std::optional<DatabaseMarker> marker_;
  std::shared_ptr<const SearchIndex> index_;
};

}  // namespace threadmere
