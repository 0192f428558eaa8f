/*
 * Reads the current row of a stepped candidate statement into a CanonicalMessage that the caller
 * reuses. CandidateColumns turns column names into indexes once, and normalize_canonical_message
 * then fetches each value by index and passes it to a helper that goes by the value's storage
 * type. Every field is assigned on each row, so nothing of the row before remains. The indexes
 * belong to the statement they were built from and must be used with that one.
 */
#include "store/candidate_row.h"

#include "store/display_text.h"
#include "store/typedstream_decoder.h"
#include "text/text_rules.h"

namespace threadmere {

CandidateColumns::CandidateColumns(const Statement& statement)
    : message_id(statement.column("message_id")),
      text(statement.column("text")),
      attributed_body(statement.column("attributed_body")),
      raw_date(statement.column("raw_date")),
      is_from_me(statement.column("is_from_me")),
      handle_id(statement.column("handle_id")),
      has_attachments(statement.column("has_attachments")),
      associated_message_type(statement.column("associated_message_type")),
      item_type(statement.column("item_type")),
      service(statement.column("service")),
      cache_roomnames(statement.column("cache_roomnames")),
      conversation_id(statement.column("conversation_id")) {}

namespace {

// Values are read through sqlite3_column_value: one call per column instead
// of one per question asked of it. They are valid until the next step.

// Neither null nor zero; a stored text or blob counts when it is not empty.
bool truthy(sqlite3_value* value) {
  // The type decides, not the number a text spells: integer 0 is false, but the text '0' is one
  // byte long and so true.
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
      return sqlite3_value_int64(value) != 0;
    case SQLITE_FLOAT:
      return sqlite3_value_double(value) != 0.0;
    case SQLITE_NULL:
      return false;
    default:
      return sqlite3_value_bytes(value) > 0;
  }
}

std::optional<int64_t> optional_integer(sqlite3_value* value) {
  if (sqlite3_value_type(value) == SQLITE_NULL) return std::nullopt;
  return sqlite3_value_int64(value);
}

// A stored text must be valid UTF-8, or the row fails to read.
std::string_view valid_text(sqlite3_value* value) {
  // The text call comes first because it may convert the value, and the byte count must measure
  // the converted UTF-8. The view points into memory SQLite owns, so callers copy from it before
  // the next step.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
  const int size = sqlite3_value_bytes(value);
  const std::string_view text = bytes == nullptr ? std::string_view() : std::string_view(bytes, size);
  if (!text::is_valid_utf8(text)) throw DatabaseError("stored text is not valid UTF-8", SQLITE_MISMATCH);
  return text;
}

// A null destroys the string held; otherwise a string already there is assigned in place and can
// reuse its buffer.
void assign_optional_text(sqlite3_value* value, std::optional<std::string>& out) {
  if (sqlite3_value_type(value) == SQLITE_NULL) {
    out.reset();
  } else if (out) {
    out->assign(valid_text(value));
  } else {
    out.emplace(valid_text(value));
  }
}

// Keeps the stored type, since the date conversion treats integers, reals and texts differently. A
// null becomes monostate, and a blob is copied without the UTF-8 check that a text must pass.
void assign_value(sqlite3_value* value, SqlValue& out) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
      out = static_cast<int64_t>(sqlite3_value_int64(value));
      return;
    case SQLITE_FLOAT:
      out = sqlite3_value_double(value);
      return;
    case SQLITE_TEXT:
      out = std::string(valid_text(value));
      return;
    case SQLITE_BLOB: {
      const void* bytes = sqlite3_value_blob(value);
      const int size = sqlite3_value_bytes(value);
      out = SqlBlob{bytes == nullptr ? std::string() : std::string(static_cast<const char*>(bytes), size)};
      return;
    }
    default:
      out = std::monostate{};
  }
}

}  // namespace

void normalize_canonical_message(const Statement& row, const CandidateColumns& columns,
                                 LocalTimeCache& local_times, CanonicalMessage& message) {
  sqlite3_stmt* statement = row.get();
  const auto column = [statement](int index) { return sqlite3_column_value(statement, index); };
  message.message_id = sqlite3_value_int64(column(columns.message_id));
  assign_value(column(columns.raw_date), message.raw_date);
  sqlite3_value* text = column(columns.text);
  // A throw here leaves message half filled, with this row's id and raw date but the other fields
  // of the row before, so it must not be used after an exception.
  const std::string_view plain = sqlite3_value_type(text) == SQLITE_NULL ? std::string_view() : valid_text(text);
  // Trimming just decides whether the column counts as blank; the cleaner receives the untrimmed
  // text.
  if (!text::trim(plain).empty()) {
    clean_valid_display_text(plain, message.text);
  } else if (sqlite3_value* body = column(columns.attributed_body); sqlite3_value_type(body) == SQLITE_BLOB) {
    // Bodies are decoded only when the text column is blank; anything but bytes reads as no text.
    const auto* bytes = static_cast<const char*>(sqlite3_value_blob(body));
    const int size = sqlite3_value_bytes(body);
    const std::optional<std::string_view> decoded =
        attributed_body_text(bytes == nullptr ? std::string_view() : std::string_view(bytes, size));
    if (decoded) {
      clean_valid_display_text(*decoded, message.text);  // the decoder gives well-formed UTF-8 only
    } else {
      // A body that cannot be decoded is no error. The text must still be cleared, or the previous
      // row's text would stay.
      message.text.clear();
    }
  } else {
    message.text.clear();
  }
  // Converts the value stored in message above, so raw_date has to be assigned first.
  message.date = local_times.convert(message.raw_date);
  message.is_from_me = truthy(column(columns.is_from_me));
  message.handle_id = optional_integer(column(columns.handle_id));
  message.has_attachments = truthy(column(columns.has_attachments));
  // Any non-zero type sets the flag; no range is checked here.
  message.is_reaction = truthy(column(columns.associated_message_type));
  message.is_system = truthy(column(columns.item_type));
  message.conversation_id = optional_integer(column(columns.conversation_id));
  assign_optional_text(column(columns.service), message.service);
  assign_optional_text(column(columns.cache_roomnames), message.chat_room);
}

}  // namespace threadmere
