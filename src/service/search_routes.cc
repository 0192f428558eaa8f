/*
 * Registers one GET handler that turns the query into a page request, includes and an archive-wide
 * scope, then answers with one page of messages, all inside the shared route guard.
 */
#include "service/search_routes.h"

#include "analysis/archive_search.h"
#include "service/analysis_routes.h"
#include "service/responses.h"
#include "text/text_rules.h"

namespace threadmere {

void register_search_routes(HttpApp& app) {
  const HttpApp& self = app;
  // The handler keeps a reference to app, so app must outlive its routes.
  app.add_route("GET", "/api/search", [&self](const HttpRequest& request) {
    return guarded_route("search", [&] {
      QueryMap query = request.query_map();
      query.erase("conversation_id");  // the whole archive, whatever the query says
      // Nothing to search for is told before anything else is checked.
      const auto search = query.find("search");
      // An absent field and one that holds no string both give null here, and so end in the same
      // refusal as blank text.
      const std::string* text = search == query.end() ? nullptr : std::get_if<std::string>(&search->second);
      if (text == nullptr || text::trim(*text).empty()) throw missing_search();
      const PageRequest page = take_page_request(query);
      const PageIncludes includes = take_page_includes(query);
      const AnalysisScope scope = AnalysisScope::from_query(query);
      return json_response(success_with(
          "messages", get_archive_search_page(self.analysis(), scope, page.page_size, page.cursor, includes)));
    });
  });
}

}  // namespace threadmere
