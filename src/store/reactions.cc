/*
 * Decodes the type number and target guid of a reaction row, and replays a message's events to
 * find which reactions still hold. The replay sorts indices and lets its slots point into the
 * caller's span, copying events only at the end, so the span must stay unchanged during the call.
 * Events carry no target guid, so the caller must pass those of one message only.
 */
#include "store/reactions.h"

#include <algorithm>
#include <numeric>

namespace threadmere {

std::optional<ReactionType> read_reaction_type(int64_t associated_message_type) {
  if (associated_message_type == 1000) return ReactionType{ReactionKind::sticker, false};
  // 3001 gives offset 1001 from 2000, which is out of range, then 1 from 3000: a removal of liked.
  for (const auto& [base, removes] : {std::pair<int64_t, bool>{2000, false}, {3000, true}}) {
    const int64_t offset = associated_message_type - base;
    if (offset >= 0 && offset < static_cast<int64_t>(REACTION_KIND_COUNT)) {
      return ReactionType{static_cast<ReactionKind>(offset), removes};
    }
  }
  return std::nullopt;
}

std::optional<ReactionTarget> read_reaction_target(std::string_view associated_guid) {
  if (associated_guid.starts_with("bp:")) {
    if (associated_guid.size() == 3) return std::nullopt;
    return ReactionTarget{associated_guid.substr(0, 3), associated_guid.substr(3)};
  }
  if (!associated_guid.starts_with("p:")) return std::nullopt;
  const size_t slash = associated_guid.find('/');
  if (slash == std::string_view::npos || slash + 1 == associated_guid.size()) return std::nullopt;
  // "p:0/AB" splits after its first slash into "p:0/" and "AB".
  return ReactionTarget{associated_guid.substr(0, slash + 1), associated_guid.substr(slash + 1)};
}

std::vector<ReactionEvent> standing_reactions(std::span<const ReactionEvent> events) {
  // Most messages draw one reaction at most: it stands unless it removes.
  if (events.size() == 1) {
    if (events[0].type.removes) return {};
    return {events[0]};
  }
  std::vector<size_t> order(events.size());
  std::iota(order.begin(), order.end(), size_t{0});
  const auto earlier = [&](size_t left, size_t right) {
    if (events[left].order_date != events[right].order_date) return events[left].order_date < events[right].order_date;
    return events[left].reaction_id < events[right].reaction_id;
  };
  std::sort(order.begin(), order.end(), earlier);

  // One slot per sender and part; a message rarely has more than a handful.
  struct Slot {
    const ReactionEvent* holder;  // null once taken away
  };
  std::vector<Slot> slots;
  for (const size_t index : order) {
    const ReactionEvent& event = events[index];
    // An emptied slot never matches, so a placement after a removal opens a new slot.
    auto slot = std::find_if(slots.begin(), slots.end(), [&](const Slot& candidate) {
      return candidate.holder != nullptr && candidate.holder->reactor == event.reactor &&
             candidate.holder->part == event.part;
    });
    if (!event.type.removes) {
      if (slot != slots.end()) {
        slot->holder = &event;
      } else {
        slots.push_back({&event});
      }
    } else if (slot != slots.end() && slot->holder->type.kind == event.type.kind) {
      slot->holder = nullptr;
    }
  }
  std::vector<size_t> kept;
  for (const Slot& slot : slots) {
    if (slot.holder != nullptr) kept.push_back(static_cast<size_t>(slot.holder - events.data()));
  }
  // Slots lie in order of first placement: if A places at 10, B at 20 and A again at 30, they read
  // A, B, while the result must be B, A.
  std::sort(kept.begin(), kept.end(), earlier);
  std::vector<ReactionEvent> standing;
  standing.reserve(kept.size());
  for (const size_t index : kept) standing.push_back(events[index]);
  return standing;
}

}  // namespace threadmere
