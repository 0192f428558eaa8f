// What the page keeps in its URL: the conversation, the tab and the scope.
// Pure functions of the query text, so a reload or a shared link opens the same view.
import { SCOPE_KEYS, scopeQuery } from "./api.js";
import { LIST_ORDERS } from "./names.js";

export const TABS = ["summary", "overview", "activity", "language", "messages"];
const DEFAULT_CONTENT_SCOPE = "messages-and-attachments";
const DEFAULT_ORDER = LIST_ORDERS[0];

export function stateFromSearch(search) {
  const params = new URLSearchParams(search);
  const idText = params.get("c") ?? "";
  const id = /^[1-9]\d*$/.test(idText) ? Number(idText) : null;
  const scope = {};
  for (const key of SCOPE_KEYS) {
    const value = params.get(key);
    if (value !== null && value !== "") scope[key] = value;
  }
  const tab = TABS.includes(params.get("tab")) ? params.get("tab") : "summary";
  return { id: Number.isSafeInteger(id) ? id : null, tab, scope };
}

// The inverse of stateFromSearch; defaults are left out so URLs stay short.
// The list's order is the sidebar's own and is passed alongside.
export function searchForState(state, { native = false, order = DEFAULT_ORDER } = {}) {
  const params = new URLSearchParams();
  if (native) params.set("native", "1");
  if (state.id !== null) {
    params.set("c", String(state.id));
    if (state.tab !== "summary") params.set("tab", state.tab);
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

export function exportHref(id, scope) {
  const query = scopeQuery(scope);
  return `/api/conversations/${id}/export${query ? `?${query}` : ""}`;
}
