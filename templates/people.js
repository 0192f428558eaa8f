// The sidebar's People view: one entry per person, whose chats (an iMessage
// and an SMS chat, a number and a mailbox) the service has put together;
// a person with several conversations says how many. Shares the filter box
// with the conversation list and answers the same keys.
import { el, formatDate, plural } from "./format.js";

const $ = (id) => document.getElementById(id);
const listEl = $("people");
const filter = $("filter");

let people = null; // null until asked for and arrived
let selectedId = null;
let onSelect = () => {};

export const peopleLoaded = () => people !== null;
export const findPerson = (id) => people?.find((p) => p.person_id === id) ?? null;

function personItem(p) {
  const item = el("li", { className: "conversation person", role: "option", id: `person-${p.person_id}` });
  item.dataset.id = String(p.person_id);
  item.tabIndex = -1;
  item.setAttribute("aria-selected", String(p.person_id === selectedId));
  const name = el("span", { className: "name" }, p.display_name);
  if (p.conversation_ids.length > 1) {
    name.append(" ", el("span", { className: "badge chats" }, plural(p.conversation_ids.length, "conversation")));
  }
  const addresses = el("span", { className: "people" }, p.addresses.join(", "));
  addresses.title = p.addresses.join(", ");
  const meta = el("span", { className: "meta" });
  meta.append(el("span", {}, formatDate(p.latest_message_date, "No dated messages")), " · ",
    el("span", {}, plural(p.message_count, "message")));
  item.append(name, addresses, meta);
  return item;
}

export function renderPeople() {
  if (people === null || listEl.hidden) return;
  const needle = filter.value.trim().toLocaleLowerCase();
  const shown = people.filter((p) => !needle || p.display_name.toLocaleLowerCase().includes(needle) ||
    p.addresses.some((a) => a.toLocaleLowerCase().includes(needle)));
  listEl.replaceChildren(...shown.map(personItem));
  const focusable = listEl.querySelector('[aria-selected="true"]') ?? listEl.firstElementChild;
  if (focusable) focusable.tabIndex = 0;
  $("list-status").textContent = people.length === 0 ? "No people found."
    : needle ? `${shown.length} of ${plural(people.length, "person")}` : plural(people.length, "person");
}

export function setPeople(list) {
  people = list;
  renderPeople();
}

export function markPersonSelected(id) {
  selectedId = id;
  for (const item of listEl.querySelectorAll(".person")) {
    const selected = Number(item.dataset.id) === id;
    item.setAttribute("aria-selected", String(selected));
    if (selected) item.tabIndex = 0;
  }
}

export function initPeople(handlers) {
  ({ onSelect } = handlers);
  listEl.addEventListener("click", (event) => {
    const item = event.target.closest(".person");
    if (item) onSelect(Number(item.dataset.id));
  });
  listEl.addEventListener("keydown", (event) => {
    const item = event.target.closest(".person");
    if (!item) return;
    const target = { ArrowDown: item.nextElementSibling, ArrowUp: item.previousElementSibling,
      Home: listEl.firstElementChild, End: listEl.lastElementChild }[event.key];
    if (event.key in { ArrowDown: 1, ArrowUp: 1, Home: 1, End: 1 }) {
      event.preventDefault();
      if (!target) {
        if (event.key === "ArrowUp") filter.focus();
        return;
      }
      item.tabIndex = -1;
      target.tabIndex = 0;
      target.focus();
    } else if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      onSelect(Number(item.dataset.id));
    }
  });
  filter.addEventListener("input", renderPeople);
}
