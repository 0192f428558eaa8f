// Builds a validated AnalysisScope from query pairs, as a route would.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "contracts/analysis_scope.h"

namespace threadmere::testing {

inline AnalysisScope scope_of(std::initializer_list<std::pair<const std::string, QueryValue>> query) {
  return AnalysisScope::from_query(QueryMap(query));
}

}  // namespace threadmere::testing
