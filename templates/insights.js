// The insights of a conversation (its tab) or of the whole archive (home):
// a calendar of messages per day, a weekday-by-hour grid, streaks, who
// starts a conversation, reply times per side, who writes and the top emoji.
// Everything is built from the service's insights record; text goes in
// through textContent only.
import { el, formatDay, formatDuration, formatNumber, percent, plural } from "./format.js";
import { addDays, calendarYears, heatLevels } from "./heatmap.js";
import { section, stat } from "./blocks.js";

const WEEKDAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"];
const KEY_STEPS = { ArrowUp: -1, ArrowDown: 1, ArrowLeft: -7, ArrowRight: 7 };

const sum = (values) => values.reduce((total, value) => total + value, 0);
const twoDigits = (n) => String(n).padStart(2, "0");

// A header whose label is shown, or kept for assistive technology only where
// every label would crowd the grid.
function headerCell(scope, label, shown) {
  const th = el("th", { scope });
  th.append(shown ? document.createTextNode(label) : el("span", { className: "visually-hidden" }, label));
  return th;
}

function dayWords(day) {
  const received = day ? day.received : 0;
  const sent = day ? day.sent : 0;
  return `${plural(sent + received, "message")}${sent + received ? ` (${formatNumber(sent)} sent, ${formatNumber(received)} received)` : ""}`;
}

function legend(className) {
  const box = el("p", { className: "heat-legend", "aria-hidden": "true" });
  box.append(el("span", {}, "Fewer"));
  for (let level = 0; level <= 4; level += 1) box.append(el("span", { className: `${className} l${level}` }));
  box.append(el("span", {}, "More"));
  return box;
}

// One row of weeks per year, Monday on top; one tab stop, arrows move by day
// (up, down) and by week (left, right), Home and End go to the first and the
// last active day. A tooltip shows the focused or pointed day.
export function calendarHeatmap(days) {
  const years = calendarYears(days);
  if (years.length === 0) return el("p", { className: "muted" }, "No dated messages in this scope.");
  const level = heatLevels(days.map((d) => d.total));
  const box = el("div", { className: "calendar-box" });
  const scroller = el("div", { className: "calendar", id: "calendar" });
  const tip = el("div", { className: "heat-tip", "aria-hidden": "true" });
  tip.hidden = true;
  const cells = new Map();
  for (const { year, weeks, months } of years) {
    // Month names over the weeks they start in; the cells' labels say the same to assistive technology.
    const strip = el("div", { className: "calendar-months", "aria-hidden": "true" });
    strip.style.gridTemplateColumns = `repeat(${weeks.length}, var(--cell-pitch))`;
    for (const { label, column } of months) {
      const name = el("span", {}, label);
      name.style.gridColumn = String(column + 1);
      strip.append(name);
    }
    const table = el("table", { className: "calendar-year", role: "grid", "aria-readonly": "true" });
    const caption = el("caption");
    caption.append(el("span", { className: "calendar-year-name" }, String(year)), strip);
    table.append(caption);
    const body = el("tbody");
    for (let weekday = 0; weekday < 7; weekday += 1) {
      const row = el("tr");
      row.append(headerCell("row", WEEKDAYS[weekday].slice(0, 3), weekday % 2 === 0));
      for (const week of weeks) {
        const cell = week[weekday];
        if (!cell) {
          row.append(el("td", { className: "out" }));
          continue;
        }
        const td = el("td", { className: `heat l${level(cell.total)}`, tabIndex: -1,
          "aria-label": `${formatDay(cell.date)}: ${dayWords(cell.day)}` });
        td.dataset.date = cell.date;
        td.dataset.total = String(cell.total);
        cells.set(cell.date, td);
        row.append(td);
      }
      body.append(row);
    }
    table.append(body);
    scroller.append(table);
  }
  const byDate = new Map(days.map((d) => [d.date, d]));
  let current = cells.get(days.at(-1).date);
  current.tabIndex = 0;

  const show = (td) => {
    tip.textContent = `${formatDay(td.dataset.date)} · ${dayWords(byDate.get(td.dataset.date))}`;
    tip.hidden = false;
    const cellBox = td.getBoundingClientRect();
    const outer = box.getBoundingClientRect();
    const left = Math.min(Math.max(0, cellBox.left - outer.left - tip.offsetWidth / 2 + cellBox.width / 2),
      Math.max(0, outer.width - tip.offsetWidth));
    tip.style.left = `${left}px`;
    tip.style.top = `${cellBox.top - outer.top - tip.offsetHeight - 6}px`;
  };
  const hide = () => { tip.hidden = true; };
  const moveTo = (td) => {
    if (!td) return;
    current.tabIndex = -1;
    current = td;
    current.tabIndex = 0;
    current.focus();
  };
  scroller.addEventListener("keydown", (event) => {
    if (!event.target.dataset?.date) return;
    let target = null;
    if (KEY_STEPS[event.key]) target = cells.get(addDays(event.target.dataset.date, KEY_STEPS[event.key]));
    else if (event.key === "Home") target = cells.get(days[0].date);
    else if (event.key === "End") target = cells.get(days.at(-1).date);
    else if (event.key === "Escape") hide();
    else return;
    event.preventDefault();
    moveTo(target);
  });
  scroller.addEventListener("focusin", (event) => {
    if (!event.target.dataset?.date) return;
    current.tabIndex = -1;
    current = event.target;
    current.tabIndex = 0;
    show(event.target);
  });
  scroller.addEventListener("focusout", hide);
  scroller.addEventListener("pointerover", (event) => { if (event.target.dataset?.date) show(event.target); });
  scroller.addEventListener("pointerleave", () => { if (!scroller.contains(document.activeElement)) hide(); });
  box.append(scroller, tip, legend("heat"));
  return box;
}

