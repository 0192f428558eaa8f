// Helpers for asserting on ApiProblems thrown by a block of code.
#pragma once

#include <optional>
#include <string>

#include "contracts/api_problem.h"

namespace threadmere::testing {

struct CaughtProblem {
  std::string code;
  std::string message;
  int status = 0;
};

// The problem the block throws, or nullopt when it throws none.
template <typename Block>
std::optional<CaughtProblem> problem_of(Block&& block) {
  try {
    block();
  } catch (const ApiProblem& problem) {
    return CaughtProblem{problem.code(), problem.message(), problem.status()};
  }
  return std::nullopt;
}

}  // namespace threadmere::testing
