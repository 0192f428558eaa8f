// The panels of a conversation or a person. Each panel is one route of the
// service and one renderer of its record; a new panel adds an entry to PANELS
// (and a tab of the same name to the page).
import { api } from "./api.js";
import { balanceBar, section, stat } from "./blocks.js";
import { capitalise, formatDate, formatDay, formatDuration, formatNumber, percent, plural, el } from "./format.js";
import { bucketTimeline } from "./timeline.js";
import { highlightParts, messageBody } from "./heatmap.js";
import { renderInsights } from "./insights.js";
import { attachmentGallery } from "./attachments.js";
import { renderMedia } from "./media.js";
import { MESSAGE_INCLUDES, reactionChips, renderReactionInsights, replyQuote } from "./reactions.js";

function cadenceStats(cadence) {
  return [
    stat("Active days", formatNumber(cadence.active_days)),
    stat("Busiest weekday", cadence.peak_weekday ?? "—"),
    stat("Busiest time", cadence.peak_time_band ? capitalise(cadence.peak_time_band) : "—"),
    stat("Median reply time", formatDuration(cadence.median_response_seconds)),
  ];
}

function toneBlock(tone) {
  const box = section("Tone");
  if (!tone.available) {
    box.append(el("p", { className: "muted" }, "Tone scoring is not available in this installation."));
    box.append(el("p", { className: "methodology" }, tone.methodology));
    return box;
  }
  const d = tone.distribution;
  const total = d.positive + d.neutral + d.negative;
  const bar = el("div", { className: "tone-bar", role: "img",
    "aria-label": `Positive ${d.positive}, neutral ${d.neutral}, negative ${d.negative}` });
  for (const label of ["positive", "neutral", "negative"]) {
    const part = el("span", { className: `part ${label}` });
    part.style.flexGrow = String(d[label]);
    bar.append(part);
  }
  if (total === 0) bar.append(el("span", { className: "part empty" }));
  const legend = el("p", { className: "legend" });
  for (const label of ["positive", "neutral", "negative"]) {
    legend.append(el("span", { className: `key ${label}` },
      `${capitalise(label)} ${formatNumber(d[label])}${total ? ` (${percent(d[label], total)})` : ""}`));
  }
  box.append(bar, legend,
    el("p", { className: "muted" }, `Coverage ${Math.round(tone.coverage * 100)}%: ${plural(tone.qualified_message_count, "message")} with text were scored.`),
    el("p", { className: "methodology" }, tone.methodology));
  return box;
}

export function chartCanvas(config, label, className = "chart") {
  const wrap = el("div", { className });
  const canvas = el("canvas", { role: "img", "aria-label": label });
  canvas.dataset.chart = "1";
  canvas.chartConfig = config;
  wrap.append(canvas);
  return wrap;
}

function timelineChart(timeline, className) {
  if (timeline.length === 0) return el("p", { className: "muted" }, "No dated messages in this scope.");
  const buckets = bucketTimeline(timeline);
  return chartCanvas({
    type: "bar",
    labels: buckets.unit === "week" ? buckets.labels.map((k) => `w/c ${k}`) : buckets.labels,
    values: buckets.values,
    label: `Messages per ${buckets.unit}`,
  }, `Messages per ${buckets.unit} from ${formatDay(timeline[0].date)} to ${formatDay(timeline.at(-1).date)}`, className);
}

function emptyNote(record) {
  return record.total_matching_count === 0 ? [el("p", { className: "notice" }, "No messages match this scope.")] : [];
}

// ---- Renderers ------------------------------------------------------------

function renderSummary(q) {
  const s = q.signals;
  const out = [...emptyNote(q)];
  if (q.truncated) {
    out.push(el("p", { className: "notice", id: "truncated-note" },
      `Tone analysed on the newest ${formatNumber(q.analyzed_count)} of ${formatNumber(q.total_matching_count)} messages. Counts and timing cover all of them.`));
  }
  const stats = el("div", { className: "stats", id: "summary-stats" });
  stats.append(
    stat("Messages", formatNumber(s.volume.message_count)),
    stat("Attachments", formatNumber(s.volume.attachment_count)),
    ...cadenceStats(s.cadence),
  );
  out.push(stats,
    section("Sent and received", balanceBar(s.balance.sent, s.balance.received)),
    toneBlock(s.tone),
    section("Timeline", timelineChart(q.timeline, "chart small")));
  return out;
}

