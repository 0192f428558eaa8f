// The picture viewer: one modal dialog for the page, showing the large
// rendition of a picture from a list (a message page or the media grid),
// with the previous and next ones a key away. Only our own renditions are
// shown, as <img>; the stored file is offered as a download and never opened
// here. Esc closes it (the dialog's own cancel), focus stays inside while it
// is open and goes back to what opened it.
import { el, formatDate } from "./format.js";

export const thumbnailUrl = (id, size) => `/api/attachments/${id}/thumbnail?size=${size}`;
export const fileUrl = (id) => `/api/attachments/${id}/file`;

let dialog = null;
let parts = null;
let items = [];
let index = 0;
let opener = null;

function build() {
  dialog = el("dialog", { className: "viewer", id: "viewer", "aria-labelledby": "viewer-title" });
  const title = el("h2", { id: "viewer-title" });
  const when = el("p", { className: "viewer-when muted", id: "viewer-when" });
  const close = el("button", { type: "button", className: "viewer-close", id: "viewer-close", "aria-label": "Close" }, "✕");
  const head = el("div", { className: "viewer-head" });
  const names = el("div");
  names.append(title, when);
  head.append(names, close);
  const figure = el("div", { className: "viewer-figure" });
  const image = el("img", { id: "viewer-image", alt: "" });
  const note = el("p", { className: "viewer-note", id: "viewer-note", role: "status" });
  figure.append(image, note);
  const previous = el("button", { type: "button", id: "viewer-previous", "aria-label": "Previous picture" }, "← Previous");
  const next = el("button", { type: "button", id: "viewer-next", "aria-label": "Next picture" }, "Next →");
  const position = el("span", { className: "viewer-position muted", id: "viewer-position" });
  const download = el("a", { className: "button", id: "viewer-download", download: "" }, "Download");
  const show = el("button", { type: "button", id: "viewer-show" }, "Show in conversation");
  const foot = el("div", { className: "viewer-foot" });
  foot.append(previous, position, next, el("span", { className: "viewer-gap" }), download, show);
  dialog.append(head, figure, foot);
  document.body.append(dialog);
  parts = { title, when, image, note, previous, next, position, download, show };

  close.addEventListener("click", () => dialog.close());
  previous.addEventListener("click", () => move(-1));
  next.addEventListener("click", () => move(1));
  show.addEventListener("click", () => {
    const item = items[index];
    dialog.close();
    item?.onShow?.();
  });
  dialog.addEventListener("keydown", (event) => {
    if (event.key === "Tab") {
      keepFocusInside(event);
      return;
    }
    if (event.key === "ArrowLeft") move(-1);
    else if (event.key === "ArrowRight") move(1);
    else return;
    event.preventDefault();
  });
  // A click on the backdrop (the dialog's own box, outside its content) closes it.
  dialog.addEventListener("click", (event) => {
    if (event.target === dialog) dialog.close();
  });
  dialog.addEventListener("close", () => {
    parts.image.removeAttribute("src");
    if (opener?.isConnected) opener.focus();
    opener = null;
  });
  image.addEventListener("load", () => {
    parts.note.textContent = "";
    image.hidden = false;
  });
  image.addEventListener("error", () => {
    image.hidden = true;
    parts.note.textContent = "This picture can’t be shown. The file can still be downloaded.";
  });
}

// Tab past the last control comes back to the first (and Shift+Tab the other
// way), rather than leaving for the browser's own controls.
function keepFocusInside(event) {
  const controls = [...dialog.querySelectorAll("button, a[href]")].filter((node) => !node.hidden && !node.disabled);
  if (controls.length === 0) return;
  const first = controls[0];
  const last = controls.at(-1);
  if (event.shiftKey && document.activeElement === first) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && document.activeElement === last) {
    event.preventDefault();
    first.focus();
  }
}

function move(step) {
  const target = index + step;
  if (target < 0 || target >= items.length) return;
  index = target;
  fill();
}

function fill() {
  const item = items[index];
  const focused = document.activeElement;
  parts.title.textContent = item.name ?? "Picture";
  parts.when.textContent = item.date === undefined ? "" : formatDate(item.date, "Undated");
  parts.image.hidden = true;
  parts.note.textContent = "Loading…";
  parts.image.alt = item.name ? `Picture: ${item.name}` : "Picture";
  if (item.width && item.height) {
    parts.image.width = item.width;
    parts.image.height = item.height;
  } else {
    parts.image.removeAttribute("width");
    parts.image.removeAttribute("height");
  }
  parts.image.src = thumbnailUrl(item.attachment_id, "large");
  parts.download.href = fileUrl(item.attachment_id);
  parts.position.textContent = items.length > 1 ? `${index + 1} of ${items.length}` : "";
  parts.previous.disabled = index === 0;
  parts.next.disabled = index === items.length - 1;
  parts.previous.hidden = parts.next.hidden = items.length < 2;
  parts.show.hidden = !item.onShow;
  // A button that just went out of use would drop focus out of the viewer.
  if (parts.next.disabled && focused === parts.next) parts.previous.focus();
  if (parts.previous.disabled && focused === parts.previous) parts.next.focus();
}

// Opens the viewer on list[at]: { attachment_id, name, date, width, height,
// onShow? }. from is the element focus goes back to.
export function openViewer(list, at, from) {
  if (!dialog) build();
  items = list;
  index = at;
  opener = from ?? document.activeElement;
  fill();
  if (!dialog.open) dialog.showModal();
  document.getElementById("viewer-close").focus();
}
