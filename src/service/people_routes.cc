/*
 * Answers GET /api/people with a JSON array built afresh from the app's analysis on each request;
 * the handler holds a reference to the app, which must therefore outlive the route.
 */
#include "service/people_routes.h"

#include <utility>

#include "analysis/people.h"
#include "service/analysis_json.h"
#include "service/analysis_routes.h"
#include "service/responses.h"

namespace threadmere {

void register_people_routes(HttpApp& app) {
  const HttpApp& self = app;
  app.add_route("GET", "/api/people", [&self](const HttpRequest&) {
    return guarded_route("people", [&] {
      JsonValue people = JsonValue::array();
      for (const Person& person : get_people(self.analysis())) people.push_back(person_json(person));
      return json_response(success_with("people", std::move(people)));
    });
  });
}

}  // namespace threadmere
