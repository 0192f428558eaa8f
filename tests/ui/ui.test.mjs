// End-to-end checks of the web page: the real server on a generated archive,
// driven through Debian's chromium. Nothing of the API is mocked.
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { startServer, startBrowser, apiGet, screenshotDir } from "./harness.mjs";

const n = (value) => value.toLocaleString("en-US");

describe("web page on a real archive", () => {
  let server;
  let browser;
  let page;
  const requests = [];
  const consoleErrors = [];

  before(async () => {
    server = await startServer();
    browser = await startBrowser();
    browser.context.on("request", (request) => requests.push(request.url()));
    page = browser.context.pages()[0] ?? await browser.context.newPage();
    page.on("console", (message) => { if (message.type() === "error") consoleErrors.push(message.text()); });
    page.on("pageerror", (error) => consoleErrors.push(error.message));
    mkdirSync(screenshotDir, { recursive: true });
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  // The busiest conversation, where paging and truncation have something to show.
  async function busiest() {
    const { body } = await apiGet(server.base, "/api/conversations");
    return body.conversations.reduce((a, b) => (b.message_count > a.message_count ? b : a));
  }

  test("home shows the archive overview and the page pins its own origin", async () => {
    await page.goto(`${server.base}/`);
    const { body } = await apiGet(server.base, "/api/all-activity");
    const overview = body.all_activity;
    const stats = page.locator("#home-stats");
    await stats.waitFor();
    const text = await stats.innerText();
    for (const value of [overview.total_messages, overview.conversation_count, overview.sent,
      overview.received, overview.active_days]) {
      assert.ok(text.includes(n(value)), `overview shows ${value}: ${text}`);
    }
    const csp = await page.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute("content");
    assert.match(csp, /default-src 'self'/);
    assert.match(csp, /connect-src 'self'/);
    assert.doesNotMatch(csp, /https?:|\*/);
    await page.locator(".conversation").first().waitFor();
    await page.screenshot({ path: path.join(screenshotDir, "home.png") });
  });

  test("the list renders every conversation, filters, and is keyboard driven", async () => {
    const { body } = await apiGet(server.base, "/api/conversations");
    const all = body.conversations;
    await page.goto(`${server.base}/`);
    const items = page.locator(".conversation");
    await items.first().waitFor();
    assert.equal(await items.count(), all.length);
    const groups = all.filter((c) => c.is_group).length;
    assert.equal(await page.locator(".conversation .badge").count(), groups);

    const target = all.find((c) => c.display_name.includes("@") || /[a-z]/i.test(c.display_name)) ?? all[0];
    const needle = target.display_name.slice(0, 6);
    await page.fill("#filter", needle);
    const expected = all.filter((c) => c.display_name.toLowerCase().includes(needle.toLowerCase()) ||
      c.participant_summary.toLowerCase().includes(needle.toLowerCase())).length;
    assert.equal(await items.count(), expected);
    assert.match(await page.locator("#list-status").innerText(), new RegExp(`^${expected} of ${all.length}`));
    await page.fill("#filter", "no conversation is called this");
    assert.equal(await items.count(), 0);

    // Down from the filter box, down once more, Enter: the second match opens.
    await page.fill("#filter", "");
    await page.focus("#filter");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await page.waitForURL(new RegExp(`[?&]c=${all[1].conversation_id}(&|$)`));
    assert.equal(await page.locator("#conv-name").innerText(), all[1].display_name);
  });

  test("a conversation shows its Quick Take with the API's numbers, kept across reload and history", async () => {
    const chosen = await busiest();
    const id = chosen.conversation_id;
    await page.goto(`${server.base}/`);
    await page.locator(`#conv-${id}`).click();
    await page.waitForURL(new RegExp(`c=${id}`));
    const { body } = await apiGet(server.base, `/api/conversations/${id}/summary`);
    const signals = body.summary.signals;
    const stats = page.locator("#summary-stats");
    await stats.waitFor();
    const text = await stats.innerText();
    assert.ok(text.includes(n(signals.volume.message_count)), text);
    assert.ok(text.includes(n(signals.volume.attachment_count)), text);
    assert.ok(text.includes(signals.cadence.peak_weekday), text);
    const panel = await page.locator("#panel").innerText();
    assert.ok(panel.includes(`Sent ${n(signals.balance.sent)}`), panel);
    assert.ok(panel.includes(signals.tone.methodology));
    assert.ok(panel.includes(`Positive ${n(signals.tone.distribution.positive)}`));
    await page.locator("#panel canvas[data-drawn]").first().waitFor();
    await page.screenshot({ path: path.join(screenshotDir, "conversation.png") });

    // A small sample says how much of the scope the tone covers.
    await page.fill("#limit", "100");
    await page.locator("#limit").press("Enter");
    await page.waitForURL(/limit=100/);
    const note = await page.locator("#truncated-note").innerText();
    assert.ok(note.includes(`newest 100 of ${n(body.summary.total_matching_count)}`), note);

    await page.reload();
    await page.locator("#truncated-note").waitFor();
    assert.equal(await page.inputValue("#limit"), "100");
    assert.equal(await page.locator(`#conv-${id}`).getAttribute("aria-selected"), "true");

    await page.goBack();
    await page.locator("#home-stats").waitFor();
    assert.ok(await page.locator("#conversation").isHidden());
    await page.goForward();
    await page.locator("#summary-stats").waitFor();
    assert.equal(await page.locator("#conv-name").innerText(), chosen.display_name);
  });

  test("problems from the API appear next to the field in the API's words", async () => {
    const id = (await busiest()).conversation_id;
    await page.goto(`${server.base}/?c=${id}`);
    await page.locator("#summary-stats").waitFor();
    await page.fill('input[name="start_date"]', "2024-03-02");
    await page.fill('input[name="end_date"]', "2024-03-01");
    const dates = page.locator("#err-dates");
    await dates.filter({ hasText: "The start date must be on or before the end date." }).waitFor();
    assert.equal(await page.locator('input[name="start_date"]').getAttribute("aria-invalid"), "true");
    assert.equal(await page.locator("#summary-stats").count(), 0, "no stale numbers under a bad scope");

    await page.fill('input[name="end_date"]', "2024-03-02");
    await page.locator("#summary-stats").waitFor();
    assert.equal(await dates.innerText(), "");

    await page.fill("#limit", "9999");
    await page.locator("#limit").press("Enter");
    await page.locator("#err-limit").filter({ hasText: "Limit must be between 1 and 5000." }).waitFor();
  });

  test("tabs load the overview, activity and language panels", async () => {
    const id = (await busiest()).conversation_id;
    const activity = (await apiGet(server.base, `/api/conversations/${id}/activity`)).body.activity;
    const language = (await apiGet(server.base, `/api/conversations/${id}/language`)).body.language;
    await page.goto(`${server.base}/?c=${id}`);
    await page.locator("#summary-stats").waitFor();

    await page.click("#tab-activity");
    await page.waitForURL(/tab=activity/);
    await page.locator(".activity-table").waitFor();
    assert.equal(await page.locator(".activity-table tbody tr").count(), activity.activity_table.length);
    await page.waitForFunction(() => document.querySelectorAll("#panel canvas[data-drawn]").length === 3);
    const weekdays = await page.locator("#panel canvas").nth(1).getAttribute("aria-label");
    for (const d of activity.weekday_distribution) assert.ok(weekdays.includes(`${d.label} ${d.count}`), weekdays);
    await page.screenshot({ path: path.join(screenshotDir, "activity.png") });

    await page.click("#tab-language");
    await page.locator(".words li").first().waitFor();
    assert.equal(await page.locator(".words li").count(), language.word_frequency.length);
    assert.equal(await page.locator(".words .word").first().innerText(), language.word_frequency[0].word);
    assert.ok((await page.locator("#panel").innerText()).includes(language.tone.methodology));

    await page.click("#tab-overview");
    await page.locator("#panel .stats").waitFor();
    assert.equal(await page.locator("#tab-overview").getAttribute("aria-selected"), "true");
  });

  test("messages page through the cursor with load more", async () => {
    const chosen = await busiest();
    const id = chosen.conversation_id;
    const first = (await apiGet(server.base, `/api/conversations/${id}/messages`)).body.messages;
    const second = (await apiGet(server.base,
      `/api/conversations/${id}/messages?cursor=${first.next_cursor}`)).body.messages;
    await page.goto(`${server.base}/?c=${id}&tab=messages`);
    const rows = page.locator("#message-list .message");
    await rows.first().waitFor();
    assert.equal(await rows.count(), first.messages.length);
    assert.equal(await rows.first().locator(".message-text").innerText(), first.messages[0].text);
    assert.equal(await rows.locator(".attachment").count(), first.messages.filter((m) => m.has_attachments).length);
    assert.equal(await page.locator("#message-list .message.sent").count(), first.messages.filter((m) => m.is_from_me).length);

    await page.click("#load-more");
    await page.waitForFunction((count) => document.querySelectorAll("#message-list .message").length === count,
      first.messages.length + second.messages.length);
    assert.equal(await rows.nth(first.messages.length).locator(".message-text").innerText(), second.messages[0].text);
    assert.match(await page.locator("#message-count").innerText(),
      new RegExp(`of ${n(first.total_matching_count)} messages`));
    await page.screenshot({ path: path.join(screenshotDir, "messages.png") });
    await page.setViewportSize({ width: 760, height: 800 });
    await page.screenshot({ path: path.join(screenshotDir, "narrow.png") });
    await page.setViewportSize({ width: 1200, height: 800 });
  });

  test("the export link carries the scope and downloads the transcript", async () => {
    const id = (await busiest()).conversation_id;
    await page.goto(`${server.base}/?c=${id}&direction=sent&search=now&start_date=2020-01-01`);
    await page.locator("#panel .stats, #panel .notice").first().waitFor();
    const href = await page.locator("#export-link").getAttribute("href");
    const url = new URL(href, server.base);
    assert.equal(url.pathname, `/api/conversations/${id}/export`);
    assert.equal(url.searchParams.get("direction"), "sent");
    assert.equal(url.searchParams.get("search"), "now");
    assert.equal(url.searchParams.get("start_date"), "2020-01-01");
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#export-link")]);
    assert.match(download.suggestedFilename(), new RegExp(`^imessage-analysis-${id}-\\d{8}\\.csv$`));

    // The native window reports the save through page events.
    await page.goto(`${server.base}/?native=1&c=${id}`);
    await page.locator("#summary-stats").waitFor();
    const status = page.locator("#export-status");
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("imessage-export-started", { detail: { path: "/Users/me/t.csv" } })));
    assert.equal(await status.innerText(), "Exporting…");
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("imessage-export-finished", { detail: { path: "/Users/me/t.csv" } })));
    assert.equal(await status.innerText(), "Saved to /Users/me/t.csv");
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("imessage-export-failed", { detail: {} })));
    assert.match(await status.innerText(), /failed/);
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("imessage-export-cancelled", { detail: {} })));
    assert.equal(await status.innerText(), "Export cancelled.");
  });

  test("nothing leaves loopback and nothing is stored in the browser", async () => {
    const origin = new URL(server.base).origin;
    assert.ok(requests.length > 10);
    const outside = requests.filter((url) => new URL(url).origin !== origin && !url.startsWith("data:"));
    assert.deepEqual(outside, []);
    const stored = await page.evaluate(async () => ({
      local: localStorage.length,
      session: sessionStorage.length,
      databases: (await indexedDB.databases()).length,
    }));
    assert.deepEqual(stored, { local: 0, session: 0, databases: 0 });
    // Only the expected refusals (the reversed range, the bad limit) may be logged, never a script or CSP error.
    const unexpected = consoleErrors.filter((text) => !/status of 400/.test(text));
    assert.deepEqual(unexpected, []);
  });
});

describe("web page without a readable archive", () => {
  let server;
  let browser;

  before(async () => {
    server = await startServer({ withArchive: false });
    browser = await startBrowser();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test("offers the permission recovery actions and copes with an unavailable action", async () => {
    const page = browser.context.pages()[0] ?? await browser.context.newPage();
    await page.goto(`${server.base}/`);
    const recovery = page.locator("#recovery");
    await recovery.waitFor();
    assert.ok(await page.locator("#home").isHidden());
    assert.equal(await recovery.locator("button[data-action]").count(), 3);
    const answer = await apiGet(server.base, "/api/conversations");
    assert.equal(answer.status, 500);
    const [response] = await Promise.all([
      page.waitForResponse((r) => r.url().endsWith("/api/system/full-disk-access")),
      page.click('button[data-action="full-disk-access"]'),
    ]);
    const status = page.locator("#recovery-status");
    if (response.status() === 409) {
      await status.filter({ hasText: "isn’t available here" }).waitFor();
    } else {
      await status.filter({ hasText: "System Settings" }).waitFor();
    }
    await page.screenshot({ path: path.join(screenshotDir, "recovery.png") });
  });
});
