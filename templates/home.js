// The home view: the archive's overview, insights and reactions, asked for at
// once and each drawn as it arrives, and the ten biggest conversations.
import { api } from "./api.js";
import { balanceBar, stat } from "./blocks.js";
import { el, formatDate, formatNumber, percent, plural } from "./format.js";
import { renderInsights } from "./insights.js";
import { messageItem } from "./panels.js";
import { renderReactionInsights } from "./reactions.js";
import { allConversations, currentOrder } from "./list.js";
import { loadingNote } from "./loading.js";
import { conversationName, orderConversations } from "./names.js";
import { failureNotice, slowNote } from "./notices.js";
import { skeleton } from "./skeleton.js";
import { searchForState } from "./state.js";

const $ = (id) => document.getElementById(id);
const TOP_CONVERSATIONS = 10;

let native = false;
let requested = false;
let openMessage = () => {};

// onSelect(id): a conversation of the top list was chosen;
// onOpenMessage(conversationId, messageId): a message is to be shown in its conversation.
export function initHome(options) {
  native = options.native;
  openMessage = options.onOpenMessage;
  $("top-conversations").addEventListener("click", (event) => {
    const link = event.target.closest("a[data-id]");
    if (!link || event.ctrlKey || event.metaKey || event.shiftKey) return;
    event.preventDefault();
    options.onSelect(Number(link.dataset.id));
  });
}

// Asks once; a failure lets the next visit ask again.
export function renderHome() {
  if (requested) return;
  requested = true;
  renderOverview();
  renderArchiveInsights();
  renderArchiveReactions();
}

// Fills box from one route: its skeleton while it loads, a note past a
// second, then draw(body) or, when it fails, fail(result).
async function fill(box, status, kind, path, draw, fail) {
  box.setAttribute("aria-busy", "true");
  box.replaceChildren(skeleton(kind));
  const done = slowNote(status, () => loadingNote(kind));
  const result = await api(path);
  done();
  box.setAttribute("aria-busy", "false");
  if (!result.ok) {
    requested = false;
    fail(result);
    return;
  }
  draw(result.body);
}

function renderOverview() {
  const body = $("home-body");
  fill(body, $("home-status"), "home", "/api/all-activity", ({ all_activity: a }) => {
    const grid = el("div", { className: "stats", id: "home-stats" });
    grid.append(
      stat("Messages", formatNumber(a.total_messages)),
      stat("Conversations", formatNumber(a.conversation_count)),
      stat("Sent", formatNumber(a.sent), percent(a.sent, a.total_messages)),
      stat("Received", formatNumber(a.received), percent(a.received, a.total_messages)),
      stat("Active days", formatNumber(a.active_days)),
      stat("Latest message", formatDate(a.latest_message_date, "None")),
    );
    body.replaceChildren(grid, balanceBar(a.sent, a.received));
  }, (result) => {
    body.replaceChildren(failureNotice("The archive overview could not be loaded.", result.message, () => renderHome()));
  });
}

function renderArchiveInsights() {
  const box = $("home-insights");
  fill(box, $("home-insights-status"), "archive-insights", "/api/insights", ({ insights }) => {
    const heading = el("h2", { className: "section-heading" }, "Across all conversations");
    box.replaceChildren(heading, ...renderInsights(insights, { archive: true }));
  }, (result) => box.replaceChildren(el("p", { className: "problem" }, result.message)));
}

async function renderArchiveReactions() {
  const box = $("home-reactions");
  box.setAttribute("aria-busy", "true");
  box.replaceChildren(el("p", { className: "muted" }, "Loading the reactions…"));
  const result = await api("/api/reactions");
  box.setAttribute("aria-busy", "false");
  if (!result.ok) {
    requested = false;
    box.replaceChildren(el("p", { className: "problem" }, result.message));
    return;
  }
  const messageHref = (m) => `${location.pathname}${searchForState({ id: m.conversation_id, tab: "messages", scope: {}, at: m.message_id },
    { native, order: currentOrder() })}`;
  box.replaceChildren(renderReactionInsights(result.body.reactions, {
    archive: true,
    idPrefix: "home",
    render: (m) => messageItem(m, { group: true, search: null, reply: null }),
    href: messageHref,
    onShow: (m) => openMessage(m.conversation_id, m.message_id),
  }));
}

export function renderTopConversations() {
  const top = orderConversations(allConversations(), "messages").slice(0, TOP_CONVERSATIONS);
  const most = top[0]?.message_count ?? 0;
  $("top-conversations").replaceChildren(...top.map((c) => {
    const item = el("li");
    const link = el("a", { href: `${location.pathname}${searchForState({ id: c.conversation_id, tab: "summary", scope: {} },
      { native, order: currentOrder() })}` }, conversationName(c).text);
    link.dataset.id = String(c.conversation_id);
    const track = el("span", { className: "top-track" });
    const bar = el("span", { className: "top-bar" });
    bar.style.width = `${most ? Math.max(1, (c.message_count / most) * 100) : 0}%`;
    track.append(bar);
    item.append(link, track, el("span", { className: "top-count" },
      `${c.message_count_is_estimate ? "about " : ""}${plural(c.message_count, "message")}`));
    return item;
  }));
  $("home-top").hidden = top.length === 0;
}
