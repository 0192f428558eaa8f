// What the page keeps in its URL: the conversation or person, the tab, the
// scope, and the message a Messages tab opened at.
// Pure functions of the query text, so a reload or a shared link opens the same view.
import { SCOPE_KEYS, scopeQuery } from "./api.js";
import { LIST_ORDERS } from "./names.js";

export const TABS = ["summary", "overview", "activity", "language", "insights", "messages", "media"];
const DEFAULT_CONTENT_SCOPE = "messages-and-attachments";
const DEFAULT_ORDER = LIST_ORDERS[0];

const POSITIVE = /^[1-9]\d*$/;

// A person is "p" in place of "c"; "person" and "at" are only there when set,
// so a conversation's state keeps its shape.
export function stateFromSearch(search) {
  const params = new URLSearchParams(search);
  const personText = params.get("p") ?? "";
  const person = POSITIVE.test(personText) && Number.isSafeInteger(Number(personText));
  const idText = person ? personText : params.get("c") ?? "";
  const id = POSITIVE.test(idText) ? Number(idText) : null;
  const scope = {};
  for (const key of SCOPE_KEYS) {
    const value = params.get(key);
    if (value !== null && value !== "") scope[key] = value;
  }
  const tab = TABS.includes(params.get("tab")) ? params.get("tab") : "summary";
  const state = { id: Number.isSafeInteger(id) ? id : null, tab, scope };
  if (person) state.person = true;
  const atText = params.get("at") ?? "";
  if (state.id !== null && tab === "messages" && POSITIVE.test(atText) && Number.isSafeInteger(Number(atText))) {
    state.at = Number(atText);
  }
  return state;
}

// The inverse of stateFromSearch; defaults are left out so URLs stay short.
// The list's order is the sidebar's own and is passed alongside.
export function searchForState(state, { native = false, order = DEFAULT_ORDER } = {}) {
  const params = new URLSearchParams();
  if (native) params.set("native", "1");
  if (state.id !== null) {
    params.set(state.person ? "p" : "c", String(state.id));
    if (state.tab !== "summary") params.set("tab", state.tab);
    if (state.at && state.tab === "messages") params.set("at", String(state.at));
    for (const key of SCOPE_KEYS) if (state.scope[key]) params.set(key, state.scope[key]);
  }
  if (order !== DEFAULT_ORDER && LIST_ORDERS.includes(order)) params.set("order", order);
  const text = params.toString();
  return text ? `?${text}` : "";
}

export function orderFromSearch(search) {
  const order = new URLSearchParams(search).get("order");
  return LIST_ORDERS.includes(order) ? order : DEFAULT_ORDER;
}

// The scope as the form holds it: trimmed, without empty fields or the default content scope.
export function cleanScope(values) {
  const scope = {};
  for (const key of SCOPE_KEYS) {
    const value = String(values[key] ?? "").trim();
    if (value && !(key === "content_scope" && value === DEFAULT_CONTENT_SCOPE)) scope[key] = value;
  }
  return scope;
}

// Where a view's answers come from: a conversation's routes or a person's.
export function apiBase(state) {
  return `/api/${state.person ? "people" : "conversations"}/${state.id}`;
}

export function exportHref(id, scope, person = false) {
  const query = scopeQuery(scope);
  return `${apiBase({ id, person })}/export${query ? `?${query}` : ""}`;
}
