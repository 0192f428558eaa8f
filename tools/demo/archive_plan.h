// An ArchivePlan is everything the planner decides about a demo archive and
// the writer turns into rows: the handles, the chats, and one small record
// per message, sorted by date. The plan keeps no message text; the writer
// derives each body and every remaining column from the record's text seed,
// so a plan of millions of messages stays small in memory.
//
// A plan is built once by plan_archive() (planner.h) and only read after
// that; indices between its parts (a chat's participants, a record's chat,
// sender and target) are positions in its vectors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "demo/vocabulary.h"

namespace threadmere::demo {

// What the command line asks of the planner.
struct PlanOptions {
  uint64_t seed = 1;
  uint64_t messages = 20'000;
  std::optional<uint64_t> chats;  // nullopt: follows from messages
  int64_t utc_offset_hours = 0;
};

// Messages counts time in nanoseconds since 2001-01-01 UTC ("Cocoa time");
// days below are whole days since that epoch, which was a Monday.
inline constexpr int64_t NANOS_PER_SECOND = 1'000'000'000;
inline constexpr int64_t SECONDS_PER_DAY = 86'400;
// 2025-06-30: a fixed last day keeps the archive independent of today's date.
inline constexpr int64_t LAST_DAY = 8946;
inline constexpr int64_t ARCHIVE_DAYS = 1096;  // 2022-07-01 through 2025-06-30
inline constexpr int64_t FIRST_DAY = LAST_DAY - ARCHIVE_DAYS + 1;

inline constexpr uint32_t NO_INDEX = UINT32_MAX;
inline constexpr std::string_view IMESSAGE = "iMessage";
inline constexpr std::string_view SMS = "SMS";

struct HandleRow {
  std::string id;
  std::string_view service;
  std::string_view country;
  uint32_t person = NO_INDEX;  // whose address it is; NO_INDEX for short codes
};

enum class ChatKind : uint8_t { Person, ShortCode, Group };
enum class ToneProfile : uint8_t { Warm, Mixed, Rocky, Work };

struct ChatPlan {
  ChatKind kind = ChatKind::Person;
  std::string_view service = IMESSAGE;
  std::vector<uint32_t> participants;  // handle indices in join-table order
  Language language = Language::English;
  ToneProfile tone = ToneProfile::Mixed;
  int64_t first_day = FIRST_DAY, last_day = LAST_DAY;
  uint64_t weight = 1;
  uint32_t twin = NO_INDEX;                 // the same person's other chat
  std::optional<std::string> display_name;  // nullopt is stored as NULL
  std::string chat_identifier, guid, group_id;
  bool archived = false;
};

enum class Kind : uint8_t {
  Text,
  Attachment,
  Caption,
  Audio,
  Reaction,
  Rename,
  MemberAdded,
  MemberRemoved,
  MemberLeft,
};

// Things marked on a few records after the exchanges are planned.
inline constexpr uint8_t FLAG_DATE_NULL = 1;
inline constexpr uint8_t FLAG_DATE_ZERO = 2;
inline constexpr uint8_t FLAG_SECOND_CHAT = 4;
inline constexpr uint8_t FLAG_DELETED = 8;
// What people did to a message after sending it.
inline constexpr uint8_t FLAG_EDITED = 16;
inline constexpr uint8_t FLAG_UNSENT = 32;

// A reaction record's reaction: one of these kinds placed, or, 10 higher,
// taken away (a placed sticker is taken away as REACTION_STICKER).
inline constexpr uint8_t REACTION_EMOJI = 6;
inline constexpr uint8_t REACTION_STICKER = 7;
inline constexpr uint8_t REACTION_PLACED_STICKER = 8;  // a sticker laid on the bubble (type 1000)
inline constexpr uint8_t REACTION_REMOVED = 10;

struct MessageRecord {
  int64_t date_ns;  // planned instant; also the sort key of undated rows
  uint64_t text_seed;
  uint32_t serial;         // creation order: names the guid
  uint32_t target_serial;  // the reaction's or inline reply's target
  uint32_t chat;
  uint32_t sender;  // handle index + 1; 0 is the archive's owner
  Kind kind;
  Tone tone;
  uint8_t reaction;  // 0-8 placed (tapbacks 0-5, then the kinds above), 10-17 removed
  uint8_t flags;
};

// A reaction or an inline reply can point at these.
inline bool quotable(Kind kind) { return kind == Kind::Text || kind == Kind::Attachment || kind == Kind::Caption; }
// Group events: no body, an item_type instead.
inline bool is_system(Kind kind) { return kind >= Kind::Rename; }

// An upper-case version-4 GUID as Messages writes them, without allocation.
struct Guid {
  char text[37];
  std::string_view view() const { return {text, 36}; }
};

// The index-th GUID of the stream that namespace_seed names.
Guid make_guid(uint64_t namespace_seed, uint64_t index);

// Salts that give each kind of guid its own stream.
inline constexpr uint64_t MESSAGE_GUID_SALT = 0x6D657373616765ULL;
inline constexpr uint64_t ATTACHMENT_GUID_SALT = 0x6174746163680AULL;
inline constexpr uint64_t CHAT_GUID_SALT = 0x63686174677569ULL;
// Seeds the writer's per-message draws, apart from the text's own.
inline constexpr uint64_t STYLE_SALT = 0x7374796C65ULL;
// Seeds what happens after the exchanges are planned (reactions changed,
// taken back or aimed at old messages; edits; unsent messages) and the
// draws the writer makes for them, apart from every other stream.
inline constexpr uint64_t REVISION_SALT = 0x7265766973696FULL;

struct ArchivePlan {
  uint64_t seed = 0;
  int64_t utc_offset_seconds = 0;
  std::vector<HandleRow> handles;
  std::vector<ChatPlan> chats;
  std::vector<MessageRecord> records;     // sorted by planned date
  std::vector<uint32_t> index_of_serial;  // serial -> position in records

  Guid message_guid(uint32_t serial) const { return make_guid(seed ^ MESSAGE_GUID_SALT, serial); }
  const MessageRecord& record_of_serial(uint32_t serial) const { return records[index_of_serial[serial]]; }
};

}  // namespace threadmere::demo
