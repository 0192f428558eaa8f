// The search over the whole archive, above the sidebar: results newest first
// with the matched words marked, each opening its message in its
// conversation's Messages tab. Marks are made from text nodes only.
import { api } from "./api.js";
import { el, formatDate, plural } from "./format.js";

const $ = (id) => document.getElementById(id);
const PAGE_SIZE = 20;
const TYPING_PAUSE_MS = 350;

// The text as nodes, with each case-insensitive occurrence of needle in a
// <mark>. Where lower-casing changes a text's length the offsets no longer
// line up, and the text is shown unmarked rather than marked wrongly.
export function markedText(text, needle) {
  const lowerText = text.toLocaleLowerCase();
  const lowerNeedle = needle.trim().toLocaleLowerCase();
  if (!lowerNeedle || lowerText.length !== text.length) return [document.createTextNode(text)];
  const nodes = [];
  let from = 0;
  for (let at = lowerText.indexOf(lowerNeedle); at !== -1; at = lowerText.indexOf(lowerNeedle, from)) {
    if (at > from) nodes.push(document.createTextNode(text.slice(from, at)));
    nodes.push(el("mark", {}, text.slice(at, at + lowerNeedle.length)));
    from = at + lowerNeedle.length;
  }
  if (from < text.length) nodes.push(document.createTextNode(text.slice(from)));
  return nodes;
}

export function initSearch({ onOpen }) {
  const form = $("archive-search");
  const input = $("archive-search-input");
  const status = $("archive-search-status");
  const results = $("archive-search-results");
  const more = $("archive-search-more");
  let generation = 0;
  let cursor = null;
  let shown = 0;
  let timer = 0;

  function result(m, needle) {
    const item = el("li", { className: "search-result" });
    const open = el("button", { type: "button", className: "search-open" });
    const where = el("span", { className: "search-where" }, m.conversation_name ?? "Not in a conversation");
    const when = el("span", { className: "search-when" }, formatDate(m.date, "Undated"));
    const text = el("span", { className: "search-text" });
    text.append(...markedText(m.text, needle));
    open.append(where, when, text);
    if (m.conversation_id === null) open.disabled = true;
    else open.addEventListener("click", () => onOpen(m.conversation_id, m.message_id));
    item.append(open);
    return item;
  }

  async function load(first) {
    const needle = input.value;
    const mine = first ? ++generation : generation;
    if (!needle.trim()) {
      results.replaceChildren();
      status.textContent = "";
      more.hidden = true;
      return;
    }
    status.textContent = first ? "Searching…" : status.textContent;
    more.disabled = true;
    const query = { search: needle, page_size: PAGE_SIZE };
    if (!first && cursor) query.cursor = cursor;
    const answer = await api("/api/search", { query });
    if (mine !== generation) return;
    more.disabled = false;
    if (!answer.ok) {
      status.textContent = answer.message;
      more.hidden = true;
      return;
    }
    const page = answer.body.messages;
    if (first) {
      results.replaceChildren();
      shown = 0;
    }
    results.append(...page.messages.map((m) => result(m, needle)));
    shown += page.messages.length;
    cursor = page.next_cursor;
    more.hidden = !cursor;
    status.textContent = page.total_matching_count === 0 ? "No messages match."
      : `${plural(page.total_matching_count, "message")} match${page.total_matching_count === 1 ? "es" : ""}; showing ${shown}`;
  }

  form.addEventListener("submit", (event) => {
    event.preventDefault();
    clearTimeout(timer);
    load(true);
  });
  input.addEventListener("input", () => {
    clearTimeout(timer);
    timer = setTimeout(() => load(true), TYPING_PAUSE_MS);
  });
  more.addEventListener("click", () => load(false));
}
