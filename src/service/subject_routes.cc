#include "service/subject_routes.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "analysis/analysis_panels.h"
#include "analysis/insights.h"
#include "analysis/media_pages.h"
#include "analysis/message_pages.h"
#include "analysis/people.h"
#include "analysis/quick_take.h"
#include "analysis/reaction_insights.h"
#include "contracts/not_found.h"
#include "service/analysis_json.h"
#include "service/analysis_routes.h"
#include "service/responses.h"

namespace threadmere {
namespace {

// What one scoped request runs over once its subject is known.
struct SubjectScope {
  AnalysisScope scope;
  std::optional<int64_t> id;        // names the export; null only for a scope the analysis refuses
  std::optional<JsonValue> record;  // the subject's own record, in place of the chat's
};

struct Subject {
  std::string_view path;        // the route prefix, with its id parameter
  std::string_view id_name;     // that parameter: its name in a refusal too
  std::string_view route_name;  // what the log calls its routes: "<route_name>_summary", ...
  std::string_view export_kind;
  // Checked after the id and the scope's own fields, in that order; a
  // subject that does not exist is refused here.
  std::function<SubjectScope(ConversationAnalysis&, AnalysisScope)> resolve;
};

// The private copy of the query a subject route validates: the path's id,
// checked first, stands in for any conversation_id of the query, since the
// scope is named by the subject's id.
QueryMap subject_query(const Subject& subject, const HttpRequest& request) {
  QueryMap query = request.query_map();
  const std::string name(subject.id_name);
  const std::optional<int64_t> id =
      AnalysisScope::optional_positive_int(QueryValue(request.route_params.at(name)), name);
  query["conversation_id"] = id ? QueryValue(*id) : QueryValue();
  return query;
}

SubjectScope conversation_scope(ConversationAnalysis&, AnalysisScope scope) {
  std::optional<int64_t> id = scope.conversation_id();
  return {std::move(scope), id, std::nullopt};
}

SubjectScope person_scope(ConversationAnalysis& analysis, AnalysisScope scope) {
  const std::optional<int64_t> person_id = scope.conversation_id();
  std::optional<Person> person = person_id ? find_person(analysis, *person_id) : std::nullopt;
  if (!person) throw NotFound(NotFound::Kind::person);
  return {scope.over_conversations(person->conversation_ids), person->person_id, person_json(*person)};
}

const Subject SUBJECTS[] = {
    {"/api/conversations/<conversation_id>", "conversation_id", "conversation", "", conversation_scope},
    {"/api/people/<person_id>", "person_id", "person", "person-", person_scope},
};

// The record with its "conversation" member replaced, in place, by the
// subject's own record; a record without that member stays as it is.
JsonValue as_subject(JsonValue record, const SubjectScope& subject) {
  if (!subject.record || !record.is_object() || !record.contains("conversation")) return record;
  JsonValue replaced = JsonValue::object();
  for (const auto& [key, value] : record.items()) {
    if (key == "conversation") {
      replaced["person"] = *subject.record;
    } else {
      replaced[key] = value;
    }
  }
  return replaced;
}

// A route answering one JSON record of the subject under `field`, its last path segment.
void add_record_route(HttpApp& app, const Subject& subject, std::string field,
                      std::function<JsonValue(ConversationAnalysis&, const SubjectScope&)> compute) {
  const HttpApp& self = app;
  app.add_route("GET", std::string(subject.path) + "/" + field,
                [&self, &subject, field, compute = std::move(compute)](const HttpRequest& request) {
                  return guarded_route(std::string(subject.route_name) + "_" + field, [&] {
                    const AnalysisScope scope = AnalysisScope::from_query(subject_query(subject, request));
                    const SubjectScope over = subject.resolve(self.analysis(), scope);
                    return json_response(success_with(field, as_subject(compute(self.analysis(), over), over)));
                  });
                });
}

void register_subject(HttpApp& app, const Subject& subject) {
  const HttpApp& self = app;
  const std::string path(subject.path);
  const std::string route_name(subject.route_name);

  add_record_route(app, subject, "summary", [](ConversationAnalysis& analysis, const SubjectScope& over) {
    return quick_take_json(get_quick_take(analysis, over.scope));
  });
  for (const char* panel : {"overview", "activity", "language"}) {
    add_record_route(app, subject, panel, [panel](ConversationAnalysis& analysis, const SubjectScope& over) {
      return panel_json(get_detailed_analysis(analysis, panel, over.scope));
    });
  }
  add_record_route(app, subject, "insights", [](ConversationAnalysis& analysis, const SubjectScope& over) {
    return insights_json(get_insights(analysis, over.scope));
  });
  add_record_route(app, subject, "reactions", [](ConversationAnalysis& analysis, const SubjectScope& over) {
    return reaction_insights_json(get_reaction_insights(analysis, over.scope));
  });

  app.add_route("GET", path + "/messages", [&self, &subject, route_name](const HttpRequest& request) {
    return guarded_route(route_name + "_messages", [&] {
      QueryMap query = subject_query(subject, request);
      PageRequest page = take_page_request(query);
      const std::optional<int64_t> at = take_start_message(query);
      const PageIncludes includes = take_page_includes(query);
      const SubjectScope over = subject.resolve(self.analysis(), AnalysisScope::from_query(query));
      if (at && (!page.cursor || page.cursor->empty())) {
        page.cursor = cursor_starting_at(self.archive(), over.scope, *at);
      }
      return json_response(success_with(
          "messages", get_scoped_message_page(self.analysis(), over.scope, page.page_size, page.cursor, includes)));
    });
  });

  app.add_route("GET", path + "/media", [&self, &subject, route_name](const HttpRequest& request) {
    return guarded_route(route_name + "_media", [&] {
      QueryMap query = subject_query(subject, request);
      const PageRequest page = take_page_request(query);
      const SubjectScope over = subject.resolve(self.analysis(), AnalysisScope::from_query(query));
      return json_response(
          success_with("media", get_scoped_media_page(self.analysis(), over.scope, page.page_size, page.cursor)));
    });
  });

  app.add_route("GET", path + "/export", [&self, &subject, route_name](const HttpRequest& request) {
    return guarded_route(route_name + "_export", [&] {
      const SubjectScope over =
          subject.resolve(self.analysis(), AnalysisScope::from_query(subject_query(subject, request)));
      MessageScan rows = iter_scoped_export_rows(self.archive(), over.scope);
      return transcript_response(
          std::move(rows), transcript_file_name(self.archive().environment().now(), *over.id, subject.export_kind));
    });
  });
}

}  // namespace

void register_subject_routes(HttpApp& app) {
  for (const Subject& subject : SUBJECTS) register_subject(app, subject);
}

}  // namespace threadmere