// Weekdays down, local hours across; the count of each cell is in its text
// for assistive technology and in its tooltip for the pointer.
export function hourHeatmap(grid) {
  const level = heatLevels(grid.flat());
  const table = el("table", { className: "hour-grid", id: "hour-grid" });
  table.append(el("caption", { className: "visually-hidden" }, "Messages by weekday and local hour"));
  const head = el("thead");
  const headRow = el("tr");
  headRow.append(el("td"));
  for (let hour = 0; hour < 24; hour += 1) {
    headRow.append(headerCell("col", String(hour), hour % 3 === 0));
  }
  head.append(headRow);
  const body = el("tbody");
  grid.forEach((hours, weekday) => {
    const row = el("tr");
    row.append(el("th", { scope: "row", abbr: WEEKDAYS[weekday] }, WEEKDAYS[weekday].slice(0, 3)));
    hours.forEach((count, hour) => {
      const td = el("td", { className: `heat l${level(count)}`,
        title: `${WEEKDAYS[weekday]} ${twoDigits(hour)}:00–${twoDigits((hour + 1) % 24)}:00: ${plural(count, "message")}` });
      td.dataset.count = String(count);
      td.append(el("span", { className: "visually-hidden" }, formatNumber(count)));
      row.append(td);
    });
    body.append(row);
  });
  table.append(head, body);
  const wrap = el("div", { className: "hour-grid-wrap" });
  wrap.append(table, legend("heat"));
  return wrap;
}

function streakStat(label, streak) {
  if (!streak) return stat(label, "—");
  const span = streak.days === 1 ? formatDay(streak.first) : `${formatDay(streak.first)} – ${formatDay(streak.last)}`;
  return stat(label, plural(streak.days, "day"), span);
}

// "You" against the other side: "them" in a one-to-one chat, "others" in a group or the archive.
function startsBlock(initiations, other) {
  const box = section("Who starts");
  const total = initiations.sent + initiations.received;
  const bar = el("div", { className: "starts-bar", role: "img",
    "aria-label": `You started ${percent(initiations.sent, total) || "0%"}, ${other.toLowerCase()} started ${percent(initiations.received, total) || "0%"}` });
  const yours = el("span", { className: "part sent" });
  const theirs = el("span", { className: "part received" });
  yours.style.flexGrow = String(initiations.sent);
  theirs.style.flexGrow = String(total === 0 ? 1 : initiations.received);
  bar.append(yours, theirs);
  const keys = el("p", { className: "legend" });
  keys.append(el("span", { className: "key sent" }, `You ${formatNumber(initiations.sent)}`),
    el("span", { className: "key received" }, `${other} ${formatNumber(initiations.received)}`));
  box.append(bar, keys, el("p", { className: "muted" },
    `A conversation starts with a message after at least ${plural(initiations.gap_hours, "hour")} of quiet.`));
  return box;
}

