/*
 * Answers a request by passing it through the local-authority check, the route table and the
 * matched handler, and then adds the no-store headers. Refusals on that path are ordinary
 * responses, while an exception from it ends in the generic 500 page. create_app() fills the table
 * before it hands the application out; handling a request only reads it, and what a request adds
 * goes into a copy of that request. The handlers reach the analysis and the resource folders
 * through the HttpApp they were bound to.
 */
#include "service/http_app.h"

#include "service/analysis_routes.h"
#include "service/attachment_routes.h"
#include "service/people_routes.h"
#include "service/responses.h"
#include "service/search_routes.h"
#include "service/static_files.h"
#include "service/subject_routes.h"

namespace threadmere {
namespace {

HttpResponse forbidden_error() { return problem_response(forbidden()); }
HttpResponse not_found_error() { return problem_response(route_not_found()); }

HttpResponse serve_file(const StaticFile& file) {
  HttpResponse response;
  response.content_type = file.content_type;
  response.body = file.bytes;
  return response;
}

HttpResponse serve_lookup(const StaticLookup& lookup) {
  switch (lookup.outcome) {
    case StaticLookup::Outcome::served:
      return serve_file(lookup.file);
    case StaticLookup::Outcome::outside_root:
      return forbidden_error();
    // Leaves the switch for the 404 below, which also answers an outcome that has no case here.
    case StaticLookup::Outcome::missing:
      break;
  }
  return not_found_error();
}

HttpResponse index(const HttpApp& app) {
  return serve_lookup(read_static_file({app.resources().template_dir}, "index.html"));
}

HttpResponse static_assets(const HttpApp& app, const HttpRequest& request) {
  const std::string& filepath = request.route_params.at("filepath");
  // Judged on the text of the path, before any folder is read. The lookup can still report a place
  // outside the root, and serve_lookup() answers 403 for that too.
  if (!stays_inside_root(filepath)) return forbidden_error();
  return serve_lookup(read_static_file({app.resources().template_dir, app.resources().assets_dir}, filepath));
}

HttpResponse conversations_route(const HttpApp& app) {
  return guarded_route("conversations", [&] {
    JsonValue conversations = JsonValue::array();
    for (const ConversationRecord& record : app.analysis().get_conversations()) {
      conversations.push_back(record.to_json());
    }
    JsonValue payload = JsonValue::object();
    payload["success"] = true;
    payload["conversations"] = std::move(conversations);
    return json_response(payload);
  });
}

}  // namespace

void disable_sensitive_caching(HttpResponse& response) {
  response.set_header("Cache-Control", "no-store");
  response.set_header("X-Content-Type-Options", "nosniff");
}

HttpResponse generic_error_page() {
  HttpResponse response;
  response.status = 500;
  response.content_type = "text/html; charset=utf-8";
  response.body =
      "<!doctype html><html><head><title>500 Internal Server Error</title></head><body>"
      "<h1>Internal Server Error</h1><p>The server could not complete the request.</p></body></html>";
  // Set here as well, because handle() returns this page straight from its catch and never reaches
  // its own call.
  disable_sensitive_caching(response);
  return response;
}

HttpApp::HttpApp(ConversationAnalysis& analysis, std::optional<std::string> expected_authority,
                 PermissionActionService* permission_actions, ResourcePaths resources)
    : analysis_(analysis),
      expected_authority_(std::move(expected_authority)),
      permission_actions_(permission_actions),
      resources_(std::move(resources)) {}

bool HttpApp::restrict_to_local_app(const HttpRequest& request) const {
  // Without an expected authority the check is off and each request is admitted.
  if (!expected_authority_) return true;
  // Every copy counts: a second Host or Origin would otherwise pass unseen
  // behind a good first one.
  const std::vector<const std::string*> hosts = request.headers_named("Host");
  // Compared as exact text: with "localhost:8000" expected, a Host of "localhost" is refused, and
  // so is a request without any Host.
  if (hosts.size() != 1 || *hosts.front() != *expected_authority_) return false;
  const std::vector<const std::string*> origins = request.headers_named("Origin");
  if (origins.size() > 1) return false;
  // Origin may be missing or empty, but one that names something must be our own authority over
  // plain http. The text "null" is therefore refused.
  return origins.empty() || origins.front()->empty() || *origins.front() == "http://" + *expected_authority_;
}

HttpResponse HttpApp::route(const HttpRequest& request) const {
  if (!restrict_to_local_app(request)) return forbidden_error();
  Router::Match match = router_.match(request.method, request.path);
  if (match.handler == nullptr) {
    // A path that exists under other methods gets 405 with those methods joined in Allow, such as
    // "GET, POST"; a path with none gets 404.
    if (match.allowed_methods.empty()) return not_found_error();
    HttpResponse response = problem_response(method_not_allowed());
    std::string allow;
    for (const std::string& method : match.allowed_methods) allow += (allow.empty() ? "" : ", ") + method;
    response.set_header("Allow", allow);
    return response;
  }
  // The caller's request is const, so the parameters taken from the path go into a copy, and that
  // copy is what the handler sees.
  HttpRequest routed = request;
  routed.route_params = std::move(match.params);
  return (*match.handler)(routed);
}

HttpResponse HttpApp::handle(const HttpRequest& request) const {
  HttpResponse response;
  try {
    response = route(request);
  } catch (...) {
    return generic_error_page();
  }
  // Done after routing, so the 403, 404 and 405 answers get these headers as well as the handlers'
  // own.
  disable_sensitive_caching(response);
  return response;
}

std::unique_ptr<HttpApp> create_app(ConversationAnalysis& analysis, std::optional<std::string> expected_authority,
                                    PermissionActionService* permission_actions, ResourcePaths resources) {
  auto app = std::make_unique<HttpApp>(analysis, std::move(expected_authority), permission_actions,
                                       std::move(resources));
  // The handlers keep a reference to the application that holds them. It lives on the heap, so
  // moving the returned unique_ptr leaves the reference valid.
  const HttpApp& self = *app;
  app->add_route("GET", "/", [&self](const HttpRequest&) { return index(self); });
  app->add_route("GET", "/static/<filepath:path>",
                 [&self](const HttpRequest& request) { return static_assets(self, request); });
  app->add_route("GET", "/api/conversations", [&self](const HttpRequest&) { return conversations_route(self); });
  register_analysis_routes(*app);
  register_subject_routes(*app);
  register_people_routes(*app);
  register_search_routes(*app);
  register_attachment_routes(*app);
  return app;
}

}  // namespace threadmere
