/*
 * Builds the responses that routes return. JSON values, problems and finished text all end in
 * json_text_response, which sets the status and content type, while safe_failure turns the
 * exception being handled into a problem along the same path.
 */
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
  // The empty std::string picks the other overload, which fills in status and type before the
  // blocks are attached.
  HttpResponse response = json_text_response(std::string(), status);
  set_text_body(response, std::move(body));
  return response;
}

void set_text_body(HttpResponse& response, BlockText body) {
  std::vector<std::string> blocks = body.take_blocks();
  // A single block is moved into body without joining or copying; otherwise body is emptied, so
  // the text is held in one place only.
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

ApiProblem not_found_problem(NotFound::Kind kind) {
  switch (kind) {
    case NotFound::Kind::conversation:
      return {"conversation_not_found", "The requested conversation was not found.", 404};
    case NotFound::Kind::person:
      return {"person_not_found", "The requested person was not found.", 404};
    case NotFound::Kind::attachment:
      return {"attachment_not_found", "The requested attachment was not found.", 404};
    case NotFound::Kind::attachment_file:
      return {"attachment_missing", "The attachment's file is not on this computer.", 404};
    case NotFound::Kind::panel:
      return {"invalid_panel", "The requested analysis section is not available.", 404};
  }
  return route_not_found();
}

HttpResponse safe_failure(std::string_view route_name) {
  try {
    // Rethrows the exception in flight to sort it by type; with none being handled, this would end
    // the program through std::terminate.
    throw;
  } catch (const ApiProblem& problem) {
    return problem_response(problem);
  } catch (const NotFound& missing) {
    return problem_response(not_found_problem(missing.kind()));
  } catch (...) {
    // Only the route and the exception's type are logged, not its message, and the client gets the
    // general internal error.
    log("API error route=" + std::string(route_name) + " type=" + current_exception_type_name());
    return problem_response(internal_error());
  }
}

}  // namespace threadmere
