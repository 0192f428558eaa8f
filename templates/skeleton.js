// Grey placeholders in the shape of each view, shown while its first answer is
// on the way, so nothing jumps when the numbers arrive. Hidden from assistive
// technology: the busy state and the loading note speak for them.
import { el } from "./format.js";

function line(width, className = "") {
  const node = el("span", { className: `sk sk-line ${className}`.trim() });
  node.style.width = width;
  return node;
}

function stats(count) {
  const grid = el("div", { className: "stats" });
  for (let i = 0; i < count; i += 1) {
    const box = el("div", { className: "stat" });
    box.append(line("60%", "sk-value"), line("45%"));
    grid.append(box);
  }
  return grid;
}

function card(...children) {
  const box = el("div", { className: "card" });
  box.append(line("30%", "sk-title"), ...children);
  return box;
}

const bar = () => el("span", { className: "sk sk-bar" });
const block = (className) => el("div", { className: `${className} sk sk-block` });

function lines(count, widths = ["92%", "78%", "85%", "64%"]) {
  const box = el("div", { className: "sk-lines" });
  for (let i = 0; i < count; i += 1) box.append(line(widths[i % widths.length]));
  return box;
}

function bubbles(count) {
  const listEl = el("ol", { className: "messages" });
  for (let i = 0; i < count; i += 1) {
    const item = el("li", { className: `message sk-message ${i % 3 === 1 ? "sent" : "received"}` });
    item.append(line("40%"), line(i % 2 ? "85%" : "60%"));
    listEl.append(item);
  }
  return listEl;
}

const SHAPES = {
  home: () => [stats(6), bar()],
  summary: () => [stats(6), card(bar()), card(bar()), card(block("chart small"))],
  overview: () => [lines(1), stats(7), card(bar())],
  activity: () => {
    const pair = el("div", { className: "pair" });
    pair.append(card(block("chart medium")), card(block("chart medium")));
    return [card(block("chart")), pair, card(lines(6))];
  },
  language: () => [lines(1), card(lines(10)), card(bar())],
  insights: () => {
    const pair = el("div", { className: "pair" });
    pair.append(card(bar()), card(lines(3)));
    return [stats(5), card(block("calendar-block")), card(block("hour-block")), pair];
  },
  "archive-insights": () => SHAPES.insights(),
  messages: () => [lines(1), bubbles(6)],
  media: () => {
    const grid = el("div", { className: "media-list" });
    for (let i = 0; i < 12; i += 1) grid.append(block("media-thumb"));
    return [lines(1), grid];
  },
};

export function skeleton(kind) {
  const wrap = el("div", { className: "skeleton", "aria-hidden": "true" });
  wrap.dataset.skeleton = kind;
  wrap.append(...(SHAPES[kind] ?? SHAPES.overview)());
  return wrap;
}

// A stand-in for a name that is not known yet.
export function nameSkeleton() {
  return line("14em", "sk-name");
}

// Rows in the shape of the conversation list, kept beside the list itself
// (a listbox holds options only).
export function listSkeleton(count) {
  const wrap = el("div", { className: "list-skeleton", id: "list-skeleton", "aria-hidden": "true" });
  for (let i = 0; i < count; i += 1) {
    const row = el("div");
    row.append(line(i % 2 ? "55%" : "70%", "sk-value"), line("85%"), line("50%"));
    wrap.append(row);
  }
  return wrap;
}
