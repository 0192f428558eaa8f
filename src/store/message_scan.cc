#include "store/message_scan.h"

#include <cmath>
#include <limits>

#include "store/display_text.h"
#include "store/imessage_extractor.h"
#include "store/typedstream_decoder.h"
#include "text/text_rules.h"

namespace threadmere {
namespace {

// Cocoa nanoseconds of local midnight at the start of a day. A midnight that
// a 64-bit count cannot hold becomes an infinite bound, so the range still
// admits every dated message on that side instead of failing.
SqlParameter local_midnight_bound(std::chrono::year_month_day day) {
  const auto seconds = local_to_unix_seconds(static_cast<int>(day.year()), static_cast<int>(unsigned(day.month())),
                                             static_cast<int>(unsigned(day.day())));
  if (!seconds) return static_cast<double>(day.year() < std::chrono::year(2001) ? -INFINITY : INFINITY);
  const double nanoseconds = (static_cast<double>(*seconds) - static_cast<double>(COCOA_EPOCH_OFFSET)) * 1e9;
  if (nanoseconds >= 9223372036854775807.0) return INFINITY;
  if (nanoseconds < -9223372036854775808.0) return -INFINITY;
  return static_cast<int64_t>(nanoseconds);
}

void bind_all(Statement& statement, const std::vector<SqlParameter>& parameters) {
  int index = 1;
  for (const SqlParameter& parameter : parameters) {
    std::visit([&](auto value) { statement.bind(index, value); }, parameter);
    ++index;
  }
}

// Values are read through sqlite3_column_value: one call per column instead
// of one per question asked of it. They are valid until the next step.

// Neither null nor zero; a stored text or blob counts when it is not empty.
bool truthy(sqlite3_value* value) {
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
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
  const int size = sqlite3_value_bytes(value);
  const std::string_view text = bytes == nullptr ? std::string_view() : std::string_view(bytes, size);
  if (!text::is_valid_utf8(text)) throw DatabaseError("stored text is not valid UTF-8", SQLITE_MISMATCH);
  return text;
}

void assign_optional_text(sqlite3_value* value, std::optional<std::string>& out) {
  if (sqlite3_value_type(value) == SQLITE_NULL) {
    out.reset();
  } else if (out) {
    out->assign(valid_text(value));
  } else {
    out.emplace(valid_text(value));
  }
}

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

CandidateQuery build_candidate_query(sqlite3* db, const AnalysisScope& scope,
                                     const std::optional<ResumePosition>& cursor, bool include_conversation,
                                     const std::optional<int64_t>& handle_id) {
  const SchemaFragments fragments = probe_schema(db);
  std::vector<std::string> conditions = {fragments.reaction_type + " = 0", fragments.system_type + " = 0"};
  CandidateQuery query;
  std::string join;
  std::string conversation_column = "NULL";
  if (scope.conversation_id()) {
    join = " JOIN chat_message_join cmj ON cmj.message_id = message.ROWID";
    conditions.push_back("cmj.chat_id = ?");
    query.parameters.push_back(*scope.conversation_id());
  } else if (include_conversation) {
    join = " LEFT JOIN chat_message_join cmj ON cmj.message_id = message.ROWID";
  }
  if (scope.conversation_id() || include_conversation) {
    conversation_column = include_conversation ? "cmj.chat_id" : "NULL";
  }
  if (handle_id) {
    conditions.push_back(
        "message.ROWID IN (SELECT scoped_cmj.message_id FROM chat_message_join scoped_cmj "
        "JOIN chat_handle_join scoped_chj ON scoped_cmj.chat_id = scoped_chj.chat_id "
        "WHERE scoped_chj.handle_id = ?)");
    query.parameters.push_back(*handle_id);
  }
  if (scope.start_date()) {
    conditions.push_back("message.date >= ?");
    query.parameters.push_back(local_midnight_bound(*scope.start_date()));
  }
  if (scope.end_date()) {
    conditions.push_back("message.date < ?");
    const auto next_day = std::chrono::year_month_day(std::chrono::sys_days(*scope.end_date()) + std::chrono::days(1));
    query.parameters.push_back(local_midnight_bound(next_day));
  }
  if (scope.direction() == "sent") conditions.push_back("message.is_from_me = 1");
  if (scope.direction() == "received") conditions.push_back("message.is_from_me = 0");
  if (cursor) {
    if (!cursor->raw_date) {
      conditions.push_back("message.date IS NULL AND message.ROWID < ?");
      query.parameters.push_back(cursor->message_id);
    } else {
      conditions.push_back("(message.date < ? OR message.date IS NULL OR (message.date = ? AND message.ROWID < ?))");
      query.parameters.push_back(*cursor->raw_date);
      query.parameters.push_back(*cursor->raw_date);
      query.parameters.push_back(cursor->message_id);
    }
  }
  conditions.push_back("(COALESCE(message.text, '') != '' OR " + fragments.attributed_body + " IS NOT NULL OR " +
                       fragments.cached_attachment_flag + " != 0 OR " + fragments.joined_attachment_test + ")");

  query.sql = "SELECT message.ROWID AS message_id, message.text AS text, " + fragments.attributed_body +
              " AS attributed_body, message.date AS raw_date, message.is_from_me, message.handle_id, (" +
              fragments.cached_attachment_flag + " != 0 OR " + fragments.joined_attachment_test +
              ") AS has_attachments, " + fragments.reaction_type + " AS associated_message_type, " +
              fragments.system_type + " AS item_type, " + fragments.service + " AS service, " +
              fragments.room_names + " AS cache_roomnames, " + conversation_column +
              " AS conversation_id FROM message" + join + " WHERE ";
  for (size_t index = 0; index < conditions.size(); ++index) {
    if (index > 0) query.sql += " AND ";
    query.sql += conditions[index];
  }
  query.sql += " ORDER BY message.date DESC, message.ROWID DESC";
  return query;
}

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

std::string extract_text_from_attributed(const SqlValue& attributed_body) {
  if (const SqlBlob* blob = std::get_if<SqlBlob>(&attributed_body)) return decode_attributed_body(blob->bytes);
  return {};  // null, or a value that is not bytes
}

void normalize_canonical_message(const Statement& row, const CandidateColumns& columns, LocalTimeCache& local_times,
                                 CanonicalMessage& message) {
  sqlite3_stmt* statement = row.get();
  const auto column = [statement](int index) { return sqlite3_column_value(statement, index); };
  message.message_id = sqlite3_value_int64(column(columns.message_id));
  assign_value(column(columns.raw_date), message.raw_date);
  sqlite3_value* text = column(columns.text);
  const std::string_view plain = sqlite3_value_type(text) == SQLITE_NULL ? std::string_view() : valid_text(text);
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
      message.text.clear();
    }
  } else {
    message.text.clear();
  }
  message.date = local_times.convert(message.raw_date);
  message.is_from_me = truthy(column(columns.is_from_me));
  message.handle_id = optional_integer(column(columns.handle_id));
  message.has_attachments = truthy(column(columns.has_attachments));
  message.is_reaction = truthy(column(columns.associated_message_type));
  message.is_system = truthy(column(columns.item_type));
  message.conversation_id = optional_integer(column(columns.conversation_id));
  assign_optional_text(column(columns.service), message.service);
  assign_optional_text(column(columns.cache_roomnames), message.chat_room);
}

