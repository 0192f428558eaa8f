// Reactions as the phone shows them: the tapbacks, emoji and stickers that
// stand on a message, under its bubble; the quoted line above a reply; and
// the Reactions section of the insights (who reacts most, the most loved
// messages, each opening in place). Built from the service's records; text
// goes in through textContent only.
import { api } from "./api.js";
import { section, stat } from "./blocks.js";
import { el, formatDate, formatNumber, percent, plural } from "./format.js";
import { messageBody } from "./heatmap.js";

// What the service asks of a page for the Messages tab, beside a group's senders.
export const MESSAGE_INCLUDES = "reactions,replies,edits";

const KINDS = {
  loved: { glyph: "❤️", verb: "Loved" },
  liked: { glyph: "👍", verb: "Liked" },
  disliked: { glyph: "👎", verb: "Disliked" },
  laughed: { glyph: "😂", verb: "Laughed at" },
  emphasized: { glyph: "‼️", verb: "Emphasized" },
  questioned: { glyph: "❓", verb: "Questioned" },
  emoji: { glyph: "🙂", verb: "Reacted with an emoji" },
  sticker: { glyph: "🏷️", verb: "Sticker" },
};
export const KIND_ORDER = Object.keys(KINDS);

// Home lists this many of the archive's senders, the ones who react most.
export const HOME_REACTORS = 11;

export function kindGlyph(kind, emoji = null) {
  return kind === "emoji" && emoji ? emoji : KINDS[kind]?.glyph ?? "•";
}

export function kindVerb(kind) {
  return KINDS[kind]?.verb ?? kind;
}

function reactorName(reaction) {
  if (reaction.from_me) return "You";
  return reaction.sender_name ?? reaction.sender_address ?? "Someone";
}

function names(list) {
  if (list.length <= 1) return list.join("");
  return `${list.slice(0, -1).join(", ")} and ${list.at(-1)}`;
}

// One chip per kind (and emoji), in the order each first stood, with its
// count and who placed it in its label.
export function reactionChips(reactions) {
  const groups = new Map();
  for (const reaction of reactions) {
    const key = `${reaction.kind}\u0000${reaction.kind === "emoji" ? reaction.emoji ?? "" : ""}`;
    if (!groups.has(key)) groups.set(key, { kind: reaction.kind, emoji: reaction.emoji, who: [] });
    groups.get(key).who.push(reactorName(reaction));
  }
  const list = el("ul", { className: "reactions", "aria-label": `Reactions: ${reactions.length}` });
  for (const { kind, emoji, who } of groups.values()) {
    const glyph = kindGlyph(kind, emoji);
    const words = kind === "emoji" ? `Reacted ${glyph} by ${names(who)}` : `${kindVerb(kind)} by ${names(who)}`;
    const chip = el("li", { className: `reaction ${kind}`, title: words });
    chip.append(el("span", { "aria-hidden": "true" }, glyph));
    if (who.length > 1) chip.append(el("span", { className: "reaction-count", "aria-hidden": "true" }, formatNumber(who.length)));
    chip.append(el("span", { className: "visually-hidden" }, words));
    list.append(chip);
  }
  return list;
}

// The service sends a quoted message's text cut to this many code points.
const QUOTE_LENGTH = 120;

// The start of a message's text as a quote shows it: without the attachment
// placeholders, or "Attachment" when nothing else is left; a text as long as
// the service's cut was almost surely cut, so it ends with an ellipsis.
export function quotedText(text) {
  const body = messageBody({ text, has_attachments: true });
  if (body.attachmentOnly) return "Attachment";
  return [...text].length >= QUOTE_LENGTH ? `${body.text}…` : body.text;
}

// The line above a reply: the start of the message it answers, a link to the
// page of messages that starts at it.
export function replyQuote(reply, href, onOpen) {
  const link = el("a", { className: "reply-quote", href });
  link.append(el("span", { className: "visually-hidden" }, "Reply to: "), el("span", { "aria-hidden": "true" }, "↩ "),
    el("span", { className: "reply-quote-text" }, quotedText(reply.text)));
  link.addEventListener("click", (event) => {
    if (event.ctrlKey || event.metaKey || event.shiftKey || event.button !== 0) return;
    event.preventDefault();
    onOpen(reply.message_id);
  });
  return link;
}

function kindsLine(byKind) {
  const line = el("ul", { className: "reaction-kinds" });
  for (const kind of KIND_ORDER) {
    const count = byKind[kind] ?? 0;
    if (!count) continue;
    const item = el("li", { title: kindVerb(kind) });
    item.append(el("span", { className: "reaction-glyph", "aria-hidden": "true" }, kindGlyph(kind)),
      el("span", { className: "visually-hidden" }, `${kindVerb(kind)}: `), el("span", {}, formatNumber(count)));
    line.append(item);
  }
  if (!line.childElementCount) line.append(el("li", { className: "muted" }, "None"));
  return line;
}

function senderName(sender) {
  if (sender.is_from_me) return "You";
  return sender.name ?? sender.address ?? "Unknown sender";
}

function whoReacts(senders, caption, idPrefix) {
  const table = el("table", { className: "senders-table reactors-table", id: `${idPrefix}-reactors` });
  table.append(el("caption", {}, caption));
  const head = el("thead");
  const headRow = el("tr");
  for (const title of ["Sender", "Reactions given", "Reactions received"]) headRow.append(el("th", { scope: "col" }, title));
  head.append(headRow);
  const body = el("tbody");
  for (const sender of senders) {
    const row = el("tr");
    const who = el("th", { scope: "row" }, senderName(sender));
    if (sender.name && sender.address) who.append(el("span", { className: "address" }, sender.address));
    const given = el("td");
    given.append(el("span", {}, formatNumber(sender.given.count)), kindsLine(sender.given.by_kind));
    const received = el("td");
    received.append(el("span", {}, formatNumber(sender.received.count)), kindsLine(sender.received.by_kind));
    row.append(who, given, received);
    body.append(row);
  }
  table.append(head, body);
  const wrap = el("div", { className: "table-wrap senders-wrap", tabIndex: 0, role: "region", "aria-label": caption });
  wrap.append(table);
  return wrap;
}

