// The transcript download. In a browser the page fetches the CSV itself, so it
// can show how much has arrived and say when it is done, then hands the bytes
// to the browser as a file. In the native window the link is left to the
// window's download bridge, which reports through the export events.
import { el, formatBytes } from "./format.js";
import { fileNameFromDisposition } from "./download.js";

const PROGRESS_EVERY_MS = 250;

export function initExport({ native }) {
  const link = document.getElementById("export-link");
  const status = document.getElementById("export-status");
  const show = (text) => { status.textContent = text; };

  if (native) {
    window.addEventListener("imessage-export-started", () => show("Exporting…"));
    window.addEventListener("imessage-export-finished", (event) =>
      show(event.detail && event.detail.path ? `Saved to ${event.detail.path}` : "Export finished."));
    window.addEventListener("imessage-export-failed", () => show("The export failed. Nothing was overwritten."));
    window.addEventListener("imessage-export-cancelled", () => show("Export cancelled."));
    return;
  }

  let running = null; // the export in progress, started again by a second click
  let lastUrl = null;

  async function download(href) {
    running?.abort();
    const controller = new AbortController();
    running = controller;
    link.setAttribute("aria-busy", "true");
    show("Exporting…");
    try {
      const response = await fetch(href, { cache: "no-store", credentials: "same-origin", signal: controller.signal });
      if (!response.ok) {
        const body = await response.json().catch(() => null);
        show(body?.error?.message ?? "The export could not be made.");
        return;
      }
      const name = fileNameFromDisposition(response.headers.get("Content-Disposition")) ?? "transcript.csv";
      const reader = response.body.getReader();
      const chunks = [];
      let received = 0;
      let shownAt = 0;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        chunks.push(value);
        received += value.byteLength;
        if (performance.now() - shownAt > PROGRESS_EVERY_MS) {
          shownAt = performance.now();
          show(`Exporting… ${formatBytes(received)} received`);
        }
      }
      if (lastUrl) URL.revokeObjectURL(lastUrl);
      lastUrl = URL.createObjectURL(new Blob(chunks, { type: "text/csv;charset=utf-8" }));
      const save = el("a", { href: lastUrl, download: name, hidden: "" });
      document.body.append(save);
      save.click();
      save.remove();
      show(`Done: ${name}, ${formatBytes(received)}.`);
    } catch (error) {
      if (error.name === "AbortError") return;
      // A stream cut short is an export that failed; nothing is saved.
      show("The export stopped before the end. Nothing was saved.");
    } finally {
      if (running === controller) {
        running = null;
        link.removeAttribute("aria-busy");
      }
    }
  }

  link.addEventListener("click", (event) => {
    // Other buttons and modifier keys keep the browser's own handling.
    if (event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
    event.preventDefault();
    download(link.href);
  });
}
