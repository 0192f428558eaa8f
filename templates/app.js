// The page of the local service. Everything comes from this page's own origin;
// message text lives only in the DOM while it is shown and is never written to
// browser storage. State that should survive a reload sits in the URL.
import { api, SCOPE_KEYS } from "./api.js";
import { formatDate, formatNumber, percent, plural, el } from "./format.js";
import { destroyCharts, drawCharts } from "./charts.js";
import { TABS, apiBase, cleanScope, exportHref, orderFromSearch, searchForState, stateFromSearch } from "./state.js";
import { conversationName, orderConversations } from "./names.js";
import { PANELS, balanceBar, stat } from "./panels.js";
import { renderInsights } from "./insights.js";
import { nameSkeleton, skeleton } from "./skeleton.js";
import { SLOW_AFTER_MS, elapsedText, loadingNote } from "./loading.js";
import { allConversations, currentOrder, findConversation, initList, listLoaded, markSelected, revealSelected,
  setConversations, setOrder } from "./list.js";
import { initExport } from "./export.js";
import { findPerson, initPeople, markPersonSelected, peopleLoaded, renderPeople, setPeople } from "./people.js";
import { initSearch } from "./search.js";
import { loadArchive, noDatabaseHere, showOpenArchive } from "./archive.js";

const $ = (id) => document.getElementById(id);
const FIELD_FOR_PROBLEM = {
  invalid_date: "err-dates",
  reversed_date_range: "err-dates",
  invalid_direction: "err-direction",
  invalid_content_scope: "err-content",
  invalid_limit: "err-limit",
};
const native = new URLSearchParams(location.search).get("native") === "1";

let generation = 0; // drops answers to requests that a newer one replaced
let archiveInfo = Promise.resolve(null); // what /api/archive says, once asked
let panelPending = false;
// Conversation and person records met in analysis answers, for a header the
// list cannot name yet; a person's under "p" and its id.
const recordsSeen = new Map();
const seenKey = (state) => (state.person ? `p${state.id}` : state.id);

// ---- URL state ------------------------------------------------------------

function readState() {
  return stateFromSearch(location.search);
}

function writeState(state, { push }) {
  const url = `${location.pathname}${searchForState(state, { native, order: currentOrder() })}`;
  if (url === `${location.pathname}${location.search}`) return;
  history[push ? "pushState" : "replaceState"](null, "", url);
}

// ---- Conversation list ----------------------------------------------------

async function loadConversations() {
  const status = $("list-status");
  const result = await api("/api/conversations");
  if (!result.ok) {
    $("list-skeleton")?.remove();
    if (await accessIsMissing(result)) {
      status.textContent = "The conversations could not be loaded.";
      showRecovery();
      return;
    }
    status.textContent = "";
    const notice = failureNotice("The conversation list could not be loaded.", result.message, () => {
      notice.remove();
      status.textContent = "Loading conversations…";
      loadConversations();
    });
    notice.id = "list-failure";
    status.after(notice);
    return;
  }
  setConversations(result.body.conversations);
  if (listMode === "people") renderPeople(); // the sidebar's status line is the People view's
  renderTopConversations();
  const state = readState();
  if (state.id !== null) showHeader(state);
}

// ---- People ---------------------------------------------------------------

let listMode = "conversations";
let peopleRequested = false;

async function loadPeople() {
  if (peopleRequested) return;
  peopleRequested = true;
  const result = await api("/api/people");
  if (!result.ok) {
    peopleRequested = false;
    if (listMode === "people") $("list-status").textContent = "The people could not be loaded.";
    return;
  }
  setPeople(result.body.people);
  const state = readState();
  if (state.person) showHeader(state);
}

// The sidebar shows conversations or people; the filter box serves both.
function showList(mode) {
  listMode = mode;
  const people = mode === "people";
  $("show-conversations").setAttribute("aria-pressed", String(!people));
  $("show-people").setAttribute("aria-pressed", String(people));
  $("conversations-heading").textContent = people ? "People" : "Conversations";
  $("conversations").hidden = people;
  $("people").hidden = !people;
  $("list-order").hidden = people;
  if (people) {
    if (peopleLoaded()) renderPeople();
    else $("list-status").textContent = "Loading people…";
    loadPeople();
  } else {
    $("filter").dispatchEvent(new Event("input"));
  }
}

