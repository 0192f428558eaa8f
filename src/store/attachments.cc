/*
 * Reads attachment rows through a SELECT fitted to the columns the database turns out to have, so
 * that one row_of serves older and newer schemas. Both public reads begin with select_columns,
 * take an empty text to mean that there are no attachments, and add their own FROM and WHERE. Each
 * row then goes through row_of, which finds its columns by alias.
 */
#include "store/attachments.h"

#include <set>
#include <string_view>

#include "text/text_rules.h"

namespace threadmere {
namespace {

// These names go into the SQL unquoted and serve as aliases as well, so they must be plain
// identifiers and match the names row_of asks for.
constexpr std::string_view ATTACHMENT_COLUMNS[] = {"guid",          "filename",    "mime_type",  "uti",
                                                   "transfer_name", "total_bytes", "is_sticker", "created_date"};

// The SQL must yield a column called "name". The transparent comparison lets contains take a
// string_view without building a string.
std::set<std::string, std::less<>> names_of(const Reader& reader, std::string_view sql) {
  std::set<std::string, std::less<>> names;
  Statement statement = reader.prepare(sql);
  const int name = statement.column("name");
  while (statement.step()) names.emplace(statement.text_view(name));
  return names;
}

// "SELECT attachment.ROWID AS attachment_id, <each column or NULL> ..." for
// what this database has; empty when it has no attachment table or no join.
std::string select_columns(const Reader& reader) {
  const auto tables = names_of(reader, "SELECT name FROM sqlite_master WHERE type = 'table'");
  // The join table is required even for a read by ROWID, which does not use it, so both reads
  // agree on whether a database has attachments.
  if (!tables.contains("attachment") || !tables.contains("message_attachment_join")) return {};
  const auto columns = names_of(reader, "PRAGMA table_info(attachment)");
  std::string select = "SELECT attachment.ROWID AS attachment_id";
  for (const std::string_view column : ATTACHMENT_COLUMNS) {
    select += ", ";
    // A missing column keeps its alias: without is_sticker the text has "NULL AS is_sticker", and
    // row_of reads that as false.
    select += columns.contains(column) ? "attachment." + std::string(column) : std::string("NULL");
    select += " AS ";
    select += column;
  }
  return select;
}

// Text as stored, or nullopt where it is NULL, empty or not UTF-8: a name
// that cannot be shown is no name.
std::optional<std::string> text_at(const Statement& statement, int column) {
  if (statement.is_null(column)) return std::nullopt;
  const std::string_view bytes = statement.blob_view(column);
  if (bytes.empty() || !text::is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::optional<int64_t> integer_at(const Statement& statement, int column) {
  // SQLite lets a column hold values of other types. Text or a real number gives nullopt here
  // instead of being converted.
  if (sqlite3_column_type(statement.get(), column) != SQLITE_INTEGER) return std::nullopt;
  return statement.integer(column);
}

AttachmentRow row_of(const Statement& statement) {
  AttachmentRow row;
  row.attachment_id = statement.integer(statement.column("attachment_id"));
  row.guid = text_at(statement, statement.column("guid"));
  // A path is bytes: one that is not UTF-8 is still looked up (and refused
  // or found missing there), never dropped as if it were empty.
  if (const int filename = statement.column("filename"); !statement.is_null(filename)) {
    row.filename = std::string(statement.blob_view(filename));
  }
  row.mime_type = text_at(statement, statement.column("mime_type"));
  row.uti = text_at(statement, statement.column("uti"));
  row.transfer_name = text_at(statement, statement.column("transfer_name"));
  row.total_bytes = integer_at(statement, statement.column("total_bytes"));
  row.is_sticker = integer_at(statement, statement.column("is_sticker")).value_or(0) != 0;
  row.created_date = integer_at(statement, statement.column("created_date"));
  return row;
}

}  // namespace

std::optional<AttachmentRow> read_attachment(const Reader& reader, int64_t attachment_id) {
  const std::string select = select_columns(reader);
  if (select.empty()) return std::nullopt;
  Statement statement = reader.prepare(select + " FROM attachment WHERE attachment.ROWID = ?");
  statement.bind(1, attachment_id);
  if (!statement.step()) return std::nullopt;
  return row_of(statement);
}

std::unordered_map<int64_t, std::vector<AttachmentRow>> read_message_attachments(
    const Reader& reader, std::span<const int64_t> message_ids) {
  std::unordered_map<int64_t, std::vector<AttachmentRow>> attachments;
  if (message_ids.empty()) return attachments;
  const std::string select = select_columns(reader);
  if (select.empty()) return attachments;
  Statement statement = reader.prepare(select +
                                       " FROM message_attachment_join maj JOIN attachment ON attachment.ROWID = "
                                       "maj.attachment_id WHERE maj.message_id = ? ORDER BY attachment.ROWID");
  for (const int64_t message_id : message_ids) {
    // A repeated id would append its rows a second time. An id without rows gets no entry, so a
    // repeat of it is queried again, which adds nothing.
    if (attachments.contains(message_id)) continue;
    statement.bind(1, message_id);
    while (statement.step()) attachments[message_id].push_back(row_of(statement));
    // SQLite refuses a new binding on a statement that has been stepped and not reset, so this
    // must come before the next message's bind.
    statement.reset();
  }
  return attachments;
}

}  // namespace threadmere
