// The page of the local service. Everything comes from this page's own origin;
// message text lives only in the DOM while it is shown and is never written to
// browser storage. State that should survive a reload sits in the URL.
import { api, SCOPE_KEYS } from "./api.js";
import { capitalise, formatDate, formatDay, formatDuration, formatNumber, percent, plural, el } from "./format.js";
import { drawChart, destroyCharts } from "./charts.js";
import { TABS, cleanScope, exportHref, searchForState, stateFromSearch } from "./state.js";
import { bucketTimeline } from "./timeline.js";

const $ = (id) => document.getElementById(id);
const FIELD_FOR_PROBLEM = {
  invalid_date: "err-dates",
  reversed_date_range: "err-dates",
  invalid_direction: "err-direction",
  invalid_content_scope: "err-content",
  invalid_limit: "err-limit",
};
const native = new URLSearchParams(location.search).get("native") === "1";

let conversations = [];
let generation = 0; // drops answers to requests that a newer one replaced

// ---- URL state ------------------------------------------------------------

function readState() {
  return stateFromSearch(location.search);
}

function writeState(state, { push }) {
  const url = `${location.pathname}${searchForState(state, { native })}`;
  if (url === `${location.pathname}${location.search}`) return;
  history[push ? "pushState" : "replaceState"](null, "", url);
}

// ---- Conversation list ----------------------------------------------------

const list = $("conversations");
const filter = $("filter");

function conversationItem(c, selectedId) {
  const item = el("li", { className: "conversation", role: "option", id: `conv-${c.conversation_id}` });
  item.dataset.id = String(c.conversation_id);
  item.tabIndex = -1;
  item.setAttribute("aria-selected", String(c.conversation_id === selectedId));
  const name = el("span", { className: "name" }, c.display_name);
  if (c.is_group) name.append(" ", el("span", { className: "badge" }, "Group"));
  const people = el("span", { className: "people" }, c.participant_summary);
  const estimate = c.message_count_is_estimate ? "about " : "";
  // Two pieces so a narrow list breaks the line between them, not inside the count.
  const meta = el("span", { className: "meta" });
  meta.append(el("span", {}, formatDate(c.latest_message_date, "No dated messages")), " · ",
    el("span", {}, `${estimate}${plural(c.message_count, "message")}`));
  item.append(name, people, meta);
  return item;
}

function renderList() {
  const needle = filter.value.trim().toLocaleLowerCase();
  const selectedId = readState().id;
  const shown = conversations.filter((c) => !needle ||
    c.display_name.toLocaleLowerCase().includes(needle) ||
    c.participant_summary.toLocaleLowerCase().includes(needle));
  list.replaceChildren(...shown.map((c) => conversationItem(c, selectedId)));
  const focusable = list.querySelector('[aria-selected="true"]') ?? list.firstElementChild;
  if (focusable) focusable.tabIndex = 0;
  $("list-status").textContent = conversations.length === 0 ? "No conversations found."
    : needle ? `${shown.length} of ${plural(conversations.length, "conversation")}`
    : plural(conversations.length, "conversation");
}

function moveFocus(from, to) {
  if (!to) return;
  if (from) from.tabIndex = -1;
  to.tabIndex = 0;
  to.focus();
}

list.addEventListener("click", (event) => {
  const item = event.target.closest(".conversation");
  if (item) selectConversation(Number(item.dataset.id));
});

list.addEventListener("keydown", (event) => {
  const item = event.target.closest(".conversation");
  if (!item) return;
  const moves = {
    ArrowDown: () => item.nextElementSibling,
    ArrowUp: () => item.previousElementSibling ?? filter,
    Home: () => list.firstElementChild,
    End: () => list.lastElementChild,
  };
  if (moves[event.key]) {
    event.preventDefault();
    const target = moves[event.key]();
    if (target === filter) filter.focus(); else moveFocus(item, target);
  } else if (event.key === "Enter" || event.key === " ") {
    event.preventDefault();
    selectConversation(Number(item.dataset.id));
  }
});

