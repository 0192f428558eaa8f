// A reaction is a message row that places a tapback, an emoji or a sticker on
// one part of another message, or takes the sender's one away again. Its
// associated_message_type says which (2000-2007 place, 3000-3007 remove the
// matching kind, 1000 places a sticker) and its associated_message_guid names
// the target: "p:<part>/<guid>" or "bp:<guid>", where guid is the target
// message's own. This file reads those two columns and decides which
// reactions stand after a sequence of them: each sender keeps at most one
// reaction per part, a later one replacing the earlier, and a removal takes
// away the sender's reaction on that part when it is of the removal's kind.
// Pure functions and plain values; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace threadmere {

enum class ReactionKind : uint8_t { loved, liked, disliked, laughed, emphasized, questioned, emoji, sticker };

inline constexpr size_t REACTION_KIND_COUNT = 8;
// In the order of ReactionKind; also the API's names.
inline constexpr std::array<std::string_view, REACTION_KIND_COUNT> REACTION_KIND_NAMES = {
    "loved", "liked", "disliked", "laughed", "emphasized", "questioned", "emoji", "sticker"};

inline std::string_view reaction_kind_name(ReactionKind kind) { return REACTION_KIND_NAMES[static_cast<size_t>(kind)]; }

// Every associated_message_type that is a reaction lies in this range, so a
// query can keep other rows out before each is read.
inline constexpr int64_t LOWEST_REACTION_TYPE = 1000;
inline constexpr int64_t HIGHEST_REACTION_TYPE = 3007;

struct ReactionType {
  ReactionKind kind = ReactionKind::loved;
  bool removes = false;
  bool operator==(const ReactionType&) const = default;
};

// 2000-2007 place the kind of that order, 3000-3007 remove it, 1000 places a
// sticker; nullopt for every other type (0, polls, and the like).
std::optional<ReactionType> read_reaction_type(int64_t associated_message_type);

// The target an associated_message_guid names; views into that text.
struct ReactionTarget {
  std::string_view part;  // "p:<part>/" or "bp:": what a sender's one reaction is kept per
  std::string_view guid;
  bool operator==(const ReactionTarget&) const = default;
};

// "p:<part>/<guid>" or "bp:<guid>" with a non-empty guid; nullopt otherwise.
std::optional<ReactionTarget> read_reaction_target(std::string_view associated_guid);

// Who placed a reaction: you, or the handle of someone else (0 when the row
// names none, which is one unknown sender).
struct Reactor {
  bool from_me = false;
  int64_t handle_id = 0;
  bool operator==(const Reactor&) const = default;
};

// One reaction row aimed at one message.
struct ReactionEvent {
  int64_t reaction_id = 0;  // the row's ROWID
  int64_t order_date = 0;   // the stored date; 0 when undated or not an integer
  std::string part;
  Reactor reactor;
  ReactionType type;
  std::optional<std::string> emoji;  // an emoji reaction's emoji, when stored
  bool operator==(const ReactionEvent&) const = default;
};

// The reactions of one message that stand once its events are applied in
// order (date, then ROWID: undated rows first), oldest first. Placing
// replaces the sender's reaction on that part, whatever its kind; a removal
// takes it away only when it is of the removal's kind, and does nothing
// otherwise; a removal never stands.
std::vector<ReactionEvent> standing_reactions(std::span<const ReactionEvent> events);

}  // namespace threadmere
