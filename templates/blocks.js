// The small blocks every view builds with: a figure with its label, the
// sent/received bar, a titled card.
import { el, formatNumber, percent } from "./format.js";

export function stat(label, value, note) {
  const box = el("div", { className: "stat" });
  // Words and dates read better smaller than counts.
  const wordy = /[A-Za-z]/.test(value) && !/^[\d,.\s]+$/.test(value);
  box.append(el("span", { className: wordy ? "stat-value text" : "stat-value" }, value),
    el("span", { className: "stat-label" }, label));
  if (note) box.append(el("span", { className: "stat-note" }, note));
  return box;
}

export function balanceBar(sent, received) {
  const total = sent + received;
  const wrap = el("div", { className: "balance" });
  const bar = el("div", { className: "balance-bar", role: "img",
    "aria-label": `Sent ${percent(sent, total) || "0%"}, received ${percent(received, total) || "0%"}` });
  const sentPart = el("span", { className: "part sent" });
  const receivedPart = el("span", { className: "part received" });
  sentPart.style.flexGrow = String(sent);
  receivedPart.style.flexGrow = String(received);
  if (total === 0) receivedPart.style.flexGrow = "1";
  bar.append(sentPart, receivedPart);
  const legend = el("p", { className: "legend" });
  legend.append(el("span", { className: "key sent" }, `Sent ${formatNumber(sent)}`),
    el("span", { className: "key received" }, `Received ${formatNumber(received)}`));
  wrap.append(bar, legend);
  return wrap;
}

export function section(title, ...children) {
  const box = el("section", { className: "card" });
  box.append(el("h2", {}, title), ...children);
  return box;
}
