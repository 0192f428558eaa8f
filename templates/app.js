// The page of the local service. Everything comes from this page's own origin;
// message text lives only in the DOM while it is shown and is never written to
// browser storage. State that should survive a reload sits in the URL.
import { api, SCOPE_KEYS } from "./api.js";
import { el } from "./format.js";
import { destroyCharts, drawCharts } from "./charts.js";
import { TABS, apiBase, cleanScope, exportHref, orderFromSearch, searchForState, stateFromSearch } from "./state.js";
import { conversationName } from "./names.js";
import { PANELS } from "./panels.js";
import { nameSkeleton, skeleton } from "./skeleton.js";
import { loadingNote } from "./loading.js";
import { currentOrder, findConversation, initList, listLoaded, markSelected, revealSelected,
  setConversations, setOrder } from "./list.js";
import { initExport } from "./export.js";
import { findPerson, initPeople, markPersonSelected, peopleLoaded, renderPeople, setPeople } from "./people.js";
import { initSearch } from "./search.js";
import { loadArchive } from "./archive.js";
import { initHome, renderHome, renderTopConversations } from "./home.js";
import { failureNotice, slowNote } from "./notices.js";
import { accessIsMissing, initRecovery, showRecovery } from "./recovery.js";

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
      recover();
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

// ---- A direct link -------------------------------------------------------

// A direct link's own entry, asked before the list: it names the conversation
// long before a large list is in.
async function loadLinkedEntry(id) {
  const result = await api(`/api/conversations/${id}`);
  if (!result.ok) return;
  recordsSeen.set(id, result.body.conversation);
  const state = readState();
  if (state.id === id && !findConversation(id)) showHeader(state);
}

// ---- Permission recovery --------------------------------------------------

async function recover() {
  await showRecovery(archiveInfo, { native });
  updateSkipLink();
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

// The Messages tab of this view's conversation or person, starting at a
// message (the one a reply answers, or one of the most loved); the whole
// conversation, so that the message is in it.
function messagesAt(state, messageId) {
  const { scope, at, ...view } = state;
  return { ...view, tab: "messages", scope: {}, at: messageId };
}

function replyLinks(state) {
  return {
    href: (messageId) => `${location.pathname}${searchForState(messagesAt(state, messageId), { native, order: currentOrder() })}`,
    open: (messageId) => {
      writeState(messagesAt(state, messageId), { push: true });
      render();
    },
  };
}

// "Show in conversation" from the Media tab: the Messages tab of the same view, starting at the message.
window.addEventListener("threadmere-open-message", (event) => {
  writeState(messagesAt(readState(), event.detail.messageId), { push: true });
  render();
});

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
  replacePanel(panel, renderPanel(record, { ...state, apiBase: apiBase(state), reply: replyLinks(state) }, known()));
}

// ---- Start ----------------------------------------------------------------

initList({
  onSelect: selectConversation,
  onOrder: () => writeState(readState(), { push: false }),
});
initExport({ native });
initHome({
  native,
  onSelect: (id) => {
    selectConversation(id);
    revealSelected();
  },
  onOpenMessage: openMessage,
});
initRecovery();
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
// Everything the page shows is asked for at once: a direct link's entry (its
// name, long before a large list), the list, the archive, and the view.
const linked = readState().id;
if (linked !== null) loadLinkedEntry(linked);
const listArrival = loadConversations();
archiveInfo = loadArchive();
render();
