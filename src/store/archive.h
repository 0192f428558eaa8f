// An Archive is the Messages database the program reads, as opened at
// start-up: its path, the contact-name source joined to it and, for an
// archive the person named, the private copy it reads (owned through
// OpenedArchive). It is immutable once made and lives as long as the program;
// any thread may call any of its operations at the same time. Each request or
// scan takes a Reader of its own (reader()), a read-only connection that it
// gives back by dropping it; no connection is shared. When the database
// cannot be read in place, that Reader reads a private temporary copy,
// removed with it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "contracts/analysis_scope.h"
#include "contracts/environment.h"
#include "store/chat_directory.h"
#include "store/contact_name_lookup.h"
#include "store/conversation_record.h"
#include "store/message_scan.h"
#include "store/reader.h"
#include "store/schema_probe.h"
#include "store/sqlite_handle.h"

namespace threadmere {

class OpenedArchive;

inline constexpr std::string_view TEMPORARY_DIRECTORY_PREFIX = "imessage_db_";
inline constexpr std::string_view COPY_FILE_NAME = "chat_copy.db";

// "~/Library/Messages/chat.db" under the user's home directory.
std::filesystem::path default_db_path(const Environment& environment = Environment::process());

// Nothing can be found at the database path.
class DatabaseNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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

// The statement the conversation list runs: one row per chat with something
// to show (conversation_id, display_name, style, message_count,
// latest_message_date). With one_chat, its one parameter names the chat.
std::string conversation_list_statement(const SchemaFragments& fragments, bool one_chat = false);

class Archive {
 public:
  // Without a contact-name source no participant name is resolved. The
  // environment gives the home that tells the live database, the folder of
  // temporary copies and the files' status; it must outlive the archive.
  explicit Archive(std::filesystem::path db_path, ContactNameSource contact_names = {},
                   const Environment& environment = Environment::process());
  // An archive the person named: its private copy, kept while this lives.
  Archive(std::shared_ptr<const OpenedArchive> opened, ContactNameSource contact_names,
          const Environment& environment = Environment::process());
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  const std::filesystem::path& db_path() const { return db_path_; }
  const Environment& environment() const { return environment_; }
  // Null for the live database.
  const OpenedArchive* opened() const { return opened_.get(); }
  // Whether the database is the live one, ~/Library/Messages/chat.db.
  bool is_live_database() const;

  // Whether there is a database to read: a file at the path, or an image in memory.
  bool database_exists() const;
  // A read-only connection of its own. Throws DatabaseNotFoundError, or
  // DatabaseError with the open failure text.
  Reader reader() const;
  // How many readers have been opened so far, copies included: what shows
  // that an answer came from memory rather than from the database.
  int64_t connections_opened() const { return connections_opened_.load(); }
  // How many of its readers are open now.
  int64_t open_readers() const { return open_readers_.load(); }

  // The record of one chat row with its participants' addresses. names null: look up.
  ConversationRecord conversation_metadata(const ChatRow& row, const std::vector<std::string>& addresses,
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
  std::vector<ConversationRecord> get_conversations() const {
    return conversation_records(read_conversation_list());
  }
  // The database's part of get_conversations.
  ConversationListRows read_conversation_list() const;
  // The same rows for one chat, read without the others: no chat when the
  // list would not hold it.
  ConversationListRows read_conversation_list_entry(int64_t conversation_id) const;
  // The list's records of rows, with names looked up now; opens no database.
  std::vector<ConversationRecord> conversation_records(const ConversationListRows& rows) const;
  bool conversation_exists(int64_t conversation_id) const;

  // The canonical scan of a scope; lazy, see MessageScan.
  MessageScan scan_messages(const AnalysisScope& scope, std::optional<ResumePosition> cursor = std::nullopt,
                            bool include_conversation = false, std::optional<int64_t> handle_id = std::nullopt) const {
    return MessageScan(*this, scope, cursor, include_conversation, handle_id);
  }

 private:
  Reader open_temporary_copy() const;
  ContactNames lookup_participant_names(const std::vector<std::string>& addresses) const;

  const Environment& environment_;
  std::shared_ptr<const OpenedArchive> opened_;
  std::filesystem::path db_path_;
  ContactNameSource contact_names_;
  mutable std::atomic<int64_t> connections_opened_{0};
  mutable std::atomic<int64_t> open_readers_{0};
};

// Runs read(reader) on a fresh Reader of the archive and closes it again. The
// statements read makes are finalized when it returns, before the close; a
// failed close is thrown after a read that returned, and a read that throws
// has its own exception passed on.
template <typename Read>
std::invoke_result_t<Read&, const Reader&> with_reader(const Archive& archive, Read&& read) {
  Reader reader = archive.reader();
  if constexpr (std::is_void_v<std::invoke_result_t<Read&, const Reader&>>) {
    read(std::as_const(reader));
    reader.close();
  } else {
    auto result = read(std::as_const(reader));
    reader.close();
    return result;
  }
}

}  // namespace threadmere
