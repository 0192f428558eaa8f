// The response helpers every current route uses: JSON bodies, problem
// payloads, and the one place where a route's failures stop. They hold no
// state; a failure is logged through the thread-safe application log.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "contracts/api_problem.h"
#include "contracts/json_text.h"
#include "contracts/not_found.h"
#include "service/block_text.h"
#include "service/http_message.h"

namespace threadmere {

// Throws JsonWriteError when the value has no JSON text (a non-finite real).
HttpResponse json_response(const JsonValue& data, int status = 200);
// A body already written as JSON text, for routes that stream large bodies
// from typed records (append_json and its kin in json_text.h).
HttpResponse json_text_response(std::string body, int status = 200);
// The same for a body written in blocks: one block is the body, more are
// sent as they are (HttpResponse::body_blocks).
HttpResponse json_text_response(BlockText body, int status = 200);
// Gives the response the text as its whole body, in the same way.
void set_text_body(HttpResponse& response, BlockText body);

HttpResponse problem_response(const ApiProblem& problem);

HttpResponse framework_problem(std::string_view code, std::string_view message, int status);

// The 404 problem that answers a kind of NotFound.
ApiProblem not_found_problem(NotFound::Kind kind);

// Call from a catch (...) block: an ApiProblem becomes its payload, a
// NotFound its 404 problem, anything else one "API error route=<route>
// type=<type>" log line and "internal_error".
HttpResponse safe_failure(std::string_view route_name);

// Runs a route body and turns whatever it throws into its response.
template <typename Body>
HttpResponse guarded_route(std::string_view route_name, Body&& body) {
  try {
    return body();
  } catch (...) {
    return safe_failure(route_name);
  }
}

}  // namespace threadmere
