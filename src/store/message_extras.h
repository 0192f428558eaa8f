// What a page of messages can show about its messages beyond their canonical
// records, read for the few messages of one page: each message's guid, the
// guid of the message it answers (a reply names it in
// thread_originator_guid), whether it was edited (date_edited set), the
// reaction rows aimed at it (any part, whichever chat holds them), and which
// messages a set of guids names. A column an older schema lacks reads as
// absent: no guid, no reply, not edited, no reactions. Every function reads
// on the Reader it is given, from its thread, and holds nothing after it
// returns; nothing here keeps message text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/reactions.h"
#include "store/reader.h"

namespace threadmere {

struct MessageExtras {
  std::optional<std::string> guid;
  std::optional<std::string> reply_to_guid;
  bool edited = false;
  bool operator==(const MessageExtras&) const = default;
};

// One entry per id, in the order given; an id without a row reads as empty.
// Throws DatabaseError.
std::vector<MessageExtras> read_message_extras(const Reader& reader, std::span<const int64_t> message_ids);

// A reaction row and the guid of the message it is aimed at.
struct AimedReaction {
  std::string guid;
  ReactionEvent event;
};

// Every reaction or removal row aimed at one of these guids, in no particular
// order. Where an index leads with associated_message_guid, each guid costs a
// few seeks (one per distinct part prefix the index holds); otherwise the
// reaction rows are read whole. Throws DatabaseError.
std::vector<AimedReaction> read_reactions_aimed_at(const Reader& reader, const std::vector<std::string>& guids);

// The ROWID of the message each of these guids names; guids that name none
// are left out. Throws DatabaseError.
std::unordered_map<std::string, int64_t> find_messages_by_guid(const Reader& reader,
                                                               const std::vector<std::string>& guids);

}  // namespace threadmere