// One of the most reacted messages: a button that opens the message in place,
// as its conversation's Messages tab shows it, with a link there.
function topMessage(message, panelId, { open }) {
  const item = el("li", { className: "top-message" });
  const button = el("button", { type: "button", className: "top-message-open", "aria-expanded": "false",
    "aria-controls": panelId });
  const glyphs = el("span", { className: "top-message-kinds", "aria-hidden": "true" });
  for (const kind of KIND_ORDER) {
    const count = message.by_kind[kind];
    if (count) glyphs.append(`${kindGlyph(kind)}${count > 1 ? ` ${count}` : ""} `);
  }
  const counts = KIND_ORDER.filter((kind) => message.by_kind[kind])
    .map((kind) => `${kindVerb(kind)} ${message.by_kind[kind]}`).join(", ");
  button.append(
    el("span", { className: "top-message-text" },
      message.text === null ? "This message can no longer be read" : quotedText(message.text)),
    el("span", { className: "top-message-meta" },
      `${message.is_from_me ? "Sent" : "Received"} · ${formatDate(message.date, "Undated")} · ${plural(message.reaction_count, "reaction")}`),
    glyphs, el("span", { className: "visually-hidden" }, counts));
  const opened = el("div", { className: "top-message-body", id: panelId });
  opened.hidden = true;
  let loaded = false;
  button.addEventListener("click", async () => {
    const expand = button.getAttribute("aria-expanded") !== "true";
    button.setAttribute("aria-expanded", String(expand));
    opened.hidden = !expand;
    if (!expand || loaded) return;
    loaded = true;
    opened.replaceChildren(el("p", { className: "muted" }, "Loading the message…"));
    opened.replaceChildren(...await open(message));
  });
  item.append(button, opened);
  return item;
}

// record: the service's reaction insights. options.archive on home;
// options.group when there is more than one other person; options.render(m)
// draws a message as the Messages tab does; options.href(m) and
// options.onShow(m) go to it in its conversation; options.idPrefix keeps the
// section's ids apart from another view's.
export function renderReactionInsights(record, { archive = false, group = false, render, href, onShow, idPrefix }) {
  const box = section("Reactions");
  box.id = `${idPrefix}-reaction-insights`;
  const other = archive || group ? "Others" : "They";
  const stats = el("div", { className: "stats reaction-stats", id: `${idPrefix}-reaction-stats` });
  stats.append(
    stat("Reactions", formatNumber(record.reaction_count), `on ${plural(record.reacted_message_count, "message")}`),
    stat("You gave", formatNumber(record.given.count), percent(record.given.count, record.reaction_count)),
    stat("You received", formatNumber(record.received.count), percent(record.received.count, record.reaction_count)),
    stat("You unsent", formatNumber(record.unsent.by_you)),
    stat(`${other} unsent`, formatNumber(record.unsent.by_them)),
  );
  const kinds = el("dl", { className: "reaction-summary" });
  for (const [label, byKind] of [["All", record.by_kind], ["Given", record.given.by_kind], ["Received", record.received.by_kind]]) {
    const value = el("dd");
    value.append(kindsLine(byKind));
    kinds.append(el("dt", {}, label), value);
  }
  box.append(stats, kinds);
  if (record.reaction_count === 0) {
    box.append(el("p", { className: "muted" }, "No reactions stand on the messages of this scope."));
    return box;
  }
  const senders = record.senders;
  if (senders.length > 0) {
    const shown = archive ? Math.min(senders.length, HOME_REACTORS) : senders.length;
    const caption = `The reactions each person gave, and those their messages received${
      shown < senders.length ? ` (the ${formatNumber(shown)} of ${formatNumber(senders.length)} who react most)` : ""}`;
    box.append(el("h3", {}, "Who reacts most"), whoReacts(senders.slice(0, shown), caption, idPrefix));
  }
  const top = el("ol", { className: "top-messages", id: `${idPrefix}-top-messages` });
  const open = async (message) => {
    const body = el("div", { className: "top-message-shown" });
    if (message.conversation_id === null) {
      body.append(el("p", { className: "muted" }, "This message is in no conversation."));
      return [body];
    }
    const result = await api(`/api/conversations/${message.conversation_id}/messages`, {
      query: { at: message.message_id, page_size: 1, include: `sender,${MESSAGE_INCLUDES}` },
    });
    const shown = result.ok ? result.body.messages.messages[0] : null;
    if (!shown || shown.message_id !== message.message_id) {
      body.append(el("p", { className: "muted" }, result.ok ? "This message can no longer be found." : result.message));
      return [body];
    }
    const list = el("ol", { className: "messages" });
    list.append(render(shown));
    const go = el("a", { href: href(message) }, "Show in its conversation");
    go.addEventListener("click", (event) => {
      if (event.ctrlKey || event.metaKey || event.shiftKey || event.button !== 0) return;
      event.preventDefault();
      onShow(message);
    });
    body.append(list, go);
    return [body];
  };
  record.top_messages.forEach((message, index) => top.append(topMessage(message, `${idPrefix}-top-${index}`, { open })));
  box.append(el("h3", {}, "Most loved messages"),
    el("p", { className: "muted" }, "The messages with the most reactions; open one to see it as it was."), top);
  return box;
}
