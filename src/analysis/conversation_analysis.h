// ConversationAnalysis computes the analyses of one extractor's archive: the
// scope aggregate and the matching count, each made by one pass of the
// canonical scan and kept in the extractor's aggregate cache. It holds no
// state of its own beyond the extractor it works on, so it is cheap to make;
// use it on the extractor's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "analysis/scope_aggregate.h"
#include "contracts/analysis_scope.h"
#include "store/imessage_extractor.h"

namespace threadmere {

struct MatchingCount {
  int64_t count = 0;
};

class ConversationAnalysis {
 public:
  explicit ConversationAnalysis(iMessageExtractor& extractor) : extractor_(extractor) {}

  // One full pass; never cached.
  ScopeAggregate _aggregate_scope(const AnalysisScope& scope);
  // The cached aggregate (without its sample) and, when asked, the newest
  // `limit` messages of the scope.
  std::pair<std::shared_ptr<const ScopeAggregate>, std::vector<CanonicalMessage>> _get_scope_aggregate(
      const AnalysisScope& scope, bool include_sample = true);
  std::vector<CanonicalMessage> _select_scoped_messages(const AnalysisScope& scope);
  int64_t count_matching_messages(const AnalysisScope& scope);
  int64_t _cached_matching_count(const AnalysisScope& scope);

  iMessageExtractor& extractor() { return extractor_; }

 private:
  iMessageExtractor& extractor_;
};

}  // namespace threadmere
