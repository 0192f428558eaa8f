// Photos in a conversation, the viewer and the Media tab, on the real server
// and a generated archive whose attachments have files in the home's
// Attachments folder (some missing, three hostile).
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { startServer, startBrowser, apiGet, axeViolations, screenshotDir } from "./harness.mjs";
import { fitInside, isShowable } from "../../templates/attachments.js";

describe("photos, the viewer and the Media tab", () => {
  let server;
  let browser;
  let page;
  const consoleErrors = [];

  before(async () => {
    server = await startServer({ attachmentFiles: true });
    browser = await startBrowser();
    page = browser.context.pages()[0] ?? await browser.context.newPage();
    page.on("console", (message) => { if (message.type() === "error") consoleErrors.push(message.text()); });
    page.on("pageerror", (error) => consoleErrors.push(error.message));
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  // The biggest conversation whose first page shows at least two pictures.
  async function withPhotos() {
    const { body } = await apiGet(server.base, "/api/conversations");
    const sorted = [...body.conversations].sort((a, b) => b.message_count - a.message_count);
    for (const conversation of sorted.slice(0, 10)) {
      const id = conversation.conversation_id;
      const include = conversation.is_group ? "sender,attachments" : "attachments";
      const { body: messages } = await apiGet(server.base, `/api/conversations/${id}/messages?include=${include}`);
      const pictures = messages.messages.messages.flatMap((m) => m.attachments.filter(isShowable));
      if (pictures.length >= 2) return { id, page: messages.messages, pictures };
    }
    throw new Error("no conversation of the demo shows two pictures on its first page");
  }

  async function settled() {
    await page.waitForFunction(() => !document.querySelector("#panel[aria-busy=true], [data-skeleton]"), null,
      { timeout: 20000 });
  }

  // Waits until every picture in the viewport has loaded (or failed); the rest wait for their turn.
  async function picturesLoaded(selector) {
    await page.waitForFunction((s) => [...document.querySelectorAll(s)].every((img) => {
      const box = img.getBoundingClientRect();
      const inView = box.bottom > 0 && box.top < innerHeight && box.right > 0 && box.left < innerWidth;
      return img.complete || !inView;
    }), selector, { timeout: 20000 });
  }

  test("photos show inline at their own shape, lazily, as our renditions only", async () => {
    const { id, pictures } = await withPhotos();
    await page.goto(`${server.base}/?c=${id}&tab=messages`);
    await settled();
    const thumbs = page.locator("#message-list .thumb img");
    assert.equal(await thumbs.count(), pictures.length);
    const drawn = await thumbs.evaluateAll((images) => images.map((img) => ({
      src: img.getAttribute("src"), width: Number(img.getAttribute("width")), height: Number(img.getAttribute("height")),
      loading: img.getAttribute("loading") })));
    drawn.forEach((img, index) => {
      const want = fitInside(pictures[index].width, pictures[index].height, 240);
      assert.equal(img.src, `/api/attachments/${pictures[index].attachment_id}/thumbnail?size=small`);
      assert.deepEqual([img.width, img.height], [want.width, want.height], img.src);
      assert.equal(img.loading, "lazy");
    });
    // What loads has the shape that was reserved for it: nothing moves.
    await thumbs.first().scrollIntoViewIfNeeded();
    await picturesLoaded("#message-list .thumb img");
    const first = await thumbs.first().evaluate((img) => ({ natural: img.naturalWidth / img.naturalHeight,
      reserved: img.width / img.height, box: img.getBoundingClientRect().height, attr: Number(img.getAttribute("height")) }));
    assert.ok(Math.abs(first.natural - first.reserved) < 0.05, JSON.stringify(first));

    // Nothing received is shown as it came: every picture on the page is one of our renditions.
    const sources = await page.locator("img").evaluateAll((images) => images.map((img) => img.getAttribute("src")));
    assert.ok(sources.every((src) => /^\/api\/attachments\/\d+\/thumbnail\?size=(small|large)$/.test(src)), sources.join(" "));
    assert.equal(await page.locator("#panel iframe, #panel object, #panel embed, #panel svg image").count(), 0);
  });

  test("the viewer opens large, walks with the arrows, closes with Esc and gives focus back", async () => {
    const { id, pictures } = await withPhotos();
    await page.goto(`${server.base}/?c=${id}&tab=messages`);
    await settled();
    const opener = page.locator("#message-list .thumb").first();
    await opener.click();
    const viewer = page.locator("#viewer");
    await viewer.waitFor();
    assert.equal(await viewer.evaluate((dialog) => dialog.open), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), "viewer-close");
    const image = page.locator("#viewer-image");
    assert.equal(await image.getAttribute("src"), `/api/attachments/${pictures[0].attachment_id}/thumbnail?size=large`);
    await page.waitForFunction(() => document.getElementById("viewer-image").naturalWidth > 0);
    assert.equal(await page.locator("#viewer-download").getAttribute("href"),
      `/api/attachments/${pictures[0].attachment_id}/file`);
    assert.equal(await page.locator("#viewer-position").innerText(), `1 of ${pictures.length}`);
    assert.equal(await page.locator("#viewer-show").isVisible(), false, "already in the conversation");

    await page.keyboard.press("ArrowRight");
    assert.equal(await image.getAttribute("src"), `/api/attachments/${pictures[1].attachment_id}/thumbnail?size=large`);
    assert.equal(await page.locator("#viewer-position").innerText(), `2 of ${pictures.length}`);
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowLeft"); // stays on the first
    assert.equal(await page.locator("#viewer-position").innerText(), `1 of ${pictures.length}`);
    assert.equal(await page.locator("#viewer-previous").isDisabled(), true);

    // Focus stays inside while it is open.
    for (let step = 0; step < 8; step += 1) {
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => Boolean(document.activeElement.closest("#viewer"))), true, `tab ${step}`);
    }
    for (const colorScheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme });
      await page.waitForFunction(() => document.getElementById("viewer-image").complete);
      assert.deepEqual(await axeViolations(page), [], `viewer ${colorScheme}`);
      await page.screenshot({ path: path.join(screenshotDir, `viewer-${colorScheme}.png`) });
    }
    await page.emulateMedia({ colorScheme: "light" });
    await page.keyboard.press("Escape");
    assert.equal(await viewer.evaluate((dialog) => dialog.open), false);
    assert.equal(await opener.evaluate((button) => button === document.activeElement), true, "focus goes back");
  });

  test("other kinds are chips with their size and a download; missing files say so", async () => {
    const { body } = await apiGet(server.base, "/api/conversations");
    // A missing file on a first page, as the Messages tab shows it; a document anywhere.
    let downloadable = null;
    let missing = null;
    for (const conversation of body.conversations) {
      const base = `/api/conversations/${conversation.conversation_id}/messages?include=attachments&page_size=250`;
      let cursor = "";
      let first = true;
      do {
        const { body: messages } = await apiGet(server.base, `${base}&cursor=${cursor}`);
        for (const m of first ? messages.messages.messages.slice(0, 50) : []) {
          for (const a of m.attachments) if (!missing && !a.available) missing = { id: conversation.conversation_id, a };
        }
        for (const m of messages.messages.messages) {
          for (const a of m.attachments) if (!downloadable && a.kind === "file" && a.available) downloadable = a;
        }
        cursor = messages.messages.next_cursor ?? "";
        first = false;
      } while (cursor && !(downloadable && missing));
      if (downloadable && missing) break;
    }
    assert.ok(downloadable && missing, "the demo has documents and missing files");
    await page.goto(`${server.base}/?c=${missing.id}&tab=messages`);
    await settled();
    const missingChip = page.locator("#message-list .attachment-chip.missing").first();
    await missingChip.waitFor();
    assert.match(await missingChip.innerText(), /Not on this computer/);
    assert.equal(await missingChip.locator("a").count(), 0);

    const response = await fetch(`${server.base}/api/attachments/${downloadable.attachment_id}/file`);
    assert.equal(response.status, 200);
    assert.equal(response.headers.get("content-type"), "application/octet-stream");
    assert.match(response.headers.get("content-disposition"), /^attachment; filename="/);
    assert.equal(response.headers.get("x-content-type-options"), "nosniff");
  });

  test("the Media tab groups pictures by month, opens the viewer and leads to the message", async () => {
    const { id } = await withPhotos();
    const { body } = await apiGet(server.base, `/api/conversations/${id}/media`);
    const items = body.media.media;
    assert.ok(items.length > 2);
    await page.goto(`${server.base}/?c=${id}&tab=media`);
    await settled();
    assert.equal(await page.locator("#media-grid .media-item").count(), items.length);
    const months = [...new Set(items.map((item) => (item.date ?? "").slice(0, 7)))];
    assert.equal(await page.locator("#media-grid h2.media-month").count(), months.length);
    const firstTitle = await page.locator("#media-grid h2.media-month").first().innerText();
    const [year, month] = months[0].split("-").map(Number);
    assert.equal(firstTitle, new Date(year, month - 1, 1).toLocaleString("en-US", { month: "long", year: "numeric" }));

    for (const colorScheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme });
      await picturesLoaded("#media-grid img");
      assert.deepEqual(await axeViolations(page), [], `media ${colorScheme}`);
      await page.screenshot({ path: path.join(screenshotDir, `media-${colorScheme}.png`) });
      await page.goto(`${server.base}/?c=${id}&tab=messages`);
      await settled();
      await page.locator("#message-list .thumb img").first().scrollIntoViewIfNeeded();
      await picturesLoaded("#message-list .thumb img");
      assert.deepEqual(await axeViolations(page), [], `messages with photos ${colorScheme}`);
      await page.screenshot({ path: path.join(screenshotDir, `photos-${colorScheme}.png`) });
      await page.goto(`${server.base}/?c=${id}&tab=media`);
      await settled();
    }
    await page.emulateMedia({ colorScheme: "light" });

    const shown = items.filter(isShowable);
    const target = shown[Math.min(2, shown.length - 1)];
    await page.locator("#media-grid .media-thumb").nth(shown.indexOf(target)).click();
    assert.equal(await page.locator("#viewer-image").getAttribute("src"),
      `/api/attachments/${target.attachment_id}/thumbnail?size=large`);
    await page.locator("#viewer-show").click();
    await page.waitForURL(new RegExp(`tab=messages.*at=${target.message_id}|at=${target.message_id}.*tab=messages`));
    await settled();
    assert.equal(await page.locator("#message-list .message").first().getAttribute("id"), "message-target");
    const first = await apiGet(server.base, `/api/conversations/${id}/messages?at=${target.message_id}&page_size=1`);
    assert.equal(first.body.messages.messages[0].message_id, target.message_id);
  });

  test("no error reached the console", () => {
    // A picture the viewer cannot show answers with a JSON problem; the page says so itself.
    const unexpected = consoleErrors.filter((text) => !/status of (415|422|404|403)/.test(text));
    assert.deepEqual(unexpected, []);
  });
});
