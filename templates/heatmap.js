// Pure layout for the page's heatmaps: the calendar of active days (one row
// of weeks per year, Monday on top) and the shade of a count among its peers.
// Day keys are calendar dates, so the arithmetic runs in UTC, where every day
// has 24 hours.
const DAY_MS = 86400000;
const dayNumber = (key) => Math.round(Date.UTC(+key.slice(0, 4), +key.slice(5, 7) - 1, +key.slice(8, 10)) / DAY_MS);
export const dayKeyOf = (n) => new Date(n * DAY_MS).toISOString().slice(0, 10);
const weekdayOf = (n) => (new Date(n * DAY_MS).getUTCDay() + 6) % 7; // 0 = Monday

// The day key n days after (or before) key.
export function addDays(key, n) {
  return dayKeyOf(dayNumber(key) + n);
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// days: [{ date, total, ... }] as the service lists them (active days only).
// Every year from the first active day's to the last's, each as the weeks
// that touch it: weeks[column][weekday] is { date, total, day } for a day of
// that year (day: the service's entry, or null on a quiet day) and null for a
// day of the year before or after; months[i] is { label, column } of month i+1.
export function calendarYears(days) {
  if (days.length === 0) return [];
  const byDate = new Map(days.map((d) => [d.date, d]));
  const firstYear = +days[0].date.slice(0, 4);
  const lastYear = +days.at(-1).date.slice(0, 4);
  const years = [];
  for (let year = firstYear; year <= lastYear; year += 1) {
    const first = dayNumber(`${year}-01-01`);
    const last = dayNumber(`${year}-12-31`);
    const weeks = [];
    for (let monday = first - weekdayOf(first); monday <= last; monday += 7) {
      const week = [];
      for (let weekday = 0; weekday < 7; weekday += 1) {
        const n = monday + weekday;
        if (n < first || n > last) {
          week.push(null);
          continue;
        }
        const date = dayKeyOf(n);
        const day = byDate.get(date) ?? null;
        week.push({ date, total: day ? day.total : 0, day });
      }
      weeks.push(week);
    }
    // The column of each month's first day, for the labels above the weeks.
    const months = MONTHS.map((label, index) => ({
      label, column: Math.floor((dayNumber(`${year}-${String(index + 1).padStart(2, "0")}-01`) - (first - weekdayOf(first))) / 7),
    }));
    years.push({ year, weeks, months });
  }
  return years;
}

// A shade from 0 (nothing) to 4 for each count, by the quartiles of the
// non-zero counts given: a few very busy days do not wash out the rest.
export function heatLevels(counts) {
  const busy = counts.filter((c) => c > 0).sort((a, b) => a - b);
  const at = (share) => busy[Math.min(busy.length - 1, Math.floor(share * busy.length))];
  const limits = busy.length ? [at(0.25), at(0.5), at(0.75)] : [];
  return (count) => {
    if (!(count > 0)) return 0;
    if (count <= limits[0]) return 1;
    if (count <= limits[1]) return 2;
    if (count <= limits[2]) return 3;
    return 4;
  };
}

// What a message bubble shows: Messages keeps an object replacement
// character in the text where an attachment sits, which draws as a blank or a
// box, so it is left out; a message that holds nothing else (or that the
// service words as "Attachment") is attachment-only.
const OBJECT_REPLACEMENT = /\uFFFC/g;
export function messageBody(message) {
  const text = message.text.replace(OBJECT_REPLACEMENT, "");
  const attachmentOnly = message.has_attachments && (message.text === "Attachment" || text.trim() === "");
  return { attachmentOnly, text };
}

// The text cut into runs, each marked when it matches the needle, compared
// without regard to case. An empty needle marks nothing.
export function highlightParts(text, needle) {
  const wanted = (needle ?? "").trim();
  if (!wanted) return [{ text, match: false }];
  const pattern = new RegExp(wanted.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"), "giu");
  const parts = [];
  let from = 0;
  for (const found of text.matchAll(pattern)) {
    if (found.index > from) parts.push({ text: text.slice(from, found.index), match: false });
    parts.push({ text: found[0], match: true });
    from = found.index + found[0].length;
  }
  if (from < text.length || parts.length === 0) parts.push({ text: text.slice(from), match: false });
  return parts;
}
