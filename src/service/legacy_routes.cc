/*
 * Answers the older GET API by running a LegacyAnalytics, made for the one request, over the
 * archive and writing the result as JSON or CSV. Handlers do their work inside legacy_route, which
 * turns an exception into the generic failure. Messages, sentiment and export pass typed rows from
 * the scan to a RowWriterThread, whose callback appends them to a BlockText; the handler may touch
 * that text again only after writer.finish(). Those three routes also share one LargeBodyTurn, so
 * their large bodies are built in turn. The remaining routes build a JSON tree on the request
 * worker itself.
 */
#include "service/legacy_routes.h"

#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <semaphore>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "legacy/legacy_analytics.h"
#include "service/analysis_routes.h"
#include "service/app_log.h"
#include "service/block_text.h"
#include "service/responses.h"
#include "service/row_writer_thread.h"
#include "text/text_rules.h"

namespace threadmere {
namespace {

// The column order binds both CSV writers: append_legacy_csv_line writes its fields by position,
// and legacy_csv_export follows the key order of the rows it is given.
constexpr std::string_view LEGACY_CSV_HEADER =
    "message_id,text,date,is_from_me,has_attachments,contact,service,chat_room,is_group_chat,participant_count,"
    "chat_name,conversation_type\r\n";

// A handle id beyond 64 bits names no handle the store could look up.
class HandleIdOutOfRange : public std::out_of_range {
 public:
  HandleIdOutOfRange() : std::out_of_range("handle_id beyond 64 bits") {}
};

// Unicode keeps every run of decimal digits contiguous and in order from
// zero, so a digit's value is its place in a run whose length is a multiple
// of ten. Digit-type characters outside such runs (superscripts, circled
// numbers) are not decimal and are refused.
std::optional<unsigned> decimal_digit_value(char32_t c) {
  // ASCII digits take this short cut and skip the search for the run's ends.
  if (c >= U'0' && c <= U'9') return static_cast<unsigned>(c - U'0');
  if (!text::is_digit(c)) return std::nullopt;
  // Widens from c to both ends of its digit run. The test first > 0 stops the unsigned value from
  // wrapping below zero.
  char32_t first = c;
  while (first > 0 && text::is_digit(first - 1)) --first;
  char32_t last = c;
  while (text::is_digit(last + 1)) ++last;
  // The Arabic-Indic three, U+0663, lies in the run U+0660 to U+0669: length 10, offset 3, value
  // 3. Several sets may touch: U+1D7D9 is 11 places into a run of fifty mathematical digits, and
  // 11 % 10 gives 1.
  if ((last - first + 1) % 10 != 0) return std::nullopt;
  return static_cast<unsigned>((c - first) % 10);
}

// Scans to the end so that a later duplicate wins: "limit=5&limit=9" gives 9. The pointer leads
// into request.query and lives no longer than it; null means absent, which differs from present
// but empty.
const std::string* last_value(const HttpRequest& request, std::string_view name) {
  const std::string* found = nullptr;
  for (const auto& [key, value] : request.query) {
    if (key == name) found = &value;
  }
  return found;
}

// A parameter that is present but empty comes back as an empty string, not as null; qint, by
// contrast, treats empty as absent.
std::optional<std::string> query_text(const HttpRequest& request, std::string_view name) {
  const std::string* value = last_value(request, name);
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

std::optional<int64_t> handle_id_parameter(const HttpRequest& request) {
  const std::string* value = last_value(request, "handle_id");
  if (value == nullptr || value->empty()) return std::nullopt;
  const std::optional<LenientInteger> number = read_lenient_integer(*value);
  if (!number) return std::nullopt;
  // The clamped value would name a different handle, so it is refused here, whereas qint accepts
  // it as a limit. An unreadable id such as "abc" counts as absent.
  if (number->beyond_64_bits) throw HandleIdOutOfRange();
  return number->value;
}

JsonValue json_rows(std::vector<JsonValue> rows) {
  // Starting from array() makes an empty list come out as [] and not as null.
  JsonValue array = JsonValue::array();
  for (JsonValue& row : rows) array.push_back(std::move(row));
  return array;
}

std::string csv_value(const JsonValue& value) {
  if (value.is_null()) return "";
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  // Strings go through csv_field because their JSON form would carry JSON's own quotes and
  // escapes; what is left, such as a number, reads the same in both formats.
  if (value.is_string()) return csv_field(value.get_ref<const std::string&>());
  return to_json_text(value);
}

// Locals of body, such as a writer thread or a held turn, are already destroyed by unwinding when
// the catch block runs, so the failure answer is made without holding the turn.
template <typename Body>
HttpResponse legacy_route(std::string_view route_name, Body&& body) {
  try {
    return body();
  } catch (...) {
    return safe_legacy_failure(route_name);
  }
}

// A database that cannot be opened is a normal answer here: success stays true, can_connect is
// false and error carries the code and message. When the database does not exist no reader is
// tried, and error stays null.
HttpResponse db_status(const Archive& archive) {
  const bool exists = archive.database_exists();
  bool can_connect = false;
  JsonValue problem = nullptr;
  if (exists) {
    try {
      Reader reader = archive.reader();
      // Set as soon as the reader exists, so that a failing close() cannot change the answer.
      can_connect = true;
      try {
        reader.close();
      } catch (...) {
        // Closing is tidying up; the answer is already known.
      }
    } catch (...) {
      problem = JsonValue{{"code", "messages_access_unavailable"},
                          {"message", "Messages access is unavailable. Check Full Disk Access and try again."}};
      log("DB connection error type=" + current_exception_type_name());
    }
  }
  return json_response(
      JsonValue{{"success", true}, {"exists", exists}, {"can_connect", can_connect}, {"error", std::move(problem)}});
}

}  // namespace

// Works in one pass over code points: sign, then digits gathered into an unsigned magnitude, with
// the sign applied at the end. " +1_000 " gives 1000 and "-007" gives -7, while "", "+", "1.5" and
// "1__0" give null.
std::optional<LenientInteger> read_lenient_integer(std::string_view utf8) {
  const std::u32string text = text::decode_utf8(text::trim(utf8));
  size_t position = 0;
  bool negative = false;
  if (position < text.size() && (text[position] == U'+' || text[position] == U'-')) {
    negative = text[position] == U'-';
    ++position;
  }
  // Magnitudes up to 2^63 fit: the most negative value has no positive twin.
  constexpr uint64_t LARGEST_MAGNITUDE = uint64_t{1} << 63;
  uint64_t magnitude = 0;
  bool beyond = false;
  bool previous_was_digit = false;
  bool any_digit = false;
  for (; position < text.size(); ++position) {
    if (text[position] == U'_') {
      // An underscore needs a digit before it and some character after it, which refuses "_1",
      // "1__0" and "1_".
      if (!previous_was_digit || position + 1 >= text.size()) return std::nullopt;
      previous_was_digit = false;
      continue;
    }
    const std::optional<unsigned> digit = decimal_digit_value(text[position]);
    if (!digit) return std::nullopt;
    previous_was_digit = any_digit = true;
    // Once the value is too large the loop still checks the remaining characters, so twenty nines
    // followed by "x" are null and not a clamped number.
    if (!beyond) {
      // Tests before multiplying, so magnitude never passes 2^63 = 9223372036854775808. With
      // 922337203685477580 gathered, a next digit 8 gives exactly 2^63 and is kept; a 9 lowers the
      // bound to 922337203685477579 and sets beyond.
      if (magnitude > (LARGEST_MAGNITUDE - *digit) / 10) {
        beyond = true;
      } else {
        magnitude = magnitude * 10 + *digit;
      }
    }
  }
  if (!any_digit || !previous_was_digit) return std::nullopt;
  // 2^63 is a valid magnitude only with a minus sign; the largest positive value is one less.
  if (!negative && magnitude == LARGEST_MAGNITUDE) beyond = true;
  if (beyond) {
    return LenientInteger{negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max(), true};
  }
  // The negation is done in unsigned arithmetic, where it cannot overflow: magnitude 5 becomes
  // 2^64 - 5, which converts to -5, and 2^63 converts to the smallest int64_t.
  const int64_t value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return LenientInteger{value, false};
}

// The result is null only when default_value is null; a caller that passes a number may
// dereference it directly, as the word-frequency route does.
std::optional<int64_t> qint(const HttpRequest& request, std::string_view name, std::optional<int64_t> default_value) {
  const std::string* value = last_value(request, name);
  if (value == nullptr || value->empty()) return default_value;
  const std::optional<LenientInteger> number = read_lenient_integer(*value);
  return number ? std::optional<int64_t>(number->value) : default_value;
}

// The filters of a legacy request, with the route's own default row limit;
// the direction is left to the one route that reads it.
LegacyQuery legacy_query(const HttpRequest& request, std::optional<int64_t> default_limit) {
  // Can throw HandleIdOutOfRange, so it is called inside legacy_route.
  return {.handle_id = handle_id_parameter(request),
          .limit = qint(request, "limit", default_limit),
          .search_term = query_text(request, "search"),
          .start_date = query_text(request, "start"),
          .end_date = query_text(request, "end"),
          .direction = std::nullopt};
}

HttpResponse safe_legacy_failure(std::string_view route_name) {
  // Only the exception's type is logged, and nothing of the exception goes into the response.
  log("Legacy API error route=" + std::string(route_name) + " type=" + current_exception_type_name());
  return json_response(internal_error().to_json(), 500);
}

std::string legacy_csv_export(const std::vector<JsonValue>& rows) {
  std::string body(LEGACY_CSV_HEADER);
  for (const JsonValue& row : rows) {
    // A flag, not a look at body, decides on the comma, because a first field may be empty and
    // still needs one after it.
    bool first = true;
    for (const auto& [key, value] : row.items()) {
      if (!first) body += ',';
      first = false;
      body += csv_value(value);
    }
    body += "\r\n";
  }
  return body;
}

// Follows LEGACY_CSV_HEADER field by field, and a null adds nothing between its commas. Id 7, text
// "a,b", no date, sent by the user and without attachments starts the line as 7,"a,b",,true,false,
void append_legacy_csv_line(std::string& out, const LegacyMessageRow& row) {
  const auto optional_text = [&](const std::optional<std::string>& text) {
    if (text) out += csv_field(*text);
  };
  append_json_integer(out, row.message_id);
  out += ',';
  out += csv_field(row.text);
  out += ',';
  if (row.date) out += csv_field(row.date->to_text());
  // The literals carry the neighbouring commas: this one closes the date and opens the next field,
  // so the line below starts without a comma.
  out += row.is_from_me ? ",true," : ",false,";
  out += row.has_attachments ? "true," : "false,";
  out += csv_field(row.contact);
  out += ',';
  optional_text(row.service);
  out += ',';
  optional_text(row.chat_room);
  out += row.is_group_chat ? ",true," : ",false,";
  append_json_integer(out, row.participant_count);
  out += ',';
  out += csv_field(row.chat_name);
  out += ',';
  // Appended without csv_field, so conversation_type() must not return text that holds a comma, a
  // quote or a line break.
  out += row.conversation_type();
  out += "\r\n";
}

// A whole row list of the older API (messages, tone, the CSV) is built in
// memory before it is sent, and without a small limit it can be as large as
// the archive's text. Such lists are built one at a time, so that requests
// in parallel do not multiply the server's peak memory; every other request
// runs meanwhile, and a small list never waits.
class LargeBodyTurn {
 public:
  // Gives the turn back on every way out of a handler, exceptions included. It can be moved but
  // not copied, and a move empties the source, so release() runs once per acquire(). A null
  // pointer stands for a small list that took no turn.
  class Held {
   public:
    explicit Held(std::binary_semaphore* turn) : turn_(turn) {}
    Held(Held&& other) noexcept : turn_(std::exchange(other.turn_, nullptr)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (turn_ != nullptr) turn_->release();
    }

