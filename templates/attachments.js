// A message's attachments as the Messages tab shows them: pictures inline
// as thumbnails at their own shape (width and height set before they load,
// so nothing moves), loaded only as they scroll into view; every other kind
// as a chip with its name, size and a download link; a file that is not on
// this computer says so. Nothing received is ever shown as it came: pictures
// are our renditions, everything else is a download.
import { el, formatBytes } from "./format.js";
import { fileUrl, openViewer, thumbnailUrl } from "./viewer.js";

// The box an inline picture fits in, at most.
const INLINE_SIDE = 240;

const KIND_LABEL = { image: "Picture", video: "Video", audio: "Audio", file: "File" };

export function fitInside(width, height, side) {
  const scale = Math.min(1, side / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

// Whether the viewer can show it: a picture that is here and whose size we read.
export const isShowable = (attachment) =>
  attachment.kind === "image" && attachment.available && Boolean(attachment.width && attachment.height);

export function thumbnail(attachment, { side = INLINE_SIDE, onOpen }) {
  const box = fitInside(attachment.width, attachment.height, side);
  const button = el("button", { type: "button", className: "thumb",
    "aria-label": `Open picture ${attachment.name ?? ""}`.trim() });
  const image = el("img", { src: thumbnailUrl(attachment.attachment_id, "small"), alt: "", loading: "lazy",
    decoding: "async", width: String(box.width), height: String(box.height) });
  image.addEventListener("error", () => button.classList.add("broken"), { once: true });
  button.append(image);
  button.addEventListener("click", () => onOpen(button));
  return button;
}

export function chip(attachment) {
  const node = el("span", { className: `attachment-chip ${attachment.kind}` });
  const name = attachment.name ?? KIND_LABEL[attachment.kind] ?? "File";
  node.append(el("span", { className: "attachment-name" }, name));
  const details = [KIND_LABEL[attachment.kind] ?? "File"];
  if (Number.isFinite(attachment.bytes) && attachment.bytes >= 0) details.push(formatBytes(attachment.bytes));
  node.append(el("span", { className: "attachment-details" }, details.join(" · ")));
  if (!attachment.available) {
    node.classList.add("missing");
    node.append(el("span", { className: "attachment-missing" }, "Not on this computer"));
  } else {
    node.append(el("a", { href: fileUrl(attachment.attachment_id), download: "", className: "attachment-download",
      "aria-label": `Download ${name}` }, "Download"));
  }
  return node;
}

// The attachments of the messages of one list, as nodes per message, with
// the viewer walking every picture of the list in order.
export function attachmentGallery() {
  const pictures = [];
  return {
    pictures,
    render(message, onShow) {
      const box = el("div", { className: "attachments" });
      for (const attachment of message.attachments ?? []) {
        if (isShowable(attachment)) {
          const at = pictures.length;
          pictures.push({ ...attachment, date: message.date, onShow });
          box.append(thumbnail(attachment, { onOpen: (from) => openViewer(pictures, at, from) }));
        } else {
          box.append(chip(attachment));
        }
      }
      return box;
    },
  };
}