$("show-conversations").addEventListener("click", () => showList("conversations"));
$("show-people").addEventListener("click", () => showList("people"));

// ---- Failures -------------------------------------------------------------

// Says what failed, in the API's words, with a way to ask again; the rest of
// the page stays as it is.
function failureNotice(what, detail, retry) {
  const text = el("p");
  text.append(el("strong", {}, what), ` ${detail}`);
  const again = el("button", { type: "button", className: "try-again" }, "Try again");
  again.addEventListener("click", retry, { once: true });
  const notice = el("div", { className: "failure", role: "alert" });
  notice.append(text, again);
  return notice;
}

// Only a database that is missing or cannot be opened means that access is
// missing; the status route tells those apart from a damaged row or a lock.
async function accessIsMissing(result) {
  if (result.status !== 500) return false;
  const check = await api("/api/db-status");
  return check.ok && (!check.body.exists || !check.body.can_connect);
}

// A direct link's own entry, asked before the list: it names the conversation
// long before a large list is in.
async function loadLinkedEntry(id) {
  const result = await api(`/api/conversations/${id}`);
  if (!result.ok) return;
  recordsSeen.set(id, result.body.conversation);
  const state = readState();
  if (state.id === id && !findConversation(id)) showHeader(state);
}

// ---- Home: the biggest conversations -------------------------------------

const TOP_CONVERSATIONS = 10;

