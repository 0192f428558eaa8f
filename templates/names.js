// How conversations are named and ordered in the list. Pure functions of the
// service's conversation records.

const NAMED_FROM_PARTICIPANTS = new Set(["participant_names", "participant_addresses"]);
const SHOWN_PARTICIPANTS = 3;

// A name made of everyone in a big group is cut to its first three people;
// `full` keeps the whole text for a tooltip. A name the chat was given is kept.
export function conversationName(c) {
  const full = c.display_name;
  if (!NAMED_FROM_PARTICIPANTS.has(c.display_name_source)) return { text: full, full, cut: false };
  // Addresses are known one by one; names only as the joined text.
  const parts = c.display_name_source === "participant_addresses" && Array.isArray(c.participants) &&
    c.participants.join(", ") === full ? c.participants : full.split(", ");
  if (parts.length <= SHOWN_PARTICIPANTS) return { text: full, full, cut: false };
  const others = parts.length - SHOWN_PARTICIPANTS;
  const text = `${parts.slice(0, SHOWN_PARTICIPANTS).join(", ")} and ${others} other${others === 1 ? "" : "s"}`;
  return { text, full, cut: true };
}

// Names are known once any conversation is named after a contact.
export function namesKnown(conversations) {
  return conversations.some((c) => c.display_name_source === "participant_names");
}

export const LIST_ORDERS = ["recent", "messages"];

// "recent" is the service's own order (latest activity first); "messages" puts
// the biggest first, keeping that order among equals.
export function orderConversations(conversations, order) {
  if (order !== "messages") return [...conversations];
  return [...conversations].sort((a, b) => b.message_count - a.message_count); // stable
}
