// Small DOM and wording helpers. Text always goes in through textContent.
export function el(tag, props = {}, text) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === "className") node.className = value;
    else if (key === "tabIndex") node.tabIndex = value;
    else node.setAttribute(key, value);
  }
  if (text !== undefined) node.textContent = text;
  return node;
}

const numberFormat = new Intl.NumberFormat();
export const formatNumber = (n) => numberFormat.format(n);

export function plural(n, word) {
  return `${formatNumber(n)} ${word}${n === 1 ? "" : "s"}`;
}

export function percent(part, total) {
  return total > 0 ? `${Math.round((part / total) * 100)}%` : "";
}

// The service writes local date-times without a zone; the browser reads them as local too.
export function formatDate(text, fallback = "—") {
  if (!text) return fallback;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text
    : date.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

export function formatDay(text) {
  const date = new Date(`${text}T12:00:00`);
  return Number.isNaN(date.getTime()) ? text
    : date.toLocaleDateString(undefined, { weekday: "short", year: "numeric", month: "short", day: "numeric" });
}

export function formatDuration(seconds) {
  if (seconds === null || seconds === undefined) return "—";
  if (seconds < 60) return "under a minute";
  const round = (value) => (value < 10 ? Math.round(value * 10) / 10 : Math.round(value));
  if (seconds < 3600) return plural(round(seconds / 60), "minute");
  if (seconds < 86400) return plural(round(seconds / 3600), "hour");
  return plural(round(seconds / 86400), "day");
}
