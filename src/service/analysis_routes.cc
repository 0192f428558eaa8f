#include "service/analysis_routes.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

#include "analysis/insights.h"
#include "analysis/message_pages.h"
#include "analysis/quick_take.h"
#include "analysis/reaction_insights.h"
#include "contracts/not_found.h"
#include "service/analysis_json.h"
#include "service/permission_action_service.h"
#include "service/responses.h"
#include "text/text_rules.h"

namespace threadmere {
namespace {

constexpr std::string_view CSV_HEADER = "\xEF\xBB\xBF" "date,direction,message,has_attachments\n";

// Streams the transcript: the byte order mark and header first, then the
// rows, several lines to a chunk so that a large export is not one write per
// message; the scan is released however the stream ends.
class TranscriptStream final : public ChunkSource {
 public:
  static constexpr size_t CHUNK_BYTES = 64 * 1024;
  static constexpr size_t LONGEST_LINE_GUESS = 1024;  // room enough that a chunk rarely grows

  explicit TranscriptStream(MessageScan rows) : rows_(std::move(rows)) {}
  ~TranscriptStream() override { rows_.release(); }

  std::optional<std::string> next() override {
    if (!header_sent_) {
      header_sent_ = true;
      return std::string(CSV_HEADER);
    }
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    std::string chunk;
    chunk.reserve(CHUNK_BYTES + LONGEST_LINE_GUESS);
    try {
      // One message record for the whole stream: its buffers are reused row after row.
      while (chunk.size() < CHUNK_BYTES && rows_.next(message_)) append_transcript_csv_line(chunk, message_);
    } catch (...) {
      // The rows read before the failure still go out; the failure follows them.
      if (chunk.empty()) throw;
      failure_ = std::current_exception();
    }
    if (chunk.empty()) return std::nullopt;
    return chunk;
  }
  void close() noexcept override { rows_.release(); }

