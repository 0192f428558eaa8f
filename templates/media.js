// The Media tab of a conversation or a person: every picture of the scope,
// newest first, in a grid under a heading per month, a page at a time by the
// service's cursors. Each opens the viewer, which can lead to the message it
// came with ("Show in conversation").
import { api } from "./api.js";
import { el, plural } from "./format.js";
import { fitInside, isShowable } from "./attachments.js";
import { openViewer, thumbnailUrl } from "./viewer.js";

const TILE_SIDE = 160;
const monthFormat = new Intl.DateTimeFormat(undefined, { month: "long", year: "numeric" });

// "2024-03" of a local date-time text; "" for an undated picture.
export function monthKey(date) {
  return /^\d{4}-\d{2}/.exec(date ?? "")?.[0] ?? "";
}

export function monthTitle(key) {
  if (!key) return "Undated";
  const [year, month] = key.split("-").map(Number);
  return monthFormat.format(new Date(year, month - 1, 1));
}

function tile(item, onOpen) {
  const cell = el("li", { className: "media-item" });
  if (!isShowable(item)) {
    const text = item.available ? "Can’t be shown" : "Not on this computer";
    cell.append(el("span", { className: "media-missing", title: item.name ?? "" }, text));
    return cell;
  }
  const box = fitInside(item.width, item.height, TILE_SIDE);
  const button = el("button", { type: "button", className: "thumb media-thumb",
    "aria-label": `Open picture ${item.name ?? ""}`.trim() });
  const image = el("img", { src: thumbnailUrl(item.attachment_id, "small"), alt: "", loading: "lazy",
    decoding: "async", width: String(box.width), height: String(box.height) });
  image.addEventListener("error", () => button.classList.add("broken"), { once: true });
  button.append(image);
  button.addEventListener("click", () => onOpen(button));
  cell.append(button);
  return cell;
}

// record: the media page; onShowMessage(message_id) opens the Messages tab at it.
export function renderMedia(record, state, onShowMessage) {
  const pages = state.apiBase;
  const grid = el("div", { className: "media", id: "media-grid" });
  const count = el("p", { className: "muted", id: "media-count", role: "status" });
  const more = el("button", { type: "button", className: "load-more", id: "media-more" }, "Load more");
  const pictures = []; // what the viewer walks: every showable picture so far, in order
  let shown = 0;
  let month = null;
  let list = null;
  let cursor = null;

  const add = (page) => {
    for (const item of page.media) {
      const key = monthKey(item.date);
      if (key !== month || !list) {
        month = key;
        const heading = el("h2", { className: "media-month" }, monthTitle(key));
        list = el("ul", { className: "media-list", "aria-label": monthTitle(key) });
        grid.append(heading, list);
      }
      const at = pictures.length;
      if (isShowable(item)) pictures.push({ ...item, onShow: () => onShowMessage(item.message_id) });
      list.append(tile(item, (from) => openViewer(pictures, at, from)));
      shown += 1;
    }
    cursor = page.next_cursor;
    more.hidden = !cursor;
    count.textContent = shown === 0 ? "No pictures in this scope." :
      `${plural(shown, "picture")}${cursor ? " so far" : ""}, newest first.`;
  };
  add(record);
  more.addEventListener("click", async () => {
    more.disabled = true;
    more.textContent = "Loading…";
    const result = await api(`${pages}/media`, { query: { ...state.scope, cursor } });
    if (!more.isConnected) return;
    more.disabled = false;
    more.textContent = "Load more";
    if (!result.ok) {
      count.textContent = result.message;
      return;
    }
    add(result.body.media);
  });
  return [count, grid, more];
}
