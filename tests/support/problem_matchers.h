// Helpers for asserting on the errors of the API's contract (an ApiProblem,
// or a NotFound that the service answers with its 404) thrown by a block.
#pragma once

#include <optional>
#include <string>

#include "contracts/api_problem.h"
#include "contracts/not_found.h"

namespace threadmere::testing {

struct CaughtProblem {
  std::string code;  // empty for a NotFound
  std::string message;
  int status = 0;
  std::optional<NotFound::Kind> not_found;
};

// The problem the block throws, or nullopt when it throws none.
template <typename Block>
std::optional<CaughtProblem> problem_of(Block&& block) {
  try {
    block();
  } catch (const ApiProblem& problem) {
    return CaughtProblem{problem.code(), problem.message(), problem.status(), std::nullopt};
  } catch (const NotFound& missing) {
    return CaughtProblem{"", missing.what(), 0, missing.kind()};
  }
  return std::nullopt;
}

}  // namespace threadmere::testing
