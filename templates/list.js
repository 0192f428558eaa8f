// The conversation list in the sidebar: filter, order, keyboard moves, and
// the note on where names come from.
import { el, formatDate, plural } from "./format.js";
import { conversationName, namesKnown, orderConversations } from "./names.js";
import { listSkeleton } from "./skeleton.js";

const $ = (id) => document.getElementById(id);
const listEl = $("conversations");
const filter = $("filter");
const orderSelect = $("order");

let conversations = null; // null until the list has arrived
let selectedId = null;
let onSelect = () => {};
let onOrder = () => {};

export const listLoaded = () => conversations !== null;
export const allConversations = () => conversations ?? [];
export const findConversation = (id) => conversations?.find((c) => c.conversation_id === id) ?? null;
export const currentOrder = () => orderSelect.value;

function conversationItem(c) {
  const item = el("li", { className: "conversation", role: "option", id: `conv-${c.conversation_id}` });
  item.dataset.id = String(c.conversation_id);
  item.tabIndex = -1;
  item.setAttribute("aria-selected", String(c.conversation_id === selectedId));
  const shown = conversationName(c);
  const name = el("span", { className: "name" }, shown.text);
  if (shown.cut) name.title = shown.full;
  if (c.is_group) name.append(" ", el("span", { className: "badge" }, "Group"));
  const people = el("span", { className: "people" }, c.participant_summary);
  if (c.participant_summary) people.title = c.participant_summary;
  const estimate = c.message_count_is_estimate ? "about " : "";
  // Two pieces so a narrow list breaks the line between them, not inside the count.
  const meta = el("span", { className: "meta" });
  meta.append(el("span", {}, formatDate(c.latest_message_date, "No dated messages")), " · ",
    el("span", {}, `${estimate}${plural(c.message_count, "message")}`));
  item.append(name, people, meta);
  return item;
}

function renderList() {
  if (conversations === null) return;
  const needle = filter.value.trim().toLocaleLowerCase();
  const shown = orderConversations(conversations, orderSelect.value).filter((c) => !needle ||
    c.display_name.toLocaleLowerCase().includes(needle) ||
    c.participant_summary.toLocaleLowerCase().includes(needle));
  listEl.replaceChildren(...shown.map(conversationItem));
  const focusable = listEl.querySelector('[aria-selected="true"]') ?? listEl.firstElementChild;
  if (focusable) focusable.tabIndex = 0;
  $("list-status").textContent = conversations.length === 0 ? "No conversations found."
    : needle ? `${shown.length} of ${plural(conversations.length, "conversation")}`
    : plural(conversations.length, "conversation");
}

// Brings the selected conversation into the list's view, scrolling only the
// list (never the page) and only when it is out of sight.
export function revealSelected() {
  const item = listEl.querySelector('[aria-selected="true"]');
  if (!item) return;
  const box = listEl.closest(".sidebar");
  const itemRect = item.getBoundingClientRect();
  const boxRect = box.getBoundingClientRect();
  if (itemRect.top >= boxRect.top && itemRect.bottom <= boxRect.bottom) return;
  box.scrollTop += itemRect.top - boxRect.top - (box.clientHeight - item.offsetHeight) / 2;
}

export function setConversations(list) {
  conversations = list;
  document.getElementById("list-skeleton")?.remove();
  renderList();
  $("names-note").hidden = list.length === 0 || namesKnown(list);
  revealSelected();
}

export function markSelected(id) {
  selectedId = id;
  for (const item of listEl.querySelectorAll(".conversation")) {
    const selected = Number(item.dataset.id) === id;
    item.setAttribute("aria-selected", String(selected));
    if (selected) {
      for (const other of listEl.querySelectorAll('.conversation[tabindex="0"]')) other.tabIndex = -1;
      item.tabIndex = 0;
    }
  }
}

export function setOrder(order) {
  if (orderSelect.value === order) return;
  orderSelect.value = order;
  renderList();
}

function moveFocus(from, to) {
  if (!to) return;
  if (from) from.tabIndex = -1;
  to.tabIndex = 0;
  to.focus();
}

export function initList(handlers) {
  ({ onSelect, onOrder } = handlers);
  if (conversations === null) listEl.after(listSkeleton(8));
  listEl.addEventListener("click", (event) => {
    const item = event.target.closest(".conversation");
    if (item) onSelect(Number(item.dataset.id));
  });
  listEl.addEventListener("keydown", (event) => {
    const item = event.target.closest(".conversation");
    if (!item) return;
    const moves = {
      ArrowDown: () => item.nextElementSibling,
      ArrowUp: () => item.previousElementSibling ?? filter,
      Home: () => listEl.firstElementChild,
      End: () => listEl.lastElementChild,
    };
    if (moves[event.key]) {
      event.preventDefault();
      const target = moves[event.key]();
      if (target === filter) filter.focus(); else moveFocus(item, target);
    } else if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      onSelect(Number(item.dataset.id));
    }
  });
  filter.addEventListener("input", renderList);
  filter.addEventListener("keydown", (event) => {
    if (event.key === "ArrowDown" && listEl.firstElementChild) {
      event.preventDefault();
      moveFocus(null, listEl.firstElementChild);
    }
  });
  orderSelect.addEventListener("change", () => {
    renderList();
    listEl.closest(".sidebar").scrollTop = 0;
    onOrder(orderSelect.value);
  });
}