filter.addEventListener("input", renderList);
filter.addEventListener("keydown", (event) => {
  if (event.key === "ArrowDown" && list.firstElementChild) {
    event.preventDefault();
    moveFocus(null, list.firstElementChild);
  }
});

async function loadConversations() {
  const result = await api("/api/conversations");
  if (!result.ok) {
    $("list-status").textContent = "The conversations could not be loaded.";
    if (result.status === 500 && result.code === "internal_error") showRecovery();
    return;
  }
  conversations = result.body.conversations;
  renderList();
  // The panel is already loading; only the names depend on the list.
  const state = readState();
  if (state.id !== null) showHeader(state);
}

// ---- Permission recovery --------------------------------------------------

function showRecovery() {
  $("recovery").hidden = false;
  $("home").hidden = true;
  $("conversation").hidden = true;
}

$("recovery").addEventListener("click", async (event) => {
  const button = event.target.closest("button[data-action]");
  if (!button) return;
  const status = $("recovery-status");
  button.disabled = true;
  status.textContent = "Working…";
  const result = await api(`/api/system/${button.dataset.action}`, { method: "POST" });
  button.disabled = false;
  if (result.ok) {
    status.textContent = {
      "full-disk-access": "System Settings is open. Turn on Threadmere under Full Disk Access, then relaunch.",
      "reveal-app": "Threadmere is shown in Finder; drag it into the Full Disk Access list if it is missing.",
      relaunch: "Threadmere is relaunching…",
    }[button.dataset.action];
  } else if (result.status === 409) {
    status.textContent = "That action isn’t available here. Open System Settings › Privacy & Security › Full Disk Access yourself, add Threadmere, then start it again.";
  } else {
    status.textContent = result.message;
  }
});

// ---- Home -----------------------------------------------------------------

function stat(label, value, note) {
  const box = el("div", { className: "stat" });
  // Words and dates read better smaller than counts.
  const wordy = /[A-Za-z]/.test(value) && !/^[\d,.\s]+$/.test(value);
  box.append(el("span", { className: wordy ? "stat-value text" : "stat-value" }, value),
    el("span", { className: "stat-label" }, label));
  if (note) box.append(el("span", { className: "stat-note" }, note));
  return box;
}

let homeRequested = false;
async function renderHome() {
  if (homeRequested) return;
  homeRequested = true;
  const body = $("home-body");
  const result = await api("/api/all-activity");
  body.setAttribute("aria-busy", "false");
  if (!result.ok) {
    homeRequested = false;
    body.replaceChildren(el("p", { className: "problem" }, result.message));
    return;
  }
  const a = result.body.all_activity;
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
}

// ---- Conversation view ----------------------------------------------------

const form = $("scope");

function fillForm(scope) {
  for (const key of SCOPE_KEYS) {
    const field = form.elements[key];
    const value = scope[key] ?? (key === "content_scope" ? "messages-and-attachments" : "");
    if (field.value !== value && document.activeElement !== field) field.value = value;
  }
}

function scopeFromForm() {
  return cleanScope(Object.fromEntries(SCOPE_KEYS.map((key) => [key, form.elements[key].value])));
}

function clearProblems() {
  for (const node of form.querySelectorAll(".field-error")) node.textContent = "";
  for (const node of form.querySelectorAll("[aria-invalid]")) node.removeAttribute("aria-invalid");
}

// Shows a problem payload next to the field it concerns, in the API's words.
function showProblem(result) {
  clearProblems();
  const slot = $(FIELD_FOR_PROBLEM[result.code] ?? "err-general");
  slot.textContent = result.message;
  const group = slot.closest(".field");
  if (group && group !== form) {
    for (const input of group.querySelectorAll("input, select")) input.setAttribute("aria-invalid", "true");
  }
}

function updateExportLink(state) {
  $("export-link").href = exportHref(state.id, state.scope);
}

function selectConversation(id) {
  const state = readState();
  if (state.id === id) return;
  // A new conversation starts from the default scope.
  writeState({ id, tab: state.tab, scope: {} }, { push: true });
  render();
}