function renderOverview(o) {
  const stats = el("div", { className: "stats" });
  stats.append(
    stat("Messages", formatNumber(o.volume.message_count)),
    stat("With text", formatNumber(o.analyzed_text_count)),
    stat("Attachments", formatNumber(o.volume.attachment_count)),
    ...cadenceStats(o.cadence),
  );
  // A person's record names their addresses and chats in place of the chat's participants.
  const who = o.conversation ?? o.person;
  const described = o.person
    ? `${plural(o.person.conversation_ids.length, "conversation")} with ${o.person.addresses.join(", ")}. ` +
      `Latest message: ${formatDate(who.latest_message_date, "none")}. A message held by several of them counts once.`
    : `${who.is_group ? "Group conversation" : "Conversation"} with ${who.participant_summary || "unknown participants"}. ` +
      `Latest message in this scope: ${formatDate(who.latest_message_date, "none")}. Every message of the scope is counted.`;
  const about = el("p", { className: "muted" }, described);
  return [...emptyNote(o), about, stats, section("Sent and received", balanceBar(o.balance.sent, o.balance.received))];
}

function renderActivity(a) {
  const weekdays = chartCanvas({ type: "bar", labels: a.weekday_distribution.map((d) => d.label.slice(0, 3)),
    values: a.weekday_distribution.map((d) => d.count), label: "Messages" },
  `Messages by weekday: ${a.weekday_distribution.map((d) => `${d.label} ${d.count}`).join(", ")}`, "chart medium");
  const bands = chartCanvas({ type: "bar", labels: a.time_distribution.map((d) => d.label),
    values: a.time_distribution.map((d) => d.count), label: "Messages" },
  `Messages by time of day: ${a.time_distribution.map((d) => `${d.label} ${d.count}`).join(", ")}`, "chart medium");
  const table = el("table", { className: "activity-table" });
  const caption = el("caption", {}, `Messages per active day (${plural(a.activity_table.length, "day")}, newest first)`);
  const head = el("thead");
  const headRow = el("tr");
  for (const title of ["Day", "Sent", "Received", "Total"]) headRow.append(el("th", { scope: "col" }, title));
  head.append(headRow);
  const body = el("tbody");
  for (const row of [...a.activity_table].reverse()) {
    const tr = el("tr");
    tr.append(el("th", { scope: "row" }, formatDay(row.date)), el("td", {}, formatNumber(row.sent)),
      el("td", {}, formatNumber(row.received)), el("td", {}, formatNumber(row.total)));
    body.append(tr);
  }
  table.append(caption, head, body);
  const tableWrap = el("div", { className: "table-wrap", tabIndex: 0, role: "region", "aria-label": "Activity table" });
  tableWrap.append(table);
  const pair = el("div", { className: "pair" });
  pair.append(section("By weekday", weekdays), section("By time of day", bands));
  return [...emptyNote(a), section("Messages over time", timelineChart(a.timeline, "chart")), pair, section("Activity table", tableWrap)];
}

function renderLanguage(l) {
  const words = section("Most frequent words");
  if (l.word_frequency.length === 0) {
    words.append(el("p", { className: "muted" }, "No words to count in this scope."));
  } else {
    const top = l.word_frequency[0].count;
    const listEl = el("ol", { className: "words" });
    for (const w of l.word_frequency) {
      const item = el("li");
      const bar = el("span", { className: "word-bar" });
      bar.style.width = `${Math.max(2, (w.count / top) * 100)}%`;
      const track = el("span", { className: "word-track" });
      track.append(bar);
      item.append(el("span", { className: "word" }, w.word), track,
        el("span", { className: "word-count" }, formatNumber(w.count)));
      listEl.append(item);
    }
    words.append(listEl);
  }
  const note = el("p", { className: "muted" },
    `${plural(l.analyzed_text_count, "message")} with text out of ${formatNumber(l.total_matching_count)}; common short words are left out.`);
  return [...emptyNote(l), note, words, toneBlock(l.tone)];
}