   private:
    std::binary_semaphore* turn_;
  };

  // Waits for the turn when the list may be large; holds nothing otherwise.
  Held take(const std::optional<int64_t>& limit) {
    // No limit counts as large. The default of 250 for messages passes at once, 1000 still passes
    // and 1001 waits; an export without a limit parameter waits too.
    if (limit && *limit <= LEGACY_WORD_ROWS_LIMIT) return Held(nullptr);
    turn_.acquire();
    // The Held points into this object, which must outlive it.
    return Held(&turn_);
  }

 private:
  std::binary_semaphore turn_{1};
};

void register_legacy_routes(HttpApp& app, ContactEnricher contact_enricher) {
  // The handlers keep this reference and the raw scorer pointer, so the archive and the analysis
  // must outlive the app's routes; run_server declares the analysis before the app for that.
  const Archive& archive = app.archive();
  const SentimentAnalyzer* scorer = app.analysis().sentiment_analyzer();
  // Shared by the three handlers that capture it, which keeps the one semaphore alive as long as
  // any of them exists.
  const auto turn = std::make_shared<LargeBodyTurn>();

  app.add_route("GET", "/api/db-status", [&archive](const HttpRequest&) {
    return legacy_route("db_status", [&] { return db_status(archive); });
  });

  app.add_route("GET", "/api/contacts", [&archive, scorer, contact_enricher](const HttpRequest&) {
    return legacy_route("contacts", [&] {
      return json_response(JsonValue{
          {"success", true},
          {"contacts", json_rows(LegacyAnalytics(archive, scorer, contact_enricher).get_all_contacts())}});
    });
  });

  // The row lists are written straight from typed rows, chunk by chunk, into
  // the bytes the JSON tree would have given, in blocks (block_text.h), on a
  // thread of their own beside the scan (row_writer_thread.h).
  app.add_route("GET", "/api/messages", [&archive, scorer, turn](const HttpRequest& request) {
    return legacy_route("messages", [&] {
      BlockText text("{\"success\": true, \"messages\": [");
      int64_t count = 0;
      // The callback uses text and count by reference, so both are declared before the writer and
      // destroyed after it. count also decides on the separator: the first row sees 0 and gets no
      // comma.
      RowWriterThread writer([&](std::span<LegacyMessageRow> rows) {
        for (const LegacyMessageRow& row : rows) {
          if (count++ > 0) text.tail() += ", ";
          append_legacy_row_json(text.tail(), row);
          text.end_piece();
        }
      });
      LegacyQuery query = legacy_query(request, LEGACY_MESSAGES_LIMIT);
      query.direction = query_text(request, "direction");
      // Held until the response object has been built, so the turn covers making the body and not
      // sending it.
      const LargeBodyTurn::Held held = turn->take(query.limit);
      LegacyAnalytics(archive, scorer).visit_messages(query, writer.visitor());
      // Must come before text and count are used below: until then the writer's thread may still
      // be appending rows.
      writer.finish();
      std::string& body = text.tail();
      body += "], \"count\": ";
      append_json_integer(body, count);
      body += '}';
      return json_text_response(std::move(text));
    });
  });

  app.add_route("GET", "/api/sentiment", [&archive, scorer, turn](const HttpRequest& request) {
    return legacy_route("sentiment", [&] {
      LegacyToneTally tone(scorer);
      BlockText text("{\"success\": true, \"messages\": [");
      int64_t count = 0;
      RowWriterThread writer([&](std::span<LegacyMessageRow> rows) {
        for (const LegacyMessageRow& row : rows) {
          if (count++ > 0) text.tail() += ", ";
          // One call to score() gives the row's own tone and feeds the averages and counts written
          // after finish().
          append_legacy_row_json(text.tail(), row, tone.score(row.text, row.is_from_me));
          text.end_piece();
        }
      });
      const LegacyQuery query = legacy_query(request, LEGACY_MESSAGES_LIMIT);
      const LargeBodyTurn::Held held = turn->take(query.limit);
      LegacyAnalytics(archive, scorer).visit_messages(query, writer.visitor());
      writer.finish();
      std::string& body = text.tail();
      body += "], \"user_sentiment\": ";
      append_json(body, tone.user_average());
      body += ", \"others_sentiment\": ";
      append_json(body, tone.others_average());
      body += ", \"overall_sentiment\": ";
      append_json(body, tone.overall_average());
      body += ", \"user_count\": ";
      append_json_integer(body, tone.user_count());
      body += ", \"others_count\": ";
      append_json_integer(body, tone.others_count());
      body += ", \"count\": ";
      append_json_integer(body, count);
      body += '}';
      return json_text_response(std::move(text));
    });
  });

  app.add_route("GET", "/api/stats", [&archive, scorer](const HttpRequest& request) {
    return legacy_route("stats", [&] {
      JsonValue stats = LegacyAnalytics(archive, scorer).get_conversation_stats(legacy_query(request, std::nullopt));
      return json_response(JsonValue{{"success", true}, {"stats", std::move(stats)}});
    });
  });

  app.add_route("GET", "/api/word-frequency", [&archive, scorer](const HttpRequest& request) {
    return legacy_route("word_frequency", [&] {
      LegacyAnalytics analytics(archive, scorer);
      const LegacyQuery query = legacy_query(request, LEGACY_WORD_ROWS_LIMIT);
      // Holds a value in every case, because the default passed is not null.
      const int64_t top_n = *qint(request, "top_n", LEGACY_TOP_WORDS);
      const std::optional<std::string>& search = query.search_term;
      WordCounter counter;
      analytics.visit_messages(query, [&](std::span<LegacyMessageRow> rows) {
        // With top_n at 0 or below no words are counted, but the scan still runs, so a read error
        // still ends in the failure answer.
        if (top_n <= 0) return;
        for (const LegacyMessageRow& row : rows) {
          if (row.has_scorable_text()) count_legacy_words(row.text, counter);
        }
      });
      JsonValue words = JsonValue::array();
      // A negative top_n cast straight to size_t would become a huge count; it is turned into 0
      // instead.
      for (const auto& [word, count] : counter.most_common(top_n > 0 ? static_cast<size_t>(top_n) : 0)) {
        words.push_back(JsonValue{{"word", word}, {"count", count}});
      }
      JsonValue timeline = nullptr;
      // A search of white space alone gets a null timeline, though search_term below still returns
      // the text as it was sent.
      if (search && !text::trim(*search).empty()) {
        timeline = analytics.get_search_timeline(query);
      }
      return json_response(JsonValue{{"success", true},
                                     {"word_frequency", std::move(words)},
                                     {"timeline", std::move(timeline)},
                                     {"search_term", json_or_null(search)}});
    });
  });

  app.add_route("GET", "/api/export", [&archive, scorer, turn](const HttpRequest& request) {
    return legacy_route("export", [&] {
      // The braces matter: with parentheses this line would declare a function. The header goes in
      // first, so an export without rows is still a valid CSV of one line.
      BlockText text{std::string(LEGACY_CSV_HEADER)};
      RowWriterThread writer([&](std::span<LegacyMessageRow> rows) {
        for (const LegacyMessageRow& row : rows) {
          append_legacy_csv_line(text.tail(), row);
          text.end_piece();
        }
      });
      const LegacyQuery query = legacy_query(request, std::nullopt);
      const LargeBodyTurn::Held held = turn->take(query.limit);
      LegacyAnalytics(archive, scorer).visit_messages(query, writer.visitor());
      writer.finish();
      HttpResponse response;
      response.content_type = "text/csv; charset=UTF-8";
      response.set_header("Content-Disposition",
                          "attachment; filename=\"" + std::string(LEGACY_EXPORT_FILE_NAME) + "\"");
      set_text_body(response, std::move(text));
      return response;
    });
  });

  app.add_route("GET", "/api/quick-stats", [&archive, scorer](const HttpRequest&) {
    return legacy_route("quick_stats", [&] {
      JsonValue stats = LegacyAnalytics(archive, scorer).get_quick_stats();
      JsonValue payload = JsonValue{{"success", true}};
      // The figures are placed beside "success" at the top level, not under a key of their own as
      // in /api/stats.
      for (auto& [key, value] : stats.items()) payload[key] = std::move(value);
      return json_response(payload);
    });
  });

  app.add_route("GET", "/api/contact-timeline", [&archive, scorer](const HttpRequest& request) {
    return legacy_route("contact_timeline", [&] {
      // "week" applies only when group_by is absent; an empty group_by is passed on as an empty
      // string.
      const std::string group_by = query_text(request, "group_by").value_or("week");
      JsonValue timeline =
          LegacyAnalytics(archive, scorer).get_contact_timeline(legacy_query(request, std::nullopt), group_by);
      JsonValue payload = JsonValue{{"success", true}};
      for (auto& [key, value] : timeline.items()) payload[key] = std::move(value);
      return json_response(payload);
    });
  });
}

}  // namespace threadmere
