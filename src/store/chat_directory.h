// The rows that tie an archive together, read in one place: chats, who takes
// part in each, which chats hold a message and the address behind each
// handle. A ChatDirectory works on a Reader its caller holds, on that
// reader's thread; it prepares each statement on first use and reuses it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/reader.h"
#include "store/sqlite_handle.h"

namespace threadmere {

// A chat as the product names it: a stored name that is not valid UTF-8
// counts as none, so the chat is named after its participants instead.
struct StoredChat {
  int64_t conversation_id = 0;
  std::optional<std::string> display_name;
  std::optional<int64_t> style;
};

// A chat's columns as stored, for readers that go by storage type.
struct StoredChatValues {
  SqlValue chat_identifier;
  SqlValue display_name;
  SqlValue style;
};

// A handle with an address, its service and the kind of address it looks
// like: "email", "phone" or "other".
struct StoredHandle {
  int64_t handle_id = 0;
  SqlValue address;
  SqlValue service;
  SqlValue kind;
};

class ChatDirectory {
 public:
  // reader must outlive the directory.
  explicit ChatDirectory(const Reader& reader) : reader_(reader) {}

  std::optional<StoredChat> chat(int64_t conversation_id);
  std::optional<StoredChatValues> chat_values(int64_t conversation_id);
  // The normalized addresses of a chat's participants, in join order.
  std::vector<std::string> participants(int64_t conversation_id);
  // How many handles the chat joins, addresses or not.
  int64_t participant_count(int64_t conversation_id);

  // The smallest chat holding a message: the one a message is shown in.
  std::optional<int64_t> first_chat_of(int64_t message_id);
  // The same for many messages in one statement: only those held by a chat appear.
  std::unordered_map<int64_t, int64_t> first_chats_of(std::span<const int64_t> message_ids);

  // The normalized address of each of these handles that has one.
  std::unordered_map<int64_t, std::string> handle_addresses(std::span<const int64_t> handle_ids);
  // One handle's stored address: nullopt without a row, a null value for a row without one.
  std::optional<SqlValue> handle_address(int64_t handle_id);
  // Those of these handles with a non-empty address, in table order.
  std::vector<StoredHandle> handles_with_addresses(std::span<const int64_t> handle_ids);

 private:
  Statement& prepared(std::optional<Statement>& slot, std::string_view sql);

  const Reader& reader_;
  std::optional<Statement> chat_, participants_, participant_count_, first_chat_, handle_;
  std::map<size_t, Statement> first_chats_;  // by how many messages it asks for
};

// A chat's stored name at `column`, by the rule of StoredChat.
std::optional<std::string> read_chat_name(const Statement& statement, int column);

}  // namespace threadmere
