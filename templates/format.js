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

// The service writes local date-times without a zone ("2024-05-15T09:30:02.123456").
// They are taken apart here rather than by Date's parser, whose reading of
// forms beyond milliseconds differs between browser engines.
const LOCAL_DATE_TIME = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.\d+)?$/;
// Made once: toLocaleString with options makes a formatter on every call,
// which a calendar of a thousand days feels.
const dateTimeFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });
const dayFormat = new Intl.DateTimeFormat(undefined, { weekday: "short", year: "numeric", month: "short", day: "numeric" });
export function formatDate(text, fallback = "—") {
  if (!text) return fallback;
  const parts = LOCAL_DATE_TIME.exec(text);
  if (!parts) return text;
  const [year, month, day, hour, minute, second] = parts.slice(1).map(Number);
  const date = new Date(year, month - 1, day, hour, minute, second);
  return Number.isNaN(date.getTime()) ? text : dateTimeFormat.format(date);
}

export function formatDay(text) {
  const date = new Date(`${text}T12:00:00`);
  return Number.isNaN(date.getTime()) ? text : dayFormat.format(date);
}

// Rounded before the unit is chosen, so 59.8 minutes reads "1 hour", not "60 minutes".
export function formatDuration(seconds) {
  if (seconds === null || seconds === undefined) return "—";
  if (seconds < 60) return "under a minute";
  const round = (value) => (value < 10 ? Math.round(value * 10) / 10 : Math.round(value));
  const minutes = round(seconds / 60);
  if (minutes < 60) return plural(minutes, "minute");
  const hours = round(seconds / 3600);
  if (hours < 24) return plural(hours, "hour");
  return plural(round(seconds / 86400), "day");
}

export function capitalise(text) { return text.charAt(0).toUpperCase() + text.slice(1); }

// Sizes of downloads as people read them; rounded before the unit is chosen,
// so 999,950 bytes read "1 MB", not "1,000 KB".
export function formatBytes(bytes) {
  if (bytes < 1000) return plural(bytes, "byte");
  const units = ["KB", "MB", "GB", "TB"];
  const round = (value) => (value < 10 ? Math.round(value * 10) / 10 : Math.round(value));
  let value = bytes / 1000;
  let unit = 0;
  while (round(value) >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return `${formatNumber(round(value))} ${units[unit]}`;
}
