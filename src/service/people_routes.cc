#include "service/people_routes.h"

#include <optional>
#include <string>
#include <utility>

#include "analysis/analysis_panels.h"
#include "analysis/insights.h"
#include "analysis/media_pages.h"
#include "analysis/message_pages.h"
#include "analysis/people.h"
#include "analysis/quick_take.h"
#include "analysis/reaction_insights.h"
#include "service/analysis_routes.h"
#include "service/responses.h"

namespace threadmere {
namespace {

// A person's route, checked in the order of its conversation sibling: the
// id, the scope's own fields, then whether the id is a person's.
struct PersonRequest {
  QueryMap query;
  std::optional<int64_t> person_id;
};

PersonRequest person_request(const HttpRequest& request) {
  PersonRequest parsed{.query = request.query_map(), .person_id = std::nullopt};
  parsed.person_id =
      AnalysisScope::optional_positive_int(QueryValue(request.route_params.at("person_id")), "person_id");
  // The scope is named by the person's id, as a conversation's is by its own.
  parsed.query["conversation_id"] = parsed.person_id ? QueryValue(*parsed.person_id) : QueryValue();
  return parsed;
}

struct PersonScope {
  Person person;
  AnalysisScope scope;
};

PersonScope person_scope(ConversationAnalysis& analysis, const std::optional<int64_t>& person_id,
                         const AnalysisScope& scope) {
  std::optional<Person> person = person_id ? find_person(analysis, *person_id) : std::nullopt;
  if (!person) throw person_not_found();
  AnalysisScope over = scope.over_conversations(person->conversation_ids);
  return {std::move(*person), std::move(over)};
}

}  // namespace

JsonValue with_person_record(const JsonValue& record, const JsonValue& person) {
  if (!record.is_object() || !record.contains("conversation")) return record;
  JsonValue replaced = JsonValue::object();
  for (const auto& [key, value] : record.items()) {
    if (key == "conversation") {
      replaced["person"] = person;
    } else {
      replaced[key] = value;
    }
  }
  return replaced;
}

void register_people_routes(HttpApp& app) {
  const HttpApp& self = app;
  app.add_route("GET", "/api/people", [&self](const HttpRequest&) {
    return guarded_route("people", [&] {
      JsonValue people = JsonValue::array();
      for (const Person& person : get_people(self.analysis())) people.push_back(person.to_json());
      return json_response(success_with("people", std::move(people)));
    });
  });

  app.add_route("GET", "/api/people/<person_id>/summary", [&self](const HttpRequest& request) {
    return guarded_route("person_summary", [&] {
      PersonRequest parsed = person_request(request);
      const AnalysisScope scope = AnalysisScope::from_query(parsed.query);
      const PersonScope person = person_scope(self.analysis(), parsed.person_id, scope);
      const JsonValue summary = get_quick_take(self.analysis(), person.scope);
      return json_response(success_with("summary", with_person_record(summary, person.person.to_json())));
    });
  });

  app.add_route("GET", "/api/people/<person_id>/<panel:overview|activity|language>",
                [&self](const HttpRequest& request) {
                  const std::string& panel = request.route_params.at("panel");
                  return guarded_route("person_" + panel, [&] {
                    PersonRequest parsed = person_request(request);
                    const AnalysisScope scope = AnalysisScope::from_query(parsed.query);
                    const PersonScope person = person_scope(self.analysis(), parsed.person_id, scope);
                    const JsonValue record = get_detailed_analysis(self.analysis(), panel, person.scope);
                    return json_response(success_with(panel, with_person_record(record, person.person.to_json())));
                  });
                });

  app.add_route("GET", "/api/people/<person_id>/insights", [&self](const HttpRequest& request) {
    return guarded_route("person_insights", [&] {
      PersonRequest parsed = person_request(request);
      const AnalysisScope scope = AnalysisScope::from_query(parsed.query);
      const PersonScope person = person_scope(self.analysis(), parsed.person_id, scope);
      const JsonValue insights = get_insights(self.analysis(), person.scope);
      return json_response(success_with("insights", with_person_record(insights, person.person.to_json())));
    });
  });

  app.add_route("GET", "/api/people/<person_id>/reactions", [&self](const HttpRequest& request) {
    return guarded_route("person_reactions", [&] {
      PersonRequest parsed = person_request(request);
      const AnalysisScope scope = AnalysisScope::from_query(parsed.query);
      const PersonScope person = person_scope(self.analysis(), parsed.person_id, scope);
      return json_response(success_with("reactions", get_reaction_insights(self.analysis(), person.scope)));
    });
  });

  app.add_route("GET", "/api/people/<person_id>/messages", [&self](const HttpRequest& request) {
    return guarded_route("person_messages", [&] {
      PersonRequest parsed = person_request(request);
      PageRequest page = take_page_request(parsed.query);
      const std::optional<int64_t> at = take_start_message(parsed.query);
      const PageIncludes includes = take_page_includes(parsed.query);
      const AnalysisScope scope = AnalysisScope::from_query(parsed.query);
      const PersonScope person = person_scope(self.analysis(), parsed.person_id, scope);
      if (at && (!page.cursor || page.cursor->empty())) {
        page.cursor = cursor_starting_at(self.archive(), person.scope, *at);
      }
      return json_response(success_with(
          "messages",
          get_scoped_message_page(self.analysis(), person.scope, page.page_size, page.cursor, includes)));
    });
  });

  app.add_route("GET", "/api/people/<person_id>/media", [&self](const HttpRequest& request) {
    return guarded_route("person_media", [&] {
      PersonRequest parsed = person_request(request);
      const PageRequest page = take_page_request(parsed.query);
      const AnalysisScope scope = AnalysisScope::from_query(parsed.query);
      const PersonScope person = person_scope(self.analysis(), parsed.person_id, scope);
      return json_response(
          success_with("media", get_scoped_media_page(self.analysis(), person.scope, page.page_size, page.cursor)));
    });
  });

  app.add_route("GET", "/api/people/<person_id>/export", [&self](const HttpRequest& request) {
    return guarded_route("person_export", [&] {
      PersonRequest parsed = person_request(request);
      const AnalysisScope scope = AnalysisScope::from_query(parsed.query);
      const PersonScope person = person_scope(self.analysis(), parsed.person_id, scope);
      MessageScan rows = iter_scoped_export_rows(self.archive(), person.scope);
      return transcript_response(
          std::move(rows), transcript_file_name(self.archive().environment().now(), person.person.person_id, "person-"));
    });
  });
}

}  // namespace threadmere