// The service writes "Attachment" for a message that has nothing but attachments.

// Text with the search's matches marked, built from text nodes only.
function highlighted(node, text, search) {
  for (const part of highlightParts(text, search)) {
    node.append(part.match ? el("mark", {}, part.text) : document.createTextNode(part.text));
  }
  return node;
}

// A message as its bubble: who wrote it in a group, the line it answers, its
// text and pictures, whether it was edited, and the reactions that stand on it.
// reply: { href(id), open(id) } to go to the message a reply answers;
// gallery: the viewer of the pictures shown beside it (none: no pictures).
export function messageItem(m, { group, search, reply, gallery }) {
  const item = el("li", { className: `message ${m.is_from_me ? "sent" : "received"}` });
  item.dataset.id = String(m.message_id);
  if (group && !m.is_from_me) {
    item.append(el("span", { className: "message-sender" }, m.sender_name ?? m.sender_address ?? "Unknown sender"));
  }
  if (m.reply_to && reply) item.append(replyQuote(m.reply_to, reply.href(m.reply_to.message_id), reply.open));
  const meta = el("span", { className: "message-meta" },
    `${m.is_from_me ? "Sent" : "Received"} · ${formatDate(m.date, "Undated")}`);
  if (m.edited) meta.append(" · ", el("span", { className: "edited" }, "Edited"));
  const text = el("p", { className: "message-text" });
  const body = messageBody(m);
  // Listed attachments speak for themselves; a flag without rows keeps the old chip.
  const listed = m.attachments?.length > 0;
  if (body.attachmentOnly) {
    if (!listed) text.append(el("span", { className: "attachment chip" }, "Attachment"));
  } else {
    if (m.has_attachments && !listed) {
      meta.append(" ", el("span", { className: "badge attachment", title: "Has attachments" }, "📎 Attachment"));
    }
    highlighted(text, body.text, search);
  }
  item.append(meta);
  if (listed && gallery) item.append(gallery.render(m));
  item.append(text);
  if (m.reactions?.length) item.append(reactionChips(m.reactions));
  return item;
}

// What the Messages tab asks of each page: reactions, replies, edits and
// attachments; in a group each received message also names its sender.
export const PAGE_INCLUDES = `${MESSAGE_INCLUDES},attachments`;
function messagesQuery(state, conversation) {
  return { ...state.scope, include: conversation?.is_group ? `sender,${PAGE_INCLUDES}` : PAGE_INCLUDES };
}

// A jump shows the scope's messages up to the end of a chosen day, newest
// first, as a scope with that end date: its pages follow the service's cursors.
function jumpForm(onJump, onNewest) {
  const form = el("form", { className: "jump", id: "jump", "aria-label": "Jump to a day" });
  const label = el("label", { for: "jump-date" }, "Jump to day");
  const input = el("input", { type: "date", id: "jump-date", name: "jump" });
  const go = el("button", { type: "submit" }, "Show");
  const newest = el("button", { type: "button", id: "jump-newest" }, "Back to newest");
  newest.hidden = true;
  form.append(label, input, go, newest);
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    if (input.value) onJump(input.value);
  });
  newest.addEventListener("click", () => {
    input.value = "";
    onNewest();
  });
  return { form, newest };
}

