/*
 * Looks up chats, participants and handles with SQL on the reader's connection and returns the
 * results as values of their own. Lookups of a single chat, message or handle go through
 * prepared(), which keeps one statement per slot, while first_chats_of keeps one per list length.
 * The two lookups that take a list of handles scan the whole handle table with a statement made
 * for that call. A kept statement is reset at its next use, not when a lookup ends.
 */
#include "store/chat_directory.h"

#include <unordered_set>

#include "store/participant_address.h"
#include "text/text_rules.h"

namespace threadmere {

// Null and invalid UTF-8 both give nullopt, while an empty stored name comes back as an empty
// string.
std::optional<std::string> read_chat_name(const Statement& statement, int column) {
  if (statement.is_null(column)) return std::nullopt;
  const std::string_view name = statement.blob_view(column);  // the stored bytes, unchecked
  if (!text::is_valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

// The sql is used just to fill an empty slot and is ignored afterwards, so callers sharing a slot
// must pass the same text: chat and chat_values both use chat_. The reset comes before the caller
// binds, because SQLite refuses to bind to a statement that is still on a row.
Statement& ChatDirectory::prepared(std::optional<Statement>& slot, std::string_view sql) {
  if (!slot) slot.emplace(reader_.connection(), sql);
  slot->reset();
  return *slot;
}

std::optional<StoredChat> ChatDirectory::chat(int64_t conversation_id) {
  Statement& statement = prepared(chat_, "SELECT chat_identifier, display_name, style FROM chat WHERE ROWID = ?");
  statement.bind(1, conversation_id);
  if (!statement.step()) return std::nullopt;
  return StoredChat{.conversation_id = conversation_id,
                    .display_name = read_chat_name(statement, 1),
                    .style = statement.optional_integer(2)};
}

std::optional<StoredChatValues> ChatDirectory::chat_values(int64_t conversation_id) {
  Statement& statement = prepared(chat_, "SELECT chat_identifier, display_name, style FROM chat WHERE ROWID = ?");
  statement.bind(1, conversation_id);
  if (!statement.step()) return std::nullopt;
  return StoredChatValues{statement.value(0), statement.value(1), statement.value(2)};
}

// Join rows whose handle is missing or has no address are left out here but counted by
// participant_count: three join rows, one with a null address, give two addresses and a count of
// 3.
std::vector<std::string> ChatDirectory::participants(int64_t conversation_id) {
  Statement& statement = prepared(participants_,
                                  "SELECT handle.id FROM chat_handle_join chj "
                                  "JOIN handle ON handle.ROWID = chj.handle_id "
                                  "WHERE chj.chat_id = ? AND handle.id IS NOT NULL AND handle.id != '' "
                                  "ORDER BY chj.rowid");
  statement.bind(1, conversation_id);
  std::vector<std::string> addresses;
  while (statement.step()) addresses.push_back(normalize_participant_address(statement.text_view(0)));
  return addresses;
}

int64_t ChatDirectory::participant_count(int64_t conversation_id) {
  Statement& statement = prepared(participant_count_, "SELECT COUNT(*) FROM chat_handle_join WHERE chat_id = ?");
  statement.bind(1, conversation_id);
  return statement.step() ? statement.integer(0) : 0;
}

std::optional<int64_t> ChatDirectory::first_chat_of(int64_t message_id) {
  Statement& statement = prepared(first_chat_, "SELECT MIN(chat_id) FROM chat_message_join WHERE message_id = ?");
  statement.bind(1, message_id);
  if (!statement.step()) return std::nullopt;
  // MIN without GROUP BY yields a row even when nothing matches, so a message in no chat shows up
  // as a null here.
  return statement.optional_integer(0);
}

// The list length shapes the SQL: three ids need "?, ?, ?". Nothing here splits a long list, so it
// must stay within SQLite's limit on parameters. GROUP BY gives no row for a message without a
// chat, and a repeated id does no harm.
std::unordered_map<int64_t, int64_t> ChatDirectory::first_chats_of(std::span<const int64_t> message_ids) {
  std::unordered_map<int64_t, int64_t> chats;
  if (message_ids.empty()) return chats;
  auto slot = first_chats_.find(message_ids.size());
  if (slot == first_chats_.end()) {
    std::string sql = "SELECT message_id, MIN(chat_id) FROM chat_message_join WHERE message_id IN (";
    for (size_t index = 0; index < message_ids.size(); ++index) sql += index == 0 ? "?" : ", ?";
    sql += ") GROUP BY message_id";
    slot = first_chats_.try_emplace(message_ids.size(), reader_.connection(), sql).first;
  }
  Statement& statement = slot->second;
  statement.reset();
  int parameter = 1;
  for (const int64_t id : message_ids) statement.bind(parameter++, id);
  while (statement.step()) {
    if (!statement.is_null(1)) chats[statement.integer(0)] = statement.integer(1);
  }
  return chats;
}

std::unordered_map<int64_t, std::string> ChatDirectory::handle_addresses(std::span<const int64_t> handle_ids) {
  std::unordered_map<int64_t, std::string> addresses;
  if (handle_ids.empty()) return addresses;
  const std::unordered_set<int64_t> wanted(handle_ids.begin(), handle_ids.end());
  // The handle table is small (one row per address and service), so it is
  // read whole rather than asked one id at a time.
  Statement statement(reader_.connection(), "SELECT ROWID, id FROM handle");
  while (statement.step()) {
    if (!wanted.contains(statement.integer(0)) || statement.is_null(1)) continue;
    std::string address = normalize_participant_address(statement.text_view(1));
    // Normalizing can leave nothing of a stored address; such a handle gets no entry, as if it had
    // no address.
    if (!address.empty()) addresses.emplace(statement.integer(0), std::move(address));
  }
  return addresses;
}

std::optional<SqlValue> ChatDirectory::handle_address(int64_t handle_id) {
  Statement& statement = prepared(handle_, "SELECT id FROM handle WHERE ROWID = ?");
  statement.bind(1, handle_id);
  if (!statement.step()) return std::nullopt;
  return statement.value(0);
}

std::vector<StoredHandle> ChatDirectory::handles_with_addresses(std::span<const int64_t> handle_ids) {
  const std::unordered_set<int64_t> wanted(handle_ids.begin(), handle_ids.end());
  Statement statement(reader_.connection(),
                      "SELECT ROWID, id, service, CASE WHEN instr(id, '@') > 0 THEN 'email' "
                      "WHEN id LIKE '+%' OR length(id) >= 10 THEN 'phone' ELSE 'other' END "
                      "FROM handle WHERE id IS NOT NULL AND id != ''");
  std::vector<StoredHandle> handles;
  while (statement.step()) {
    if (!wanted.contains(statement.integer(0))) continue;
    handles.push_back({statement.integer(0), statement.value(1), statement.value(2), statement.value(3)});
  }
  return handles;
}

}  // namespace threadmere
