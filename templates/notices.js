// What the page says about a request: that it failed, with a way to ask again,
// and, past a second, what it is busy with.
import { el } from "./format.js";
import { SLOW_AFTER_MS, elapsedText } from "./loading.js";

// Says what failed, in the API's words, with a way to ask again; the rest of
// the page stays as it is.
export function failureNotice(what, detail, retry) {
  const text = el("p");
  text.append(el("strong", {}, what), ` ${detail}`);
  const again = el("button", { type: "button", className: "try-again" }, "Try again");
  again.addEventListener("click", retry, { once: true });
  const notice = el("div", { className: "failure", role: "alert" });
  notice.append(text, again);
  return notice;
}

// Says what a request that runs past a second is busy with, with a running
// count of seconds (kept out of the live region, so it is not read out each second).
// The text is made when it is shown, by when the list has usually arrived.
// Returns the function that ends the note.
export function slowNote(slot, describe) {
  const started = performance.now();
  const note = el("span", { className: "slow-note" });
  let ticker = 0;
  const timer = setTimeout(() => {
    const seconds = el("span", { className: "elapsed", "aria-hidden": "true" });
    const tick = () => { seconds.textContent = ` ${elapsedText(performance.now() - started)}`; };
    tick();
    note.append(el("span", { className: "spinner", "aria-hidden": "true" }), el("span", {}, describe()), seconds);
    slot.replaceChildren(note);
    ticker = setInterval(tick, 1000);
  }, SLOW_AFTER_MS);
  return () => {
    clearTimeout(timer);
    clearInterval(ticker);
    note.remove(); // only this request's note; a newer one may hold the slot
  };
}
