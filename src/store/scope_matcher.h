// A ScopeMatcher applies the tests of a scope that SQL cannot decide, to a
// message already normalised and cleaned: reactions and system rows never
// match, a message without text matches only as an attachment (and never
// under "messages-only"), and a search matches the case folding of the
// cleaned text. A plain value that folds the search text once when made;
// matching is const and may run on any thread.
#pragma once

#include <optional>
#include <string>

#include "contracts/analysis_scope.h"
#include "store/canonical_message.h"

namespace threadmere {

class ScopeMatcher {
 public:
  explicit ScopeMatcher(const AnalysisScope& scope);

  bool matches(const CanonicalMessage& message) const;

 private:
  bool messages_only_;
  std::optional<std::string> folded_search_;
};

}  // namespace threadmere