 private:
  MessageScan rows_;
  CanonicalMessage message_;
  bool header_sent_ = false;
  std::exception_ptr failure_;
};

void append_two_digits(std::string& out, int value) {
  const char digits[2] = {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
  out.append(digits, 2);
}

// The shared date-time text form, written without formatting calls: the
// export writes one per row.
void append_date_text(std::string& out, const LocalDateTime& date) {
  if (date.year < 1 || date.year > 9999) {
    out += date.to_text();
    return;
  }
  append_two_digits(out, date.year / 100);
  append_two_digits(out, date.year % 100);
  out += '-';
  append_two_digits(out, date.month);
  out += '-';
  append_two_digits(out, date.day);
  out += 'T';
  append_two_digits(out, date.hour);
  out += ':';
  append_two_digits(out, date.minute);
  out += ':';
  append_two_digits(out, date.second);
  if (date.microsecond != 0) {
    out += '.';
    append_two_digits(out, date.microsecond / 10000);
    append_two_digits(out, date.microsecond / 100 % 100);
    append_two_digits(out, date.microsecond % 100);
  }
}

HttpResponse system_action(const HttpApp& app, std::string_view route_name,
                           void (PermissionActionService::*action)()) {
  try {
    PermissionActionService* service = app.permission_actions();
    if (service == nullptr) throw ActionUnavailableError("no permission actions");
    (service->*action)();
    JsonValue payload = JsonValue::object();
    payload["success"] = true;
    return json_response(payload);
  } catch (const ActionUnavailableError&) {
    return framework_problem("action_unavailable", "This system action is not available.", 409);
  } catch (...) {
    return safe_failure(route_name);
  }
}

}  // namespace

JsonValue success_with(std::string_view field, JsonValue value) {
  JsonValue payload = JsonValue::object();
  payload["success"] = true;
  payload[std::string(field)] = std::move(value);
  return payload;
}

PageRequest take_page_request(QueryMap& query) {
  PageRequest page;
  if (auto found = query.find("cursor"); found != query.end()) {
    if (const std::string* text = std::get_if<std::string>(&found->second)) page.cursor = *text;
    query.erase(found);
  }
  if (auto found = query.find("page_size"); found != query.end()) {
    page.page_size = AnalysisScope::parse_integer(found->second, "page_size", "Page size must be a whole number.");
    query.erase(found);
    if (page.page_size < MIN_PAGE_SIZE || page.page_size > MAX_PAGE_SIZE) throw invalid_page_size();
  }
  return page;
}

PageIncludes take_page_includes(QueryMap& query) {
  auto found = query.find("include");
  if (found == query.end()) return {};
  const QueryValue value = std::move(found->second);
  query.erase(found);
  // Read as a direction is: empty asks nothing, anything else is trimmed and
  // lower-cased, value by value.
  const std::string* text = std::get_if<std::string>(&value);
  if (text == nullptr) return {};
  return parse_page_includes(*text);
}

std::optional<int64_t> take_start_message(QueryMap& query) {
  auto found = query.find("at");
  if (found == query.end()) return std::nullopt;
  const std::optional<int64_t> at = AnalysisScope::optional_positive_int(found->second, "at");
  query.erase(found);
  return at;
}

std::optional<std::string> cursor_starting_at(const Archive& archive, const AnalysisScope& scope, int64_t message_id) {
  if (message_id == std::numeric_limits<int64_t>::max()) return std::nullopt;
  const std::optional<ResumePosition> position =
      with_reader(archive, [&](const Reader& reader) -> std::optional<ResumePosition> {
        Statement statement(reader.connection(), "SELECT date FROM message WHERE ROWID = ?");
        statement.bind(1, message_id);
        if (!statement.step()) return std::nullopt;
        const SqlValue date = statement.value(0);
        // Resuming after the next id at the same date starts at the message itself.
        if (const auto* integer = std::get_if<int64_t>(&date)) return ResumePosition{*integer, message_id + 1};
        if (std::holds_alternative<std::monostate>(date)) return ResumePosition{std::nullopt, message_id + 1};
        return std::nullopt;  // a date of another type has no cursor
      });
  if (!position) return std::nullopt;
  // The page would start at the first message of the scope from there on:
  // only when that is the message asked for does the cursor lead to it.
  MessageScan scan = archive.scan_messages(scope, position);
  const std::optional<CanonicalMessage> first = scan.next();
  if (!first || first->message_id != message_id) return std::nullopt;
  return encode_message_cursor(position->raw_date, position->message_id);
}

HttpResponse transcript_response(MessageScan rows, const std::string& file_name) {
  HttpResponse response;
  response.content_type = "text/csv; charset=UTF-8";
  response.set_header("Content-Disposition", "attachment; filename=\"" + file_name + "\"");
  response.chunks = std::make_shared<TranscriptStream>(std::move(rows));
  return response;
}

void append_csv_field(std::string& out, std::string_view value) {
  const auto needs_quotes = [](char c) { return c == ',' || c == '"' || c == '\n' || c == '\r'; };
  if (std::none_of(value.begin(), value.end(), needs_quotes)) {
    out += value;
    return;
  }
  out += '"';
  while (true) {
    const size_t quote = value.find('"');
    out += value.substr(0, quote);
    if (quote == std::string_view::npos) break;
    out += "\"\"";
    value.remove_prefix(quote + 1);
  }
  out += '"';
}

std::string csv_field(std::string_view value) {
  std::string field;
  append_csv_field(field, value);
  return field;
}

void append_transcript_csv_line(std::string& out, const CanonicalMessage& message) {
  if (message.date) append_date_text(out, *message.date);
  out += message.is_from_me ? ",sent," : ",received,";
  if (!message.text.empty()) {
    append_csv_field(out, message.text);
  } else {
    out += message.has_attachments ? "Attachment" : "No text";
  }
  out += message.has_attachments ? ",yes\n" : ",no\n";
}

std::string transcript_csv_line(const CanonicalMessage& message) {
  std::string line;
  append_transcript_csv_line(line, message);
  return line;
}

std::string transcript_file_name(std::chrono::system_clock::time_point now, int64_t conversation_id,
                                 std::string_view kind) {
  const std::time_t moment = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  char day[16] = "";
  if (localtime_r(&moment, &local) != nullptr) std::strftime(day, sizeof day, "%Y%m%d", &local);
  return "imessage-analysis-" + std::string(kind) + std::to_string(conversation_id) + "-" + day + ".csv";
}

void register_analysis_routes(HttpApp& app) {
  const HttpApp& self = app;
  app.add_route("GET", "/api/all-activity", [&self](const HttpRequest&) {
    return guarded_route("all_activity", [&] {
      return json_response(success_with("all_activity", archive_activity_json(get_all_activity(self.analysis()))));
    });
  });

  // The list's entry of one chat, so that a page opened on a link can name
  // its conversation before the whole list has arrived.
  app.add_route("GET", "/api/conversations/<conversation_id>", [&self](const HttpRequest& request) {
    return guarded_route("conversation", [&] {
      const std::string& segment = request.route_params.at("conversation_id");
      // Only a number names a conversation; any other segment stays an unknown route.
      if (segment.find_first_not_of("0123456789") != std::string::npos) return problem_response(route_not_found());
      const std::optional<int64_t> conversation_id =
          AnalysisScope::optional_positive_int(QueryValue(segment), "conversation_id");
      std::optional<ConversationRecord> record;
      if (conversation_id) record = self.analysis().get_conversation_list_entry(*conversation_id);
      if (!record) throw NotFound(NotFound::Kind::conversation);
      return json_response(success_with("conversation", record->to_json()));
    });
  });

  app.add_route("GET", "/api/insights", [&self](const HttpRequest& request) {
    return guarded_route("insights", [&] {
      // The whole archive: a conversation_id in the query has no say.
      QueryMap query = request.query_map();
      query.erase("conversation_id");
      const AnalysisScope scope = AnalysisScope::from_query(query);
      return json_response(success_with("insights", insights_json(get_insights(self.analysis(), scope))));
    });
  });

  app.add_route("GET", "/api/reactions", [&self](const HttpRequest& request) {
    return guarded_route("reactions", [&] {
      // The whole archive, as for the insights.
      QueryMap query = request.query_map();
      query.erase("conversation_id");
      const AnalysisScope scope = AnalysisScope::from_query(query);
      return json_response(
          success_with("reactions", reaction_insights_json(get_reaction_insights(self.analysis(), scope))));
    });
  });

  app.add_route("POST", "/api/system/full-disk-access", [&self](const HttpRequest&) {
    return system_action(self, "full_disk_access", &PermissionActionService::open_full_disk_access);
  });
  app.add_route("POST", "/api/system/reveal-app", [&self](const HttpRequest&) {
    return system_action(self, "reveal_app", &PermissionActionService::reveal_app);
  });
  app.add_route("POST", "/api/system/relaunch", [&self](const HttpRequest&) {
    return system_action(self, "relaunch", &PermissionActionService::relaunch_app);
  });
}

}  // namespace threadmere