CanonicalMessage normalize_canonical_message(const Statement& row, const CandidateColumns& columns) {
  LocalTimeCache local_times;
  CanonicalMessage message;
  normalize_canonical_message(row, columns, local_times, message);
  return message;
}

bool canonical_message_matches(const CanonicalMessage& message, const AnalysisScope& scope,
                               std::string_view folded_search) {
  if (message.is_reaction || message.is_system) return false;
  if (message.text.empty()) {
    if (scope.content_scope() == CONTENT_SCOPE_MESSAGES_ONLY || !message.has_attachments) return false;
  }
  if (scope.search()) {
    if (message.text.empty()) return false;
    return text::case_fold(message.text).find(folded_search) != std::string::npos;
  }
  return true;
}

MessageScan::MessageScan(iMessageExtractor& extractor, AnalysisScope scope, std::optional<ResumePosition> cursor,
                         bool include_conversation, std::optional<int64_t> handle_id)
    : extractor_(&extractor),
      scope_(std::move(scope)),
      cursor_(cursor),
      include_conversation_(include_conversation),
      handle_id_(handle_id) {
  if (scope_.search()) folded_search_ = text::case_fold(*scope_.search());
}

MessageScan::MessageScan(MessageScan&& other) noexcept
    : extractor_(other.extractor_),
      scope_(std::move(other.scope_)),
      cursor_(other.cursor_),
      include_conversation_(other.include_conversation_),
      handle_id_(other.handle_id_),
      folded_search_(std::move(other.folded_search_)),
      db_(std::exchange(other.db_, nullptr)),
      statement_(std::move(other.statement_)),
      columns_(std::move(other.columns_)),
      local_times_(other.local_times_),
      ended_(std::exchange(other.ended_, true)) {}

void MessageScan::start() {
  extractor_->connect();
  db_ = extractor_->conn();
  const CandidateQuery query =
      build_candidate_query(db_, scope_, cursor_, include_conversation_, handle_id_);
  statement_ = std::make_unique<Statement>(db_, query.sql);
  bind_all(*statement_, query.parameters);
  columns_ = std::make_unique<CandidateColumns>(*statement_);
}

std::optional<CanonicalMessage> MessageScan::next() {
  CanonicalMessage message;
  if (!next(message)) return std::nullopt;
  return message;
}

bool MessageScan::next(CanonicalMessage& message) {
  if (ended_) return false;
  try {
    if (!statement_) start();
    if (extractor_->conn() != db_) throw DatabaseError("the scan's connection was closed", SQLITE_MISUSE);
    while (statement_->step()) {
      normalize_canonical_message(*statement_, *columns_, local_times_, message);
      if (canonical_message_matches(message, scope_, folded_search_)) return true;
    }
  } catch (...) {
    release();
    throw;
  }
  release();
  return false;
}

void MessageScan::release() noexcept {
  if (ended_) return;
  ended_ = true;
  columns_.reset();
  statement_.reset();  // finalized before its connection closes
  if (db_ != nullptr) extractor_->release_connection(db_);
  db_ = nullptr;
}

}  // namespace threadmere
