#include "service/responses.h"

#include <string>
#include <utility>

#include "service/app_log.h"

namespace threadmere {

HttpResponse json_response(const JsonValue& data, int status) { return json_text_response(to_json_text(data), status); }

HttpResponse json_text_response(std::string body, int status) {
  HttpResponse response;
  response.status = status;
  response.content_type = "application/json";
  response.body = std::move(body);
  return response;
}

HttpResponse json_text_response(BlockText body, int status) {
  HttpResponse response = json_text_response(std::string(), status);
  set_text_body(response, std::move(body));
  return response;
}

void set_text_body(HttpResponse& response, BlockText body) {
  std::vector<std::string> blocks = body.take_blocks();
  if (blocks.size() == 1) {
    response.body = std::move(blocks.front());
  } else {
    response.body.clear();
    response.body_blocks = std::move(blocks);
  }
}

HttpResponse problem_response(const ApiProblem& problem) {
  return json_response(problem.to_json(), problem.status());
}

HttpResponse framework_problem(std::string_view code, std::string_view message, int status) {
  return problem_response(ApiProblem(std::string(code), std::string(message), status));
}

HttpResponse safe_failure(std::string_view route_name) {
  try {
    throw;
  } catch (const ApiProblem& problem) {
    return problem_response(problem);
  } catch (...) {
    log("API error route=" + std::string(route_name) + " type=" + current_exception_type_name());
    return problem_response(internal_error());
  }
}

}  // namespace threadmere