function renderMessages(page, state, conversation) {
  const group = Boolean(conversation?.is_group);
  const search = state.scope.search;
  const base = messagesQuery(state, conversation);
  const pages = state.apiBase ?? `/api/conversations/${state.id}`; // a person's pages have their own
  const listEl = el("ol", { className: "messages", id: "message-list", "aria-label": "Messages, newest first" });
  const count = el("p", { className: "muted", id: "message-count", role: "status" });
  const more = el("button", { type: "button", className: "load-more", id: "load-more" }, "Load more");
  let query = base;
  let upTo = null; // the day of a jump
  let cursor = null;
  let asked = 0; // drops answers that a newer jump replaced
  const reply = state.reply;
  let gallery = attachmentGallery(); // the viewer walks the pictures of what is shown
  const add = (p) => {
    listEl.append(...p.messages.map((m) => messageItem(m, { group, search, reply, gallery })));
    cursor = p.next_cursor;
    more.hidden = !cursor;
    count.textContent = `Showing ${formatNumber(listEl.childElementCount)} of ${plural(p.total_matching_count, "message")}` +
      (upTo ? ` up to ${formatDay(upTo)}` : "");
  };
  const restart = async (day) => {
    const mine = ++asked;
    upTo = day;
    const scopeEnd = state.scope.end_date;
    const end = day && scopeEnd && scopeEnd < day ? scopeEnd : day;
    query = end ? { ...base, end_date: end } : base;
    jump.newest.hidden = !day;
    listEl.replaceChildren();
    gallery = attachmentGallery();
    more.hidden = true;
    if (end && state.scope.start_date && state.scope.start_date > end) {
      count.textContent = `No messages of this scope on or before ${formatDay(day)}.`;
      return;
    }
    count.textContent = "Loading…";
    const result = await api(`${pages}/messages`, { query });
    if (mine !== asked || !listEl.isConnected) return;
    if (!result.ok) {
      count.textContent = result.message;
      return;
    }
    add(result.body.messages);
  };
  const jump = jumpForm((day) => restart(day), () => restart(null));
  add(page);
  // Opened at a message (from the archive search): it heads the page, marked.
  if (state.at && page.messages[0]?.message_id === state.at) {
    const target = listEl.firstElementChild;
    target.classList.add("target");
    target.id = "message-target";
    requestAnimationFrame(() => target.scrollIntoView({ block: "nearest" }));
  }
  more.addEventListener("click", async () => {
    const mine = asked;
    more.disabled = true;
    more.textContent = "Loading…";
    const result = await api(`${pages}/messages`, { query: { ...query, cursor } });
    if (!more.isConnected || mine !== asked) return; // the panel or the jump moved on meanwhile
    more.disabled = false;
    more.textContent = "Load more";
    if (!result.ok) {
      count.textContent = result.message;
      return;
    }
    add(result.body.messages);
  });
  return [...emptyNote(page), jump.form, count, listEl, more];
}

// The Reactions section comes from a route of its own; it fills its place
// when it answers, and leaves it if the panel has moved on meanwhile.
function reactionsSection(state, group) {
  const place = el("div", { className: "reactions-place", "aria-busy": "true" });
  place.append(el("p", { className: "muted" }, "Loading the reactions…"));
  (async () => {
    const result = await api(`${state.apiBase}/reactions`, { query: state.scope });
    if (!place.isConnected) return;
    place.setAttribute("aria-busy", "false");
    if (!result.ok) {
      place.replaceChildren(section("Reactions", el("p", { className: "problem" }, result.message)));
      return;
    }
    place.replaceChildren(renderReactionInsights(result.body.reactions, {
      group,
      idPrefix: "panel",
      render: (m) => messageItem(m, { group: true, search: null, reply: null }),
      href: (m) => state.reply.href(m.message_id),
      onShow: (m) => state.reply.open(m.message_id),
    }));
  })();
  return place;
}

function renderConversationInsights(record, state, conversation) {
  const others = record.senders.filter((s) => !s.is_from_me).length;
  const group = Boolean(conversation?.is_group) || others > 1;
  return [...renderInsights(record, { group }), reactionsSection(state, group)];
}

// route: the path segment after /api/conversations/<id>/; the answer's record
// sits under the same key. render(record, state, conversation) gets the
// conversation's list entry when it is known; query(state, conversation), when
// given, makes the request's query (the scope by default), and a panel that
// needs the list entry for it says so with needsConversation.
export const PANELS = {
  summary: { route: "summary", render: renderSummary },
  overview: { route: "overview", render: renderOverview },
  activity: { route: "activity", render: renderActivity },
  language: { route: "language", render: renderLanguage },
  insights: { route: "insights", render: renderConversationInsights },
  messages: { route: "messages", render: renderMessages, query: messagesQuery, needsConversation: true },
  media: { route: "media", render: (record, state) => renderMedia(record, state, (messageId) =>
    window.dispatchEvent(new CustomEvent("threadmere-open-message", { detail: { messageId } }))) },
};
