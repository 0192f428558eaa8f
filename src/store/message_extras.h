// What a page of messages can show about its messages beyond their canonical
// records, read for the few messages of one page: each message's guid, the
// guid of the message it answers (a reply names it in
// thread_originator_guid), whether it was edited (date_edited set), the
// reaction rows aimed at it (any part, whichever chat holds them), which
// messages a set of guids names, and those messages as the scan reads them.
// A column an older schema lacks reads as absent: no guid, no reply, not
// edited, no reactions. All of it on one Reader a page already holds, so a
// page's extras cost one connection; nothing here keeps message text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/canonical_message.h"
#include "store/reactions.h"
#include "store/reader.h"
#include "store/schema_probe.h"

namespace threadmere {

struct MessageExtras {
  std::optional<std::string> guid;
  std::optional<std::string> reply_to_guid;
  bool edited = false;
  bool operator==(const MessageExtras&) const = default;
};

// A reaction row and the guid of the message it is aimed at.
struct AimedReaction {
  std::string guid;
  ReactionEvent event;
};

// How the reaction rows aimed at given messages are found in one database:
// whether an index leads with associated_message_guid, and the part prefixes
// ("p:0/", "bp:", ...) its keys hold, each found by one seek. Without the
// index, or with more prefixes than MAX_PART_PREFIXES, there are none and the
// rows are read whole. A plain value; it holds as long as the database is
// unchanged, so a caller may keep it that long.
struct ReactionSeekPlan {
  bool indexed = false;
  std::optional<std::vector<std::string>> prefixes;
  bool operator==(const ReactionSeekPlan&) const = default;
};
inline constexpr size_t MAX_PART_PREFIXES = 64;

// Throws DatabaseError.
ReactionSeekPlan read_reaction_seek_plan(const Reader& reader);

// Reads on one Reader, which must outlive it; the schema is probed once, when
// it is made. Use it from the reader's thread. Every read throws DatabaseError.
class MessageExtrasReader {
 public:
  explicit MessageExtrasReader(const Reader& reader);

  // One entry per id, in the order given; an id without a row reads as empty.
  std::vector<MessageExtras> extras(std::span<const int64_t> message_ids) const;

  // Every reaction or removal row aimed at one of these guids, in no
  // particular order, found as plan says (read for this database): with its
  // prefixes, each guid costs one seek per prefix; otherwise the reaction
  // rows are read whole.
  std::vector<AimedReaction> reactions_aimed_at(const std::vector<std::string>& guids,
                                                const ReactionSeekPlan& plan) const;

  // The ROWID of the message each of these guids names; guids that name none
  // are left out.
  std::unordered_map<std::string, int64_t> messages_by_guid(const std::vector<std::string>& guids) const;

  // The messages with these ids that are still candidates of the canonical
  // scan (no reaction or system row, something to show), normalised as the
  // scan normalises them, in the order given; the content and search tests
  // of a scope are the caller's.
  std::vector<CanonicalMessage> candidates(std::span<const int64_t> message_ids) const;

 private:
  const Reader& reader_;
  SchemaFragments fragments_;
};

}  // namespace threadmere
