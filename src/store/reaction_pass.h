// The reaction pass of one AnalysisScope: a single read of the archive that
// hands each reaction row aimed at one of the scope's messages to a visitor,
// with that message, and counts the scope's unsent messages. A reaction
// stands on the message its guid names, whichever chat holds the reaction
// row; the scope's conversation, days, direction, content scope and search
// are the aimed-at message's. An unsent message is one retracted
// (date_retracted set) with nothing left to show, so the canonical scan never
// holds it; it counts by its conversation, days and direction, and never
// under a search. The
// pass opens a Reader of its own and gives it back before it returns. The
// visitor is called on the caller's thread, in no particular order; a
// message with several reactions comes once with each.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "contracts/analysis_scope.h"
#include "store/reactions.h"
#include "store/sqlite_handle.h"

namespace threadmere {

class Archive;

// What the pass says of the message a reaction is aimed at: no text.
struct ReactedMessage {
  int64_t message_id = 0;
  SqlValue raw_date;
  bool is_from_me = false;
  std::optional<int64_t> handle_id;
};

// One reaction or removal row as the pass reads it. part and emoji point into
// the row and are valid during the visitor's call only.
struct ReactionRow {
  int64_t reaction_id = 0;
  int64_t order_date = 0;  // the stored date; 0 when undated or not an integer
  std::string_view part;
  Reactor reactor;
  ReactionType type;
  std::optional<std::string_view> emoji;  // an emoji reaction's emoji, when stored

  // The same row as an event that owns its text.
  ReactionEvent event() const;
};

class ReactionPassVisitor {
 public:
  virtual ~ReactionPassVisitor() = default;
  // One reaction or removal row and the scope's message it is aimed at.
  virtual void reaction(const ReactionRow& row, const ReactedMessage& message) = 0;
  // One unsent message of the scope.
  virtual void unsent(bool is_from_me, std::optional<int64_t> handle_id) = 0;
};

// Throws what the store throws.
void run_reaction_pass(const Archive& archive, const AnalysisScope& scope, ReactionPassVisitor& visitor);

}  // namespace threadmere