function repliesBlock(replies, other) {
  const box = section("Reply times");
  const rows = [["You", replies.sent], [other, replies.received]];
  const longest = Math.max(...rows.map(([, r]) => r.median_seconds ?? 0));
  const list = el("dl", { className: "replies" });
  for (const [who, r] of rows) {
    const track = el("span", { className: "reply-track" });
    const bar = el("span", { className: `reply-bar ${who === "You" ? "sent" : "received"}` });
    bar.style.width = longest > 0 && r.median_seconds !== null ? `${Math.max(2, (r.median_seconds / longest) * 100)}%` : "0";
    track.append(bar);
    const value = el("dd");
    value.append(track, el("span", {},
      r.count ? `${formatDuration(r.median_seconds)} (median of ${formatNumber(r.count)} ${r.count === 1 ? "reply" : "replies"})`
        : "No replies"));
    list.append(el("dt", {}, who === "You" ? "You reply" : `${other} reply`), value);
  }
  box.append(list, el("p", { className: "muted" }, "A reply is a message that answers one from the other side."));
  return box;
}

export function senderLabel(sender) {
  if (sender.is_from_me) return "You";
  return sender.name ?? sender.address ?? "Unknown sender";
}

export function sendersTable(senders, total, { caption, limit = senders.length } = {}) {
  const table = el("table", { className: "senders-table", id: "senders-table" });
  table.append(el("caption", {}, caption));
  const head = el("thead");
  const headRow = el("tr");
  for (const title of ["Sender", "Messages", "Share"]) headRow.append(el("th", { scope: "col" }, title));
  head.append(headRow);
  const body = el("tbody");
  for (const sender of senders.slice(0, limit)) {
    const row = el("tr");
    const who = el("th", { scope: "row" }, senderLabel(sender));
    if (sender.name && sender.address) who.append(el("span", { className: "address" }, sender.address));
    row.append(who, el("td", {}, formatNumber(sender.messages)), el("td", {}, percent(sender.messages, total)));
    body.append(row);
  }
  table.append(head, body);
  const wrap = el("div", { className: "table-wrap senders-wrap", tabIndex: 0, role: "region", "aria-label": caption });
  wrap.append(table);
  return wrap;
}

function emojiBlock(emoji) {
  const box = section("Most used emoji");
  if (emoji.length === 0) {
    box.append(el("p", { className: "muted" }, "No emoji in this scope."));
    return box;
  }
  const list = el("ol", { className: "emoji-list", id: "emoji-list" });
  for (const { emoji: text, count } of emoji) {
    const item = el("li");
    item.append(el("span", { className: "emoji-glyph" }, text), el("span", { className: "emoji-count" }, formatNumber(count)));
    list.append(item);
  }
  box.append(list);
  return box;
}

// record: the insights record; options.archive for the home page, options.group
// when the conversation has more than one other person.
export function renderInsights(record, { archive = false, group = false } = {}) {
  const out = [];
  if (record.total_matching_count === 0) out.push(el("p", { className: "notice" }, "No messages match this scope."));
  const other = archive || group ? "Others" : "They";
  const starts = record.initiations;
  const stats = el("div", { className: "stats", id: "insights-stats" });
  stats.append(
    streakStat("Longest streak", record.streaks.longest),
    streakStat("Latest streak", record.streaks.latest),
    stat("You start", percent(starts.sent, starts.sent + starts.received) || "—",
      `${plural(starts.sent + starts.received, "conversation")} in all`),
    stat("Your median reply", formatDuration(record.replies.sent.median_seconds)),
    stat(`${other === "They" ? "Their" : "Others’"} median reply`, formatDuration(record.replies.received.median_seconds)),
  );
  out.push(stats);
  const datedTotal = sum(record.days.map((d) => d.total));
  out.push(section(`Messages per day (${plural(record.days.length, "active day")})`, calendarHeatmap(record.days)),
    section(`By weekday and hour (${plural(datedTotal, "dated message")}, local time)`, hourHeatmap(record.hour_grid)));
  const pair = el("div", { className: "pair" });
  pair.append(startsBlock(starts, other), repliesBlock(record.replies, other));
  out.push(pair);
  if (archive || group) {
    const caption = archive ? "The people you write with most, and you" : "Messages by sender";
    out.push(section(archive ? "Who writes" : "Who writes in this group",
      sendersTable(record.senders, record.total_matching_count, { caption, limit: archive ? 11 : undefined })));
  }
  out.push(emojiBlock(record.emoji));
  return out;
}