function renderTopConversations() {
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

$("top-conversations").addEventListener("click", (event) => {
  const link = event.target.closest("a[data-id]");
  if (!link || event.ctrlKey || event.metaKey || event.shiftKey) return;
  event.preventDefault();
  selectConversation(Number(link.dataset.id));
  revealSelected();
});

// ---- Permission recovery --------------------------------------------------

async function showRecovery() {
  const info = await archiveInfo;
  if (noDatabaseHere(info)) {
    showOpenArchive({ native });
  } else {
    $("recovery").hidden = false;
  }
  $("home").hidden = true;
  $("conversation").hidden = true;
  updateSkipLink();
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

// ---- Loading notes --------------------------------------------------------

// Says what a request that runs past a second is busy with, with a running
// count of seconds (kept out of the live region, so it is not read out each second).
// The text is made when it is shown, by when the list has usually arrived.
function slowNote(slot, describe) {
  const started = performance.now();
  const note = el("span", { className: "slow-note" });
  let ticker = 0;
  const timer = setTimeout(() => {
    const seconds = el("span", { className: "elapsed", "aria-hidden": "true" });
    const tick = () => { seconds.textContent = ` ${elapsedText(performance.now() - started)}`; };
    tick();
    note.append(el("span", { className: "spinner", "aria-hidden": "true" }), el("span", {}, describe()), seconds);
    slot.replaceChildren(note);
    ticker = setInterval(tick, 1000);
  }, SLOW_AFTER_MS);
  return () => {
    clearTimeout(timer);
    clearInterval(ticker);
    note.remove(); // only this request's note; a newer one may hold the slot
  };
}

// ---- Home -----------------------------------------------------------------

let homeRequested = false;
async function renderHome() {
  if (homeRequested) return;
  homeRequested = true;
  const body = $("home-body");
  body.setAttribute("aria-busy", "true");
  body.replaceChildren(skeleton("home"));
  const done = slowNote($("home-status"), () => loadingNote("home"));
  const result = await api("/api/all-activity");
  done();
  body.setAttribute("aria-busy", "false");
  if (!result.ok) {
    homeRequested = false;
    body.replaceChildren(failureNotice("The archive overview could not be loaded.", result.message, () => renderHome()));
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
  renderHomeInsights();
}

// The archive's insights, after its overview: the service answers one request at a time.
async function renderHomeInsights() {
  const box = $("home-insights");
  box.setAttribute("aria-busy", "true");
  box.replaceChildren(skeleton("archive-insights"));
  const done = slowNote($("home-insights-status"), () => loadingNote("archive-insights"));
  const result = await api("/api/insights");
  done();
  box.setAttribute("aria-busy", "false");
  if (!result.ok) {
    homeRequested = false;
    box.replaceChildren(el("p", { className: "problem" }, result.message));
    return;
  }
  const heading = el("h2", { className: "section-heading" }, "Across all conversations");
  box.replaceChildren(heading, ...renderInsights(result.body.insights, { archive: true }));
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

function selectConversation(id) {
  const state = readState();
  if (state.id === id && !state.person) return;
  // A new conversation starts from the default scope.
  writeState({ id, tab: state.tab, scope: {} }, { push: true });
  render();
}

function selectPerson(id) {
  const state = readState();
  if (state.id === id && state.person) return;
  writeState({ id, person: true, tab: state.tab, scope: {} }, { push: true });
  render();
}

// A search result: its conversation's Messages tab, starting at the message.
function openMessage(conversationId, messageId) {
  writeState({ id: conversationId, tab: "messages", scope: {}, at: messageId }, { push: true });
  if (listMode !== "conversations") showList("conversations");
  render();
}

function selectTab(tab) {
  const state = readState();
  if (state.tab === tab) return;
  const { at, ...rest } = state; // a start message belongs to the Messages tab it opened
  writeState({ ...rest, tab }, { push: true });
  render();
}

// Tabs follow the ARIA tabs pattern: arrows move and select, Home and End jump.
for (const button of document.querySelectorAll('[role="tab"]')) {
  button.addEventListener("click", () => selectTab(button.dataset.tab));
  button.addEventListener("keydown", (event) => {
    const index = TABS.indexOf(button.dataset.tab);
    const target = {
      ArrowRight: (index + 1) % TABS.length,
      ArrowLeft: (index - 1 + TABS.length) % TABS.length,
      Home: 0,
      End: TABS.length - 1,
    }[event.key];
    if (target === undefined) return;
    event.preventDefault();
    selectTab(TABS[target]);
    $(`tab-${TABS[target]}`).focus();
  });
}

let searchTimer = 0;
function onScopeChange() {
  const { at, ...state } = readState();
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

// The list's entry names the conversation; before the list is in, a record
// from an analysis answer does; before either, a placeholder holds the place.
function showHeader(state) {
  if (state.person) {
    showPersonHeader(state);
    return;
  }
  const known = findConversation(state.id) ?? recordsSeen.get(state.id) ?? null;
  const heading = $("conv-name");
  const people = $("conv-people");
  heading.removeAttribute("title");
  if (known) {
    const shown = conversationName(known);
    heading.textContent = shown.text;
    if (shown.cut) heading.title = shown.full;
    people.textContent = known.participant_summary;
    document.title = `${shown.text} · Threadmere`;
  } else if (listLoaded() && !panelPending) {
    // Neither the list nor the analysis knows it (the analysis may say why).
    heading.textContent = `Conversation ${state.id}`;
    people.textContent = "";
    document.title = "Conversation · Threadmere";
  } else {
    heading.replaceChildren(el("span", { className: "visually-hidden" }, "Loading the conversation’s name"), nameSkeleton());
    people.textContent = "";
    document.title = "Threadmere";
  }
}

function showPersonHeader(state) {
  const known = findPerson(state.id) ?? recordsSeen.get(seenKey(state)) ?? null;
  const heading = $("conv-name");
  heading.removeAttribute("title");
  if (known) {
    heading.textContent = known.display_name;
    const chats = known.conversation_ids.length;
    $("conv-people").textContent = `${known.addresses.join(", ")}${chats > 1 ? ` · ${chats} conversations together` : ""}`;
    document.title = `${known.display_name} · Threadmere`;
  } else if (peopleLoaded() && !panelPending) {
    heading.textContent = `Person ${state.id}`;
    $("conv-people").textContent = "";
    document.title = "Person · Threadmere";
  } else {
    heading.replaceChildren(el("span", { className: "visually-hidden" }, "Loading the person’s name"), nameSkeleton());
    $("conv-people").textContent = "";
    document.title = "Threadmere";
  }
}

function updateSkipLink() {
  const skip = $("skip-link");
  const tabsShown = !$("conversation").hidden;
  skip.textContent = tabsShown ? "Skip to the analysis tabs" : "Skip to the main content";
  skip.setAttribute("href", tabsShown ? "#tabs" : "#content");
}

function focusSelectedTab(event) {
  if ($("conversation").hidden) return; // the link's own target, the main content, takes focus
  event.preventDefault();
  document.querySelector('[role="tab"][aria-selected="true"]')?.focus();
}
$("skip-link").addEventListener("click", focusSelectedTab);
$("skip-tabs").addEventListener("click", focusSelectedTab);

function render() {
  const state = readState();
  setOrder(orderFromSearch(location.search));
  markSelected(state.person ? null : state.id);
  markPersonSelected(state.person ? state.id : null);
  if (state.person && listMode !== "people") showList("people");
  if (!$("recovery").hidden || !$("open-archive").hidden) return;
  if (state.id === null) {
    $("conversation").hidden = true;
    $("home").hidden = false;
    document.title = "Threadmere";
    updateSkipLink();
    renderHome();
    return;
  }
  $("home").hidden = true;
  $("conversation").hidden = false;
  updateSkipLink();
  showHeader(state);
  fillForm(state.scope);
  $("export-link").href = exportHref(state.id, state.scope, state.person);
  for (const button of document.querySelectorAll('[role="tab"]')) {
    const active = button.dataset.tab === state.tab;
    button.setAttribute("aria-selected", String(active));
    button.tabIndex = active ? 0 : -1;
  }
  $("panel").setAttribute("aria-labelledby", `tab-${state.tab}`);
  loadPanel(state);
}

function replacePanel(panel, nodes) {
  destroyCharts(panel);
  panel.replaceChildren(...nodes);
  drawCharts(panel);
}

// Another scope of the same view keeps its old content, dimmed, until the new
// answer replaces it; another conversation or tab starts from its skeleton.
async function loadPanel(state) {
  const mine = ++generation;
  panelPending = true;
  const panel = $("panel");
  const view = `${state.person ? "p" : "c"}${state.id}/${state.tab}/${state.at ?? ""}`;
  panel.setAttribute("aria-busy", "true");
  if (panel.dataset.view === view && panel.dataset.filled === "1") {
    panel.classList.add("stale");
  } else {
    panel.classList.remove("stale");
    panel.dataset.view = view;
    panel.dataset.filled = "0";
    replacePanel(panel, [skeleton(state.tab)]);
  }
  const done = slowNote($("panel-status"), () => loadingNote(state.tab,
    (state.person ? findPerson(state.id) : findConversation(state.id))?.message_count));
  const { route, render: renderPanel, query, needsConversation } = PANELS[state.tab];
  if (needsConversation && !state.person) await listArrival; // a person is never a group
  const known = () => (state.person ? findPerson(state.id) : findConversation(state.id)) ??
    recordsSeen.get(seenKey(state)) ?? null;
  const asked = query ? query(state, known()) : state.scope;
  const result = await api(`${apiBase(state)}/${route}`,
    { query: state.at && state.tab === "messages" ? { ...asked, at: state.at } : asked });
  done();
  if (mine !== generation) return;
  panelPending = false;
  panel.setAttribute("aria-busy", "false");
  panel.classList.remove("stale");
  if (!result.ok) {
    showProblem(result);
    if (state.person || !findConversation(state.id)) showHeader(state);
    panel.dataset.filled = "0";
    if (FIELD_FOR_PROBLEM[result.code]) {
      replacePanel(panel, [el("p", { className: "muted" }, "Correct the highlighted field to update the analysis.")]);
    } else {
      const section = $(`tab-${state.tab}`).textContent;
      replacePanel(panel, [failureNotice("This section could not be loaded.", `${section}: ${result.message}`,
        () => loadPanel(readState()))]);
    }
    return;
  }
  clearProblems();
  const record = result.body[route];
  if (record.conversation) recordsSeen.set(state.id, record.conversation);
  if (record.person) recordsSeen.set(seenKey(state), record.person);
  if (state.person ? !findPerson(state.id) : !findConversation(state.id)) showHeader(state);
  panel.dataset.filled = "1";
  replacePanel(panel, renderPanel(record, { ...state, apiBase: apiBase(state) }, known()));
}

// ---- Start ----------------------------------------------------------------

initList({
  onSelect: selectConversation,
  onOrder: () => writeState(readState(), { push: false }),
});
initExport({ native });
initPeople({ onSelect: selectPerson });
initSearch({ onOpen: openMessage });

$("home-link").addEventListener("click", (event) => {
  event.preventDefault();
  writeState({ id: null, tab: "summary", scope: {} }, { push: true });
  render();
});
window.addEventListener("popstate", () => {
  render();
  revealSelected();
});
// The service answers one request at a time: a direct link's entry first,
// then the list, so that neither the name nor the list waits for the first
// analysis.
const linked = readState().id;
if (linked !== null) loadLinkedEntry(linked);
const listArrival = loadConversations();
archiveInfo = loadArchive();
render();
