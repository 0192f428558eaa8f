// ApiProblem is the API's error: a stable machine-readable code, one sentence
// for people, and the HTTP status that reports it. Raised anywhere below the
// routes, caught once by the route that turns it into its problem payload.
// Immutable; safe to share between threads.
#pragma once

#include <stdexcept>
#include <string>

#include "contracts/json_text.h"

namespace threadmere {

class ApiProblem : public std::runtime_error {
 public:
  ApiProblem(std::string code, std::string message, int status = 400);

  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  int status() const { return status_; }

  // {"success": false, "error": {"code": ..., "message": ...}}; the status is not part of it.
  JsonValue to_json() const;

 private:
  std::string code_;
  std::string message_;
  int status_;
};

// Problems shared by several modules, each built in one place.
inline ApiProblem forbidden() { return {"forbidden", "This request is not allowed.", 403}; }
inline ApiProblem route_not_found() { return {"not_found", "The requested API route was not found.", 404}; }
inline ApiProblem method_not_allowed() {
  return {"method_not_allowed", "This request method is not supported for the API route.", 405};
}
inline ApiProblem internal_error() { return {"internal_error", "The request could not be completed.", 500}; }

}  // namespace threadmere
