// Who sent a received message, as the page and the insights name people: the
// normalised address of the message's handle and, where names may be joined
// to the database (the live one, or a replacement lookup), the contact name
// behind it. Resolving reads the handle table on a reader of its own (or one
// the caller holds) and asks the archive's name lookup once. Any thread may
// resolve.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/archive.h"

namespace threadmere {

struct MessageSender {
  std::optional<std::string> address;  // null when the handle is missing or names no address
  std::optional<std::string> name;     // null when no contact name is known
  bool operator==(const MessageSender&) const = default;
};

// One entry for every id asked for; an id without a handle row (0 included)
// gets a sender with neither address nor name.
std::unordered_map<int64_t, MessageSender> resolve_message_senders(const Archive& archive,
                                                                   const std::vector<int64_t>& handle_ids);
// The same, reading the handle table on a reader the caller holds.
std::unordered_map<int64_t, MessageSender> resolve_message_senders(const Archive& archive, const Reader& reader,
                                                                   const std::vector<int64_t>& handle_ids);

}  // namespace threadmere
