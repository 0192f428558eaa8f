/*
 * Writes legacy message rows as JSON in two ways: one builds a value tree, the other appends text
 * straight to the caller's string. Keys and their order must agree between the two, so a field
 * added to one belongs in the other. Both append overloads share one field writer and differ only
 * in how they finish the object.
 */
#include "legacy/legacy_rows.h"

namespace threadmere {
namespace {

void append_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_json_string(out, *text);
  } else {
    out += "null";
  }
}

// Leaves the object open, without its closing brace, so that a caller can add a field before
// ending it. Nothing is rolled back: when a writer throws, the part already appended stays in out.
void append_row_fields(std::string& out, const LegacyMessageRow& row) {
  out += "{\"message_id\": ";
  append_json_integer(out, row.message_id);
  out += ", \"text\": ";
  append_json_string(out, row.text);
  out += ", \"date\": ";
  if (row.date) {
    append_json_string(out, row.date->to_text());
  } else {
    out += "null";
  }
  out += row.is_from_me ? ", \"is_from_me\": true" : ", \"is_from_me\": false";
  out += row.has_attachments ? ", \"has_attachments\": true" : ", \"has_attachments\": false";
  out += ", \"contact\": ";
  append_json_string(out, row.contact);
  out += ", \"service\": ";
  append_optional_text(out, row.service);
  out += ", \"chat_room\": ";
  append_optional_text(out, row.chat_room);
  out += row.is_group_chat ? ", \"is_group_chat\": true" : ", \"is_group_chat\": false";
  out += ", \"participant_count\": ";
  append_json_integer(out, row.participant_count);
  out += ", \"chat_name\": ";
  append_json_string(out, row.chat_name);
  // Derived from the group flag here and again in conversation_type(), so the two spellings must
  // change together.
  out += row.is_group_chat ? ", \"conversation_type\": \"group\"" : ", \"conversation_type\": \"individual\"";
}

}  // namespace

JsonValue LegacyMessageRow::to_json() const {
  JsonValue record = JsonValue::object();
  record["message_id"] = message_id;
  record["text"] = text;
  // Both arms are made JsonValue so the conditional has one type and a missing date becomes a JSON
  // null, not a text.
  record["date"] = date ? JsonValue(date->to_text()) : JsonValue(nullptr);
  record["is_from_me"] = is_from_me;
  record["has_attachments"] = has_attachments;
  record["contact"] = contact;
  record["service"] = json_or_null(service);
  record["chat_room"] = json_or_null(chat_room);
  record["is_group_chat"] = is_group_chat;
  record["participant_count"] = participant_count;
  record["chat_name"] = chat_name;
  record["conversation_type"] = std::string(conversation_type());
  return record;
}

void append_legacy_row_json(std::string& out, const LegacyMessageRow& row) {
  append_row_fields(out, row);
  out += '}';
}

void append_legacy_row_json(std::string& out, const LegacyMessageRow& row,
                            const std::optional<SentimentScores>& sentiment) {
  append_row_fields(out, row);
  out += ", \"sentiment\": ";
  // The key is written even without scores, so a row with no tone stays distinct from one scored
  // at zero.
  if (sentiment) {
    out += "{\"compound\": ";
    out += format_real(sentiment->compound);
    out += ", \"positive\": ";
    out += format_real(sentiment->pos);
    out += ", \"negative\": ";
    out += format_real(sentiment->neg);
    out += ", \"neutral\": ";
    out += format_real(sentiment->neu);
    out += '}';
  } else {
    out += "null";
  }
  out += '}';
}

JsonValue tone_scores_json(const SentimentScores& scores) {
  return JsonValue{{"compound", scores.compound}, {"positive", scores.pos}, {"negative", scores.neg},
                   {"neutral", scores.neu}};
}

}  // namespace threadmere
