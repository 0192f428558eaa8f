/*
 * Copies the message into the base exception before moving it into its own field, and builds the
 * payload a route sends.
 */
#include "contracts/api_problem.h"

#include <utility>

namespace threadmere {

// The base is initialised first, so what() and message() agree.
ApiProblem::ApiProblem(std::string code, std::string message, int status)
    : std::runtime_error(message), code_(std::move(code)), message_(std::move(message)), status_(status) {}

JsonValue ApiProblem::to_json() const {
  JsonValue error = JsonValue::object();
  error["code"] = code_;
  error["message"] = message_;
  JsonValue payload = JsonValue::object();
  payload["success"] = false;
  payload["error"] = std::move(error);
  return payload;
}

}  // namespace threadmere
