// The iMessageExtractor is the one object through which the service reaches
// the Messages database. Every operation opens the database read-only, reads,
// and closes it again before it returns; when the live file cannot be opened
// in place, a private temporary copy is read instead and removed on close.
// The process makes one extractor and uses it from one thread at a time: it
// has no locks. Destroying it closes the connection and removes any copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "contracts/analysis_scope.h"
#include "store/contact_name_lookup.h"
#include "store/conversation_record.h"
#include "store/message_scan.h"
#include "store/sqlite_handle.h"

namespace threadmere {

inline constexpr std::string_view TEMPORARY_DIRECTORY_PREFIX = "imessage_db_";
inline constexpr std::string_view COPY_FILE_NAME = "chat_copy.db";

// "~/Library/Messages/chat.db" under the user's home directory.
std::filesystem::path default_db_path();

// Nothing can be found at the database path.
class DatabaseNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A chat's stored name at `column`, or nullopt when it has none. A name that
// is not valid UTF-8 counts as none, so the chat is named after its
// participants like an unnamed one instead of failing every list it is in.
std::optional<std::string> read_chat_name(const Statement& statement, int column);

// A chat row of the list query, before it becomes a ConversationRecord.
struct ChatRow {
  int64_t conversation_id = 0;
  std::optional<std::string> display_name;
  std::optional<int64_t> style;
  SqlValue latest_message_date;  // raw Cocoa value
  int64_t message_count = 0;
};

// What the conversation list reads from the database, before names are
// looked up: the chats with something to show, most recent first, and the
// participants of each. Holds no message text.
struct ConversationListRows {
  std::vector<ChatRow> chats;
  std::unordered_map<int64_t, std::vector<std::string>> participants;  // by chat, in join order
  std::vector<std::string> addresses;  // every participant once, first seen first

  // The rows of one chat alone: no chat when the list does not hold it.
  ConversationListRows only(int64_t conversation_id) const;
};

class iMessageExtractor {
 public:
  // Without a contact-name source no participant name is resolved.
  explicit iMessageExtractor(std::filesystem::path db_path = default_db_path(),
                             ContactNameSource contact_names = {});
  ~iMessageExtractor();
  iMessageExtractor(const iMessageExtractor&) = delete;
  iMessageExtractor& operator=(const iMessageExtractor&) = delete;

  const std::filesystem::path& db_path() const { return db_path_; }
  sqlite3* conn() const { return conn_.get(); }
  const std::optional<std::filesystem::path>& temporary_db_dir() const { return temporary_db_dir_; }

  // Throws DatabaseNotFoundError, or DatabaseError with the open failure text.
  void connect();
  // How many connections connect() has opened so far, copies included: what
  // shows that an answer came from memory rather than from the database.
  int64_t connections_opened() const { return connections_opened_; }
  // Safe in any state, any number of times.
  void close();
  // Lets a scan that ends give back the connection it was using: closes it
  // only while it is still the extractor's current one. Leaves any copy.
  void release_connection(sqlite3* db) noexcept;
  // A second read-only connection to the file the current connection reads
  // (the database, or the temporary copy made for it), for work that reads
  // beside a running scan without taking the scan's connection. Its holder
  // closes it before the scan ends. Throws DatabaseError when no connection
  // is open, or when opening fails.
  Connection open_companion_connection() const;

  // The record of one chat row. addresses / contact_names null: read from
  // the open connection / look up.
  ConversationRecord conversation_metadata(const ChatRow& row, const std::vector<std::string>* addresses = nullptr,
                                           const ContactNames* contact_names = nullptr,
                                           bool message_count_is_estimate = false) const;

  // Names of these addresses from the names source, as the list names them.
  ContactNames contact_names_of(const std::vector<std::string>& addresses) const {
    return lookup_participant_names(addresses);
  }
  // The groups of these addresses that one contact of the names source
  // holds; none for a database other than the live one under the system source.
  ContactGroups contact_groups(const std::vector<std::string>& addresses) const;

  // Every chat with something to show, most recent first.
  std::vector<ConversationRecord> get_conversations() { return conversation_records(read_conversation_list()); }
  // The database's part of get_conversations.
  ConversationListRows read_conversation_list();
  // The same rows for one chat, read without the others: no chat when the
  // list would not hold it.
  ConversationListRows read_conversation_list_entry(int64_t conversation_id);
  // The list's records of rows, with names looked up now; opens no database.
  std::vector<ConversationRecord> conversation_records(const ConversationListRows& rows) const;
  bool conversation_exists(int64_t conversation_id);

  // The canonical scan of a scope; lazy, see MessageScan.
  MessageScan scan_messages(const AnalysisScope& scope, std::optional<ResumePosition> cursor = std::nullopt,
                            bool include_conversation = false, std::optional<int64_t> handle_id = std::nullopt) {
    return MessageScan(*this, scope, cursor, include_conversation, handle_id);
  }

 private:
  bool is_live_database() const;
  void open_temporary_copy();
  void remove_temporary_copy();
  ContactNames lookup_participant_names(const std::vector<std::string>& addresses) const;

  std::filesystem::path db_path_;
  Connection conn_;
  std::optional<std::filesystem::path> temporary_db_dir_;
  ContactNameSource contact_names_;
  int64_t connections_opened_ = 0;
};

// Holds the extractor's connection open for one store operation: connects
// when made and closes when the operation ends, however it ends. The normal
// path calls close(), which throws when closing fails; the destructor closes
// whatever is still open and never throws, since an operation that left
// early has its own failure to report. with_connection does both.
class ConnectionScope {
 public:
  explicit ConnectionScope(iMessageExtractor& extractor) : extractor_(&extractor) { extractor.connect(); }
  ~ConnectionScope();
  ConnectionScope(const ConnectionScope&) = delete;
  ConnectionScope& operator=(const ConnectionScope&) = delete;

  // Throws what iMessageExtractor::close throws; the scope holds nothing after.
  void close();

 private:
  iMessageExtractor* extractor_;  // null once closed
};

// Runs read(db) on a fresh connection of the extractor and closes it again.
// The statements read makes are finalized when it returns, before the close;
// a failed close is thrown after a read that returned, and a read that
// throws has its own exception passed on.
template <typename Read>
std::invoke_result_t<Read&, sqlite3*> with_connection(iMessageExtractor& extractor, Read&& read) {
  ConnectionScope scope(extractor);
  if constexpr (std::is_void_v<std::invoke_result_t<Read&, sqlite3*>>) {
    read(extractor.conn());
    scope.close();
  } else {
    auto result = read(extractor.conn());
    scope.close();
    return result;
  }
}

}  // namespace threadmere