function selectTab(tab) {
  const state = readState();
  if (state.tab === tab) return;
  writeState({ ...state, tab }, { push: true });
  render();
}

for (const button of document.querySelectorAll('[role="tab"]')) {
  button.addEventListener("click", () => selectTab(button.dataset.tab));
  button.addEventListener("keydown", (event) => {
    const index = TABS.indexOf(button.dataset.tab);
    const step = { ArrowRight: 1, ArrowLeft: -1 }[event.key];
    if (!step) return;
    event.preventDefault();
    const next = TABS[(index + step + TABS.length) % TABS.length];
    selectTab(next);
    $(`tab-${next}`).focus();
  });
}

let searchTimer = 0;
function onScopeChange() {
  const state = readState();
  writeState({ ...state, scope: scopeFromForm() }, { push: false });
  render();
}
form.addEventListener("change", (event) => {
  clearTimeout(searchTimer);
  if (event.target.name) onScopeChange();
});
form.addEventListener("input", (event) => {
  if (event.target.name !== "search" && event.target.name !== "limit") return;
  clearTimeout(searchTimer);
  searchTimer = setTimeout(onScopeChange, 400);
});
form.addEventListener("submit", (event) => {
  event.preventDefault();
  clearTimeout(searchTimer);
  onScopeChange();
});

function showHeader(state) {
  const known = conversations.find((c) => c.conversation_id === state.id);
  $("conv-name").textContent = known ? known.display_name : `Conversation ${state.id}`;
  $("conv-people").textContent = known ? known.participant_summary : "";
  document.title = `${known ? known.display_name : "Conversation"} · Threadmere`;
}

function render() {
  const state = readState();
  destroyCharts();
  for (const item of list.querySelectorAll(".conversation")) {
    const selected = Number(item.dataset.id) === state.id;
    item.setAttribute("aria-selected", String(selected));
  }
  if (!$("recovery").hidden) return;
  if (state.id === null) {
    $("conversation").hidden = true;
    $("home").hidden = false;
    document.title = "Threadmere";
    renderHome();
    return;
  }
  $("home").hidden = true;
  $("conversation").hidden = false;
  showHeader(state);
  fillForm(state.scope);
  updateExportLink(state);
  for (const button of document.querySelectorAll('[role="tab"]')) {
    const active = button.dataset.tab === state.tab;
    button.setAttribute("aria-selected", String(active));
    button.tabIndex = active ? 0 : -1;
  }
  $("panel").setAttribute("aria-labelledby", `tab-${state.tab}`);
  loadPanel(state);
}

async function loadPanel(state) {
  const mine = ++generation;
  const panel = $("panel");
  panel.setAttribute("aria-busy", "true");
  panel.replaceChildren(el("p", { className: "muted loading" }, "Loading…"));
  const route = state.tab === "messages" ? "messages" : state.tab;
  const result = await api(`/api/conversations/${state.id}/${route}`, { query: state.scope });
  if (mine !== generation) return;
  panel.setAttribute("aria-busy", "false");
  if (!result.ok) {
    showProblem(result);
    panel.replaceChildren(el("p", { className: "muted" },
      FIELD_FOR_PROBLEM[result.code] ? "Correct the highlighted field to update the analysis." : "This section could not be loaded."));
    return;
  }
  clearProblems();
  const record = result.body[route];
  const renderers = { summary: renderSummary, overview: renderOverview, activity: renderActivity,
    language: renderLanguage, messages: renderMessages };
  panel.replaceChildren(...renderers[state.tab](record, state));
  panel.querySelectorAll("canvas[data-chart]").forEach((canvas) => drawChart(canvas));
}

// ---- Panel pieces ---------------------------------------------------------

function balanceBar(sent, received) {
  const total = sent + received;
  const wrap = el("div", { className: "balance" });
  const bar = el("div", { className: "balance-bar", role: "img",
    "aria-label": `Sent ${percent(sent, total) || "0%"}, received ${percent(received, total) || "0%"}` });
  const sentPart = el("span", { className: "part sent" });
  const receivedPart = el("span", { className: "part received" });
  sentPart.style.flexGrow = String(sent);
  receivedPart.style.flexGrow = String(received);
  if (total === 0) receivedPart.style.flexGrow = "1";
  bar.append(sentPart, receivedPart);
  const legend = el("p", { className: "legend" });
  legend.append(el("span", { className: "key sent" }, `Sent ${formatNumber(sent)}`),
    el("span", { className: "key received" }, `Received ${formatNumber(received)}`));
  wrap.append(bar, legend);
  return wrap;
}

function cadenceStats(cadence) {
  return [
    stat("Active days", formatNumber(cadence.active_days)),
    stat("Busiest weekday", cadence.peak_weekday ?? "—"),
    stat("Busiest time", cadence.peak_time_band ? capitalise(cadence.peak_time_band) : "—"),
    stat("Median reply time", formatDuration(cadence.median_response_seconds)),
  ];
}

function section(title, ...children) {
  const box = el("section", { className: "card" });
  box.append(el("h3", {}, title), ...children);
  return box;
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

function chartCanvas(config, label, className = "chart") {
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
  const who = o.conversation;
  const about = el("p", { className: "muted" },
    `${who.is_group ? "Group conversation" : "Conversation"} with ${who.participant_summary || "unknown participants"}. ` +
    `Latest message in this scope: ${formatDate(who.latest_message_date, "none")}. Every message of the scope is counted.`);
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
  const tableWrap = el("div", { className: "table-wrap", tabIndex: 0, "aria-label": "Activity table" });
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

function messageItem(m) {
  const item = el("li", { className: `message ${m.is_from_me ? "sent" : "received"}` });
  const meta = el("span", { className: "message-meta" },
    `${m.is_from_me ? "Sent" : "Received"} · ${formatDate(m.date, "Undated")}`);
  if (m.has_attachments) meta.append(" ", el("span", { className: "badge attachment", title: "Has attachments" }, "📎 Attachment"));
  item.append(meta, el("p", { className: "message-text" }, m.text));
  return item;
}

function renderMessages(page, state) {
  const listEl = el("ol", { className: "messages", id: "message-list", "aria-label": "Messages, newest first" });
  const count = el("p", { className: "muted", id: "message-count", role: "status" });
  const more = el("button", { type: "button", className: "load-more", id: "load-more" }, "Load more");
  let cursor = null;
  const add = (p) => {
    listEl.append(...p.messages.map(messageItem));
    cursor = p.next_cursor;
    more.hidden = !cursor;
    count.textContent = `Showing ${formatNumber(listEl.childElementCount)} of ${plural(p.total_matching_count, "message")}`;
  };
  add(page);
  more.addEventListener("click", async () => {
    const mine = generation;
    more.disabled = true;
    more.textContent = "Loading…";
    const result = await api(`/api/conversations/${state.id}/messages`, { query: { ...state.scope, cursor } });
    if (mine !== generation) return;
    more.disabled = false;
    more.textContent = "Load more";
    if (!result.ok) {
      count.textContent = result.message;
      return;
    }
    add(result.body.messages);
  });
  return [...emptyNote(page), count, listEl, more];
}

// ---- Export ---------------------------------------------------------------

if (native) {
  const status = $("export-status");
  const show = (text) => { status.textContent = text; };
  window.addEventListener("imessage-export-started", () => show("Exporting…"));
  window.addEventListener("imessage-export-finished", (event) =>
    show(event.detail && event.detail.path ? `Saved to ${event.detail.path}` : "Export finished."));
  window.addEventListener("imessage-export-failed", () => show("The export failed. Nothing was overwritten."));
  window.addEventListener("imessage-export-cancelled", () => show("Export cancelled."));
}

// ---- Start ----------------------------------------------------------------

$("home-link").addEventListener("click", (event) => {
  event.preventDefault();
  writeState({ id: null, tab: "summary", scope: {} }, { push: true });
  render();
});
window.addEventListener("popstate", () => render());
render();
loadConversations();
