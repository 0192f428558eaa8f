// End-to-end checks of the web page: the real server on a generated archive,
// driven through Debian's chromium. Nothing of the API is mocked.
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startServer, startBrowser, apiGet, axeViolations, screenshotDir } from "./harness.mjs";
import { capitalise, formatBytes, formatDuration, percent } from "../../templates/format.js";
import { conversationName } from "../../templates/names.js";
import { addDays, messageBody } from "../../templates/heatmap.js";

// What a bubble shows of a message: its text without attachment placeholders,
// or the attachment chip when nothing else is left.
// A message read with include=attachments: one with nothing but attachments shows them, not text.
const shownText = (m) => (messageBody(m).attachmentOnly ? (m.attachments?.length ? "" : "Attachment") : messageBody(m).text);
import { TABS } from "../../templates/state.js";
import { MESSAGE_INCLUDES, HOME_REACTORS, KIND_ORDER, kindGlyph, quotedText } from "../../templates/reactions.js";

// What the Messages tab asks of each page (panels.js).
const PAGE_INCLUDES = `${MESSAGE_INCLUDES},attachments`;

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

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
    assert.equal(await page.locator("#conv-name").innerText(), conversationName(all[1]).text);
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
    assert.equal(await page.locator("#conv-name").innerText(), conversationName(chosen).text);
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
    const first = (await apiGet(server.base, `/api/conversations/${id}/messages?include=attachments`)).body.messages;
    const second = (await apiGet(server.base,
      `/api/conversations/${id}/messages?include=attachments&cursor=${first.next_cursor}`)).body.messages;
    await page.goto(`${server.base}/?c=${id}&tab=messages`);
    const rows = page.locator("#message-list .message");
    await rows.first().waitFor();
    assert.equal(await rows.count(), first.messages.length);
    assert.equal(await rows.first().locator(".message-text").innerText(), shownText(first.messages[0]));
    assert.equal(await rows.filter({ has: page.locator(".attachments, .attachment") }).count(),
      first.messages.filter((m) => m.has_attachments).length);
    assert.equal(await page.locator("#message-list .message.sent").count(), first.messages.filter((m) => m.is_from_me).length);

    await page.click("#load-more");
    await page.waitForFunction((count) => document.querySelectorAll("#message-list .message").length === count,
      first.messages.length + second.messages.length);
    assert.equal(await rows.nth(first.messages.length).locator(".message-text").innerText(), shownText(second.messages[0]));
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

  // What the Quick Take shows, read from the page: stat tiles, legend keys, the
  // truncation note and the total drawn in the timeline chart.
  async function shownSummary() {
    await page.waitForFunction(() => document.getElementById("panel").getAttribute("aria-busy") === "false" &&
      document.querySelector("#summary-stats") && document.querySelector("#panel canvas[data-drawn]"));
    return page.evaluate(() => {
      const text = (node) => node?.textContent ?? null;
      const chart = globalThis.Chart.getChart(document.querySelector("#panel canvas"));
      return {
        stats: Object.fromEntries([...document.querySelectorAll("#summary-stats .stat")]
          .map((box) => [text(box.querySelector(".stat-label")), text(box.querySelector(".stat-value"))])),
        keys: [...document.querySelectorAll("#panel .legend .key")].map(text),
        truncated: text(document.querySelector("#truncated-note")),
        timeline: chart.data.datasets[0].data.reduce((a, b) => a + b, 0),
      };
    });
  }

  // The same, as the API's Quick Take record says it should read.
  function expectedSummary(q) {
    const s = q.signals;
    const d = s.tone.distribution;
    const toned = d.positive + d.neutral + d.negative;
    return {
      stats: {
        Messages: n(s.volume.message_count),
        Attachments: n(s.volume.attachment_count),
        "Active days": n(s.cadence.active_days),
        "Busiest weekday": s.cadence.peak_weekday ?? "—",
        "Busiest time": s.cadence.peak_time_band ? capitalise(s.cadence.peak_time_band) : "—",
        "Median reply time": formatDuration(s.cadence.median_response_seconds),
      },
      keys: [`Sent ${n(s.balance.sent)}`, `Received ${n(s.balance.received)}`,
        ...["positive", "neutral", "negative"].map((k) =>
          `${capitalise(k)} ${n(d[k])}${toned ? ` (${percent(d[k], toned)})` : ""}`)],
      truncated: q.truncated ? `Tone analysed on the newest ${n(q.analyzed_count)} of ` +
        `${n(q.total_matching_count)} messages. Counts and timing cover all of them.` : null,
      timeline: q.timeline.reduce((sum, day) => sum + day.count, 0),
    };
  }

  const paramsOf = (url) => Object.fromEntries(new URL(url).searchParams);

  test("each scope control changes the request and the numbers, which match the API", async () => {
    const id = (await busiest()).conversation_id;
    const route = `/api/conversations/${id}/summary`;
    const whole = (await apiGet(server.base, route)).body.summary;
    const words = (await apiGet(server.base, `/api/conversations/${id}/language`)).body.language.word_frequency;
    const middle = whole.timeline[Math.floor(whole.timeline.length / 2)].date;
    const word = words.find((w) => /^[a-z]+$/.test(w.word)).word;
    const cases = [
      { control: "from date", params: { start_date: middle }, apply: () => page.fill('input[name="start_date"]', middle) },
      { control: "to date", params: { end_date: middle }, apply: () => page.fill('input[name="end_date"]', middle) },
      { control: "direction", params: { direction: "received" }, apply: () => page.selectOption("#direction", "received") },
      { control: "search", params: { search: word }, apply: () => page.fill("#search", ` ${word} `) },
      { control: "include", params: { content_scope: "messages-only" },
        apply: () => page.selectOption("#content_scope", "messages-only") },
      { control: "sample", params: { limit: "40" }, apply: () => page.fill("#limit", "40") },
    ];

    await page.goto(`${server.base}/?c=${id}`);
    const baseline = await shownSummary();
    assert.deepEqual(baseline, expectedSummary(whole));
    for (const { control, params, apply } of cases) {
      await page.goto(`${server.base}/?c=${id}`);
      await shownSummary();
      const mark = requests.length;
      await Promise.all([
        page.waitForResponse((r) => new URL(r.url()).pathname === route),
        apply(),
      ]);
      const shown = await shownSummary();
      const sent = requests.slice(mark).filter((url) => new URL(url).pathname === route).map(paramsOf);
      assert.deepEqual(sent, [params], `${control}: one request with exactly the new scope`);
      const answer = await apiGet(server.base, `${route}?${new URLSearchParams(params)}`);
      assert.equal(answer.status, 200, control);
      assert.deepEqual(shown, expectedSummary(answer.body.summary), `${control}: the page shows the API's numbers`);
      assert.notDeepEqual(shown, baseline, `${control}: the numbers changed`);
      assert.deepEqual(paramsOf(page.url()), { c: String(id), ...params }, `${control}: the URL keeps the scope`);
      assert.deepEqual(paramsOf(new URL(await page.locator("#export-link").getAttribute("href"), server.base).href),
        params, `${control}: the export follows the scope`);
    }
  });

  test("every analysis tab draws its charts and bars from the API's data", async () => {
    const id = (await busiest()).conversation_id;
    const answers = {};
    for (const tab of ["summary", "overview", "activity", "language"]) {
      answers[tab] = (await apiGet(server.base, `/api/conversations/${id}/${tab}`)).body[tab];
    }
    const sum = (days) => days.reduce((total, day) => total + day.count, 0);
    const counts = (rows) => rows.map((row) => row.count);
    const tabs = [
      { tab: "summary", shot: "conversation.png", charts: [{ total: sum(answers.summary.timeline) }],
        bars: { balance: answers.summary.signals.balance, tone: answers.summary.signals.tone.distribution } },
      { tab: "overview", shot: "overview.png", charts: [], bars: { balance: answers.overview.balance } },
      { tab: "activity", shot: "activity.png", charts: [{ total: sum(answers.activity.timeline) },
        { values: counts(answers.activity.weekday_distribution) }, { values: counts(answers.activity.time_distribution) }],
      bars: {} },
      { tab: "language", shot: "language.png", charts: [], bars: { tone: answers.language.tone.distribution },
        words: answers.language.word_frequency },
    ];
    for (const { tab, shot, charts, bars, words } of tabs) {
      await page.goto(`${server.base}/?c=${id}&tab=${tab}`);
      await page.waitForFunction((expected) => document.getElementById("panel").getAttribute("aria-busy") === "false" &&
        document.querySelectorAll("#panel canvas[data-drawn]").length === expected, charts.length);
      assert.equal(await page.locator("#panel canvas").count(), charts.length, tab);
      const drawn = await page.evaluate(() => [...document.querySelectorAll("#panel canvas")].map((canvas) => {
        const chart = globalThis.Chart.getChart(canvas);
        const values = chart.data.datasets[0].data;
        // The tallest bar's middle must be painted in the bar colour.
        const bars = chart.getDatasetMeta(0).data;
        const top = bars[values.indexOf(Math.max(...values))];
        const scale = canvas.width / canvas.clientWidth;
        const pixel = canvas.getContext("2d").getImageData(Math.round(top.x * scale),
          Math.round(((top.y + top.base) / 2) * scale), 1, 1).data;
        const colour = getComputedStyle(document.documentElement).getPropertyValue("--chart").trim();
        return { values, labels: chart.data.labels.length, pixel: [...pixel], colour, width: canvas.clientWidth };
      }));
      charts.forEach((expected, i) => {
        const got = drawn[i];
        assert.ok(got.values.length > 0 && got.labels === got.values.length, `${tab} chart ${i} has data`);
        if (expected.total !== undefined) assert.equal(got.values.reduce((a, b) => a + b, 0), expected.total, `${tab} chart ${i}`);
        if (expected.values) assert.deepEqual(got.values, expected.values, `${tab} chart ${i}`);
        const hex = got.colour.replace("#", "").match(/../g).map((h) => Number.parseInt(h, 16));
        assert.deepEqual(got.pixel, [...hex, 255], `${tab} chart ${i} paints its tallest bar`);
        assert.ok(got.width > 200, `${tab} chart ${i} is ${got.width}px wide`);
      });

      // Proportion bars: each part's width follows its count.
      for (const [kind, values] of Object.entries(bars)) {
        const parts = await page.locator(`#panel .${kind}-bar`).first().evaluate((bar) =>
          ({ total: bar.getBoundingClientRect().width,
            parts: [...bar.children].map((p) => ({ name: p.className.replace("part ", ""), width: p.getBoundingClientRect().width })) }));
        const sumValues = Object.values(values).reduce((a, b) => a + b, 0);
        assert.ok(sumValues > 0, `${tab} ${kind} has counts`);
        for (const part of parts.parts) {
          assert.ok(Math.abs(part.width - (values[part.name] / sumValues) * parts.total) < 1.5,
            `${tab} ${kind} ${part.name}: ${part.width} of ${parts.total}`);
        }
      }
      if (words) {
        const widths = await page.locator("#panel .word-bar").evaluateAll((nodes) =>
          nodes.map((node) => node.getBoundingClientRect().width / node.parentElement.getBoundingClientRect().width));
        assert.equal(widths.length, words.length);
        widths.forEach((share, i) => assert.ok(Math.abs(share - Math.max(0.02, words[i].count / words[0].count)) < 0.02,
          `word ${words[i].word}: ${share}`));
      }
      // Tall enough to show the whole panel, which scrolls inside the page.
      await page.setViewportSize({ width: 1200, height: 1500 });
      await page.screenshot({ path: path.join(screenshotDir, shot) });
      await page.setViewportSize({ width: 1200, height: 800 });
    }

    // The Quick Take at a phone-like width: the scope bar wraps, nothing spills sideways.
    await page.setViewportSize({ width: 420, height: 900 });
    await page.goto(`${server.base}/?c=${id}`);
    await page.locator("#panel canvas[data-drawn]").waitFor();
    const spill = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.equal(spill, 0, "no sideways scrolling");
    const tabEdges = await page.locator('[role="tab"]').evaluateAll((tabs) => tabs.map((tab) => tab.getBoundingClientRect().right));
    assert.ok(tabEdges.every((right) => right <= 420), `every tab in sight: ${tabEdges}`);
    await page.screenshot({ path: path.join(screenshotDir, "narrow-summary.png"), fullPage: true });
    await page.setViewportSize({ width: 1200, height: 800 });
  });

  test("load more pages through to the last message, scope included", async () => {
    const id = (await busiest()).conversation_id;
    for (const scope of [{}, { direction: "received" }]) {
      // Every message of the scope, straight from the API, 250 at a time.
      const all = [];
      let cursor = null;
      let total = 0;
      do {
        const query = new URLSearchParams({ ...scope, include: "attachments", page_size: "250", ...(cursor ? { cursor } : {}) });
        const body = (await apiGet(server.base, `/api/conversations/${id}/messages?${query}`)).body.messages;
        all.push(...body.messages);
        total = body.total_matching_count;
        cursor = body.next_cursor;
      } while (cursor);
      assert.equal(all.length, total);

      const mark = requests.length;
      await page.goto(`${server.base}/?c=${id}&tab=messages&${new URLSearchParams(scope)}`);
      const rows = page.locator("#message-list .message");
      await rows.first().waitFor();
      // Bounded: a button that stayed after the last page would start over from the first.
      const more = page.locator("#load-more");
      for (let clicks = 0; clicks < Math.ceil(total / 50) && await more.isVisible(); clicks += 1) {
        const before = await rows.count();
        await more.click();
        await page.waitForFunction((count) => document.querySelectorAll("#message-list .message").length > count, before);
      }
      assert.ok(await more.isHidden(), "no load more after the last page");
      const label = JSON.stringify(scope);
      assert.equal(await rows.count(), total, label);
      assert.equal(await page.locator("#message-count").innerText(), `Showing ${n(total)} of ${n(total)} messages`, label);
      const texts = await page.locator("#message-list .message-text").evaluateAll((nodes) => nodes.map((node) => node.textContent));
      assert.deepEqual(texts, all.map(shownText), `${label}: every message once, newest first`);
      assert.equal(await page.locator("#message-list .message.sent").count(), all.filter((m) => m.is_from_me).length);
      const pages = requests.slice(mark).filter((url) => new URL(url).pathname === `/api/conversations/${id}/messages`).map(paramsOf);
      assert.equal(pages.length, Math.ceil(total / 50), label);
      pages.forEach((params, i) => {
        const { cursor: sentCursor, ...rest } = params;
        assert.deepEqual(rest, { ...scope, include: PAGE_INCLUDES }, `${label}: page ${i + 1} keeps the scope`);
        assert.equal(sentCursor === undefined, i === 0, `${label}: page ${i + 1} cursor`);
      });
    }
  });

  test("the downloaded CSV is byte for byte the export route's answer", async () => {
    const id = (await busiest()).conversation_id;
    for (const scope of [{}, { direction: "sent", start_date: "2023-01-01" }]) {
      await page.goto(`${server.base}/?c=${id}&${new URLSearchParams(scope)}`);
      await page.locator("#summary-stats").waitFor();
      const href = await page.locator("#export-link").getAttribute("href");
      const [download] = await Promise.all([page.waitForEvent("download"), page.click("#export-link")]);
      const saved = await readFile(await download.path());
      const direct = Buffer.from(await (await fetch(new URL(href, server.base))).arrayBuffer());
      const label = JSON.stringify(scope);
      assert.ok(saved.equals(direct), `${label}: ${saved.length} bytes saved, ${direct.length} served`);
      assert.ok(saved.subarray(0, 3).equals(Buffer.from([0xef, 0xbb, 0xbf])), "starts with the byte order mark");
      const lines = saved.subarray(3).toString("utf8").split("\n");
      assert.equal(lines[0], "date,direction,message,has_attachments");
      assert.equal(lines.at(-1), "", "ends with a line feed");
      const total = (await apiGet(server.base, `/api/conversations/${id}/messages?${new URLSearchParams(scope)}`))
        .body.messages.total_matching_count;
      assert.equal(lines.length - 2, total, `${label}: one row per message of the scope`);
      if (scope.direction) assert.ok(lines.slice(1, -1).every((line) => line.split(",")[1] === "sent"), label);
    }
  });

  test("charts are drawn from the committed library file, with no setup step", async () => {
    const id = (await busiest()).conversation_id;
    const committed = await readFile(path.join(root, "assets/vendor/chart.umd.min.js"));
    // The body is read as soon as it arrives: the browser may drop it once the page moves on.
    const [library] = await Promise.all([
      page
        .waitForResponse((r) => new URL(r.url()).pathname === "/static/vendor/chart.umd.min.js")
        .then(async (r) => ({ status: r.status(), body: await r.body() })),
      page.goto(`${server.base}/?c=${id}&tab=activity`),
    ]);
    assert.equal(library.status, 200);
    assert.ok(library.body.equals(committed), "the served library is the committed file");
    await page.waitForFunction(() => document.querySelectorAll("#panel canvas[data-drawn]").length === 3);
    assert.doesNotMatch(await page.locator("#panel").innerText(), /ui_setup|chart library/i);
  });

  test("the list sorts by latest activity or by size, and the order stays in the URL", async () => {
    const all = (await apiGet(server.base, "/api/conversations")).body.conversations;
    const bySize = [...all].sort((a, b) => b.message_count - a.message_count);
    const shownIds = () => page.locator(".conversation").evaluateAll((items) => items.map((item) => Number(item.dataset.id)));
    await page.goto(`${server.base}/`);
    await page.locator(".conversation").first().waitFor();
    assert.deepEqual(await shownIds(), all.map((c) => c.conversation_id), "latest activity first by default");
    assert.equal(await page.inputValue("#order"), "recent");

    await page.selectOption("#order", "messages");
    assert.deepEqual(await shownIds(), bySize.map((c) => c.conversation_id));
    await page.waitForURL(/[?&]order=messages/);
    await page.locator(".conversation").first().click();
    await page.waitForURL(new RegExp(`c=${bySize[0].conversation_id}.*order=messages`));
    await page.reload();
    await page.locator(".conversation").first().waitFor();
    assert.equal(await page.inputValue("#order"), "messages");
    assert.deepEqual(await shownIds(), bySize.map((c) => c.conversation_id), "kept across a reload");

    await page.selectOption("#order", "recent");
    assert.deepEqual(await shownIds(), all.map((c) => c.conversation_id));
    await page.waitForURL((url) => !url.searchParams.has("order"));
  });

  test("no contact names: one short note says where names come from", async () => {
    const all = (await apiGet(server.base, "/api/conversations")).body.conversations;
    assert.ok(all.every((c) => c.display_name_source !== "participant_names"), "the demo archive has no names");
    await page.goto(`${server.base}/`);
    const note = page.locator("#names-note");
    await note.waitFor();
    assert.match(await note.innerText(), /~\/\.local\/share\/threadmere\/contacts\.vcf/);
    assert.equal((await page.locator("body").innerText()).split("contacts.vcf").length, 2, "said once");
  });

  // A fresh tab whose answers from the given routes arrive late (the real
  // server's answers, held back in the browser), and which records what the
  // panel, the heading and the export status showed along the way.
  async function slowTab(pattern, delayMs) {
    const tab = await browser.context.newPage();
    await tab.route(pattern, async (route) => {
      await new Promise((resolve) => setTimeout(resolve, delayMs));
      await route.continue().catch(() => {});
    });
    await tab.addInitScript(() => {
      const seen = { panel: [], names: [], exportStatus: [], home: [] };
      globalThis.seen = seen;
      const note = (list, value) => { if (value !== undefined && list.at(-1) !== value) list.push(value); };
      new MutationObserver(() => {
        const panel = document.getElementById("panel");
        if (panel) {
          const skeletonKind = panel.querySelector("[data-skeleton]")?.dataset.skeleton;
          const kind = skeletonKind ? `skeleton:${skeletonKind}`
            : panel.querySelector("#summary-stats, .activity-table, #message-list") ? "content"
            : panel.childElementCount ? "other" : "empty";
          note(seen.panel, `${kind}${panel.classList.contains("stale") ? "+stale" : ""}`);
        }
        const heading = document.getElementById("conv-name");
        if (heading && heading.textContent) note(seen.names, heading.textContent);
        const status = document.getElementById("export-status");
        if (status && status.textContent) note(seen.exportStatus, status.textContent);
        const home = document.getElementById("home-body");
        if (home) note(seen.home, home.querySelector("[data-skeleton]") ? "skeleton" : home.querySelector("#home-stats") ? "content" : "other");
      }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ["class"] });
    });
    return tab;
  }
  const seen = (tab) => tab.evaluate(() => globalThis.seen);

  test("a direct link names its conversation before any analysis and scrolls the list to it", async () => {
    const all = (await apiGet(server.base, "/api/conversations")).body.conversations;
    const last = all.at(-1);
    const tab = await slowTab(/\/api\/conversations\/\d+\/summary/, 1800);
    try {
      await tab.setViewportSize({ width: 1200, height: 520 });
      const mark = requests.length;
      await tab.goto(`${server.base}/?c=${last.conversation_id}`);
      // While the Quick Take is still on its way: the name, the place in the list, the skeleton and the note.
      await tab.locator("#panel-status").filter({ hasText: "Counting about" }).waitFor();
      assert.equal(await tab.locator("#conv-name").innerText(), conversationName(last).text);
      assert.equal(await tab.locator("#panel [data-skeleton=summary]").count(), 1);
      assert.equal(await tab.locator("#panel").getAttribute("aria-busy"), "true");
      assert.match(await tab.locator("#panel-status").innerText(),
        new RegExp(`^Counting about ${n(last.message_count)} messages and scoring the tone`));
      const placement = await tab.evaluate((id) => {
        const item = document.getElementById(`conv-${id}`).getBoundingClientRect();
        const box = document.querySelector(".sidebar").getBoundingClientRect();
        return { inside: item.top >= box.top && item.bottom <= box.bottom, scrolled: document.querySelector(".sidebar").scrollTop };
      }, last.conversation_id);
      assert.ok(placement.inside && placement.scrolled > 0, `the list scrolled to the conversation: ${JSON.stringify(placement)}`);
      assert.equal(await tab.evaluate(() => document.scrollingElement.scrollTop), 0, "the page itself did not move");

      await tab.locator("#summary-stats").waitFor();
      assert.equal(await tab.locator("#panel-status").innerText(), "", "the note goes once the answer is in");
      const names = (await seen(tab)).names.filter((text) => !text.startsWith("Loading"));
      assert.deepEqual(names, [conversationName(last).text], "no stand-in name was ever shown");
      const order = requests.slice(mark).map((url) => new URL(url).pathname)
        .filter((p) => p === "/api/conversations" || p.endsWith("/summary"));
      assert.deepEqual(order, ["/api/conversations", `/api/conversations/${last.conversation_id}/summary`], "the list is asked first");
    } finally {
      await tab.close();
    }
  });

  test("a direct link asks for its own entry first and is named by it before the list or the analysis", async () => {
    const all = (await apiGet(server.base, "/api/conversations")).body.conversations;
    const target = all[Math.floor(all.length / 2)];
    const entry = await apiGet(server.base, `/api/conversations/${target.conversation_id}`);
    assert.deepEqual(entry.body, { success: true, conversation: target }, "the entry is the list's record");
    const tab = await slowTab(/\/api\/conversations(\/\d+\/summary)?(\?|$)/, 2500);
    try {
      const mark = requests.length;
      await tab.goto(`${server.base}/?c=${target.conversation_id}`);
      await tab.locator("#conv-name").filter({ hasText: conversationName(target).text }).waitFor({ timeout: 2000 });
      assert.equal(await tab.locator("#list-skeleton").count(), 1, "the list is still on its way");
      assert.equal(await tab.locator("#panel [data-skeleton=summary]").count(), 1, "so is the Quick Take");
      const asked = requests.slice(mark).map((url) => new URL(url).pathname).filter((p) => p.startsWith("/api/"));
      assert.equal(asked[0], `/api/conversations/${target.conversation_id}`, "the entry is asked first");
      await tab.locator("#summary-stats").waitFor();
      const names = (await seen(tab)).names.filter((text) => !text.startsWith("Loading"));
      assert.deepEqual(names, [conversationName(target).text], "no stand-in name was ever shown");
    } finally {
      await tab.close();
    }
  });

  test("skeletons hold each view's place; a new scope keeps the old numbers until the new arrive", async () => {
    const id = (await busiest()).conversation_id;
    const tab = await slowTab(/\/api\/(all-activity|conversations(\/\d+\/\w+)?)(\?|$)/, 500);
    try {
      await tab.goto(`${server.base}/`);
      await tab.locator("#list-skeleton").waitFor();
      await tab.locator(".conversation").first().waitFor();
      assert.equal(await tab.locator("#list-skeleton").count(), 0, "the list's placeholder goes with the list");
      await tab.locator("#home-stats").waitFor();
      assert.deepEqual((await seen(tab)).home.filter((s) => s !== "other"), ["skeleton", "content"]);

      await tab.goto(`${server.base}/?c=${id}`);
      await tab.locator("[data-skeleton=summary]").waitFor();
      const placeholders = await tab.locator("[data-skeleton=summary] .stat").count();
      await tab.locator("#summary-stats").waitFor();
      assert.equal(placeholders, await tab.locator("#summary-stats .stat").count(), "one placeholder per stat");
      assert.deepEqual((await seen(tab)).panel.filter((s) => s !== "empty"), ["skeleton:summary", "content"]);

      const mark = (await seen(tab)).panel.length;
      await tab.selectOption("#direction", "sent");
      await tab.waitForFunction(() => document.getElementById("panel").classList.contains("stale"));
      assert.equal(await tab.locator("#summary-stats").count(), 1, "the old numbers stay while the new load");
      await tab.waitForFunction(() => document.getElementById("panel").getAttribute("aria-busy") === "false");
      assert.deepEqual((await seen(tab)).panel.slice(mark), ["content+stale", "content"], "no skeleton and no blank in between");

      await tab.click("#tab-activity");
      await tab.locator(".activity-table").waitFor();
      const afterTab = (await seen(tab)).panel;
      assert.deepEqual(afterTab.slice(afterTab.lastIndexOf("skeleton:activity")), ["skeleton:activity", "content"],
        "another tab starts from its own skeleton");
    } finally {
      await tab.close();
    }
  });

  test("the export shows what has arrived and says when it is done; a refused scope says why", async () => {
    const id = (await busiest()).conversation_id;
    const tab = await slowTab(/^$/, 0);
    try {
      await tab.goto(`${server.base}/?c=${id}`);
      await tab.locator("#summary-stats").waitFor();
      const [download] = await Promise.all([tab.waitForEvent("download"), tab.click("#export-link")]);
      const saved = await readFile(await download.path());
      const status = tab.locator("#export-status");
      await status.filter({ hasText: "Done" }).waitFor();
      assert.equal(await status.innerText(), `Done: ${download.suggestedFilename()}, ${formatBytes(saved.length)}.`);
      const statuses = (await seen(tab)).exportStatus;
      assert.equal(statuses[0], "Exporting…");
      assert.ok(statuses.some((text) => /^Exporting… [\d.,]+ (bytes|KB|MB) received$/.test(text)), statuses.join(" | "));

      let downloads = 0;
      tab.on("download", () => { downloads += 1; });
      await tab.goto(`${server.base}/?c=${id}&limit=9999`);
      await tab.locator("#err-limit").filter({ hasText: "Limit must be between 1 and 5000." }).waitFor();
      await tab.click("#export-link");
      await status.filter({ hasText: "Limit must be between 1 and 5000." }).waitFor();
      assert.equal(downloads, 0, "a problem is shown, not saved as a file");
    } finally {
      await tab.close();
    }
  });

  test("one h1 per view, and axe finds nothing on home, a conversation or any tab in light and dark", async () => {
    const id = (await busiest()).conversation_id;
    const views = [{ url: "/", ready: "#home-stats" },
      ...TABS.map((tab) => ({ url: `/?c=${id}&tab=${tab}`, ready: `#tab-${tab}[aria-selected=true]` }))];
    try {
      for (const colorScheme of ["light", "dark"]) {
        await page.emulateMedia({ colorScheme });
        for (const { url, ready } of views) {
          await page.goto(`${server.base}${url}`);
          await page.locator(ready).waitFor();
          await page.locator(".conversation").first().waitFor();
          await page.waitForFunction(() => !document.querySelector("#panel[aria-busy=true], [data-skeleton]") &&
            [...document.querySelectorAll("#panel canvas")].every((canvas) => canvas.dataset.drawn));
          const label = `${colorScheme} ${url}`;
          assert.equal(await page.locator("h1:visible").count(), 1, `${label}: one h1`);
          assert.deepEqual(await axeViolations(page), [], label);
        }
        await page.screenshot({ path: path.join(screenshotDir, `messages-${colorScheme}.png`) });
        await page.goto(`${server.base}/?c=${id}&tab=activity`);
        await page.waitForFunction(() => document.querySelectorAll("#panel canvas[data-drawn]").length === 3);
        await page.screenshot({ path: path.join(screenshotDir, `activity-${colorScheme}.png`) });
      }
    } finally {
      await page.emulateMedia({ colorScheme: "light" });
    }
  });

  test("keyboard: a skip link to the tabs, Home, End and arrows on tabs, outlines never clipped", async () => {
    const id = (await busiest()).conversation_id;
    await page.goto(`${server.base}/?c=${id}`);
    await page.locator("#summary-stats").waitFor();
    const focused = () => page.evaluate(() => document.activeElement.id);
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "skip-link");
    assert.equal(await page.locator("#skip-link").innerText(), "Skip to the analysis tabs");
    await page.keyboard.press("Enter");
    assert.equal(await focused(), "tab-summary");

    for (const [key, tab] of [["End", "media"], ["Home", "summary"], ["ArrowLeft", "media"],
      ["ArrowRight", "summary"], ["ArrowRight", "overview"]]) {
      await page.keyboard.press(key);
      assert.equal(await focused(), `tab-${tab}`, key);
      assert.equal(await page.locator(`#tab-${tab}`).getAttribute("aria-selected"), "true", key);
      assert.equal(await page.locator('[role="tab"][tabindex="0"]').count(), 1, `${key}: one tab stop`);
      await page.waitForURL(tab === "summary" ? (url) => !url.searchParams.has("tab") : new RegExp(`tab=${tab}`));
    }

    // From the list, the next Tab offers the way past the scope bar.
    await page.locator(`#conv-${id}`).focus();
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "skip-tabs");
    await page.keyboard.press("Enter");
    assert.equal(await focused(), "tab-overview");

    // Every outline must fit inside the boxes that scroll around it, at any width.
    const clipped = () => page.evaluate(() => {
      const element = document.activeElement;
      const style = getComputedStyle(element);
      const reach = parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset);
      const r = element.getBoundingClientRect();
      for (let box = element.parentElement; box && box !== document.body; box = box.parentElement) {
        const overflow = getComputedStyle(box);
        if (overflow.overflowX === "visible" && overflow.overflowY === "visible") continue;
        const b = box.getBoundingClientRect();
        const left = b.left + box.clientLeft;
        const top = b.top + box.clientTop;
        if (r.left - reach < left - 0.5 || r.right + reach > left + box.clientWidth + 0.5 ||
          r.top - reach < top - 0.5 || r.bottom + reach > top + box.clientHeight + 0.5) {
          return `${element.id} clipped by ${box.id || box.className}`;
        }
      }
      return style.outlineStyle === "none" ? `${element.id} has no outline` : null;
    });
    for (const width of [1200, 420]) {
      await page.setViewportSize({ width, height: 800 });
      await page.locator('[role="tab"][tabindex="0"]').focus();
      for (const tab of TABS) {
        await page.keyboard.press(tab === TABS[0] ? "Home" : "ArrowRight");
        assert.equal(await focused(), `tab-${tab}`);
        assert.equal(await clipped(), null, `${width}px, tab ${tab}`);
      }
      await page.locator(`#conv-${id}`).focus();
      await page.keyboard.press("ArrowUp");
      await page.keyboard.press("ArrowDown");
      assert.equal(await clipped(), null, `${width}px, list item`);
    }
    await page.setViewportSize({ width: 1200, height: 800 });
  });

  // What a calendar or hour grid shows: the counts its cells carry.
  const cellTotals = (selector, attribute) => page.locator(selector).evaluateAll((cells, name) =>
    cells.reduce((total, cell) => total + Number(cell.dataset[name]), 0), attribute);
  const sumDays = (days) => days.reduce((total, day) => total + day.total, 0);

  test("the insights tab draws the API's numbers: calendar and hour grid totals, streaks, starts, replies", async () => {
    const id = (await busiest()).conversation_id;
    const insights = (await apiGet(server.base, `/api/conversations/${id}/insights`)).body.insights;
    await page.goto(`${server.base}/?c=${id}&tab=insights`);
    await page.locator("#calendar td[data-date]").first().waitFor();
    assert.equal(await cellTotals("#calendar td[data-date]", "total"), sumDays(insights.days));
    assert.equal(await page.locator("#calendar td[data-date]:not([data-total='0'])").count(), insights.days.length);
    assert.equal(await cellTotals("#hour-grid td[data-count]", "count"), insights.hour_grid.flat().reduce((a, b) => a + b, 0));
    const stats = await page.locator("#insights-stats").innerText();
    assert.ok(stats.includes(`${n(insights.streaks.longest.days)} day`), stats);
    assert.ok(stats.includes(formatDuration(insights.replies.sent.median_seconds)), stats);
    const panel = await page.locator("#panel").innerText();
    assert.ok(panel.includes(`You ${n(insights.initiations.sent)}`), panel);
    assert.ok(panel.includes(`They ${n(insights.initiations.received)}`), panel);
    assert.equal(await page.locator("#emoji-list li").count(), insights.emoji.length);
    if (insights.emoji.length) assert.equal(await page.locator("#emoji-list .emoji-glyph").first().innerText(), insights.emoji[0].emoji);

    // One tab stop, on the latest active day; arrows walk the days with a tooltip.
    const last = insights.days.at(-1);
    const focusable = page.locator('#calendar td[tabindex="0"]');
    assert.equal(await focusable.count(), 1);
    assert.equal(await focusable.getAttribute("data-date"), last.date);
    await focusable.focus();
    const tip = page.locator(".heat-tip");
    await tip.waitFor();
    assert.ok((await tip.innerText()).includes(`${n(last.total)} message`), await tip.innerText());
    await page.keyboard.press("ArrowUp");
    const before = await page.evaluate(() => document.activeElement.dataset.date);
    assert.equal(before, addDays(last.date, -1));
    assert.match(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), /: \d[\d,]* messages?/);
    await page.keyboard.press("ArrowLeft");
    assert.equal(await page.evaluate(() => document.activeElement.dataset.date), addDays(before, -7));
    await page.keyboard.press("Home");
    assert.equal(await page.evaluate(() => document.activeElement.dataset.date), insights.days[0].date);
    assert.equal(await page.locator('#calendar td[tabindex="0"]').count(), 1, "still one tab stop");
    await page.setViewportSize({ width: 1200, height: 1500 });
    await page.screenshot({ path: path.join(screenshotDir, "insights-light.png") });
    await page.emulateMedia({ colorScheme: "dark" });
    await page.screenshot({ path: path.join(screenshotDir, "insights-dark.png") });
    await page.emulateMedia({ colorScheme: "light" });
    await page.setViewportSize({ width: 1200, height: 800 });
  });

  test("home shows the archive's insights and the ten biggest conversations", async () => {
    const all = (await apiGet(server.base, "/api/conversations")).body.conversations;
    const insights = (await apiGet(server.base, "/api/insights")).body.insights;
    await page.goto(`${server.base}/`);
    await page.locator("#home-insights #calendar td[data-date]").first().waitFor();
    assert.equal(await cellTotals("#home-insights #calendar td[data-date]", "total"), sumDays(insights.days));
    assert.equal(await cellTotals("#home-insights #hour-grid td[data-count]", "count"),
      insights.hour_grid.flat().reduce((a, b) => a + b, 0));
    const senders = await page.locator("#home-insights #senders-table tbody tr").count();
    assert.equal(senders, Math.min(11, insights.senders.length));
    // All of them in view: the box scrolls only beyond what home lists.
    const box = await page.locator("#home-insights .senders-wrap").evaluate((wrap) => [wrap.scrollHeight, wrap.clientHeight]);
    assert.ok(box[0] <= box[1], `senders box ${box[0]} px tall in ${box[1]} px`);

    const biggest = [...all].sort((a, b) => b.message_count - a.message_count).slice(0, 10);
    const links = page.locator("#top-conversations a");
    assert.deepEqual(await links.evaluateAll((items) => items.map((a) => Number(a.dataset.id))),
      biggest.map((c) => c.conversation_id));
    assert.deepEqual(await links.allInnerTexts(), biggest.map((c) => conversationName(c).text));
    await page.setViewportSize({ width: 1200, height: 1800 });
    await page.screenshot({ path: path.join(screenshotDir, "home-insights.png") });
    await page.setViewportSize({ width: 1200, height: 800 });
    await links.nth(1).click();
    await page.waitForURL(new RegExp(`[?&]c=${biggest[1].conversation_id}(&|$)`));
    await page.locator("#summary-stats").waitFor();
    assert.equal(await page.locator(`#conv-${biggest[1].conversation_id}`).getAttribute("aria-selected"), "true");
  });

  test("messages mark the search's matches and show what attachment-only messages carry", async () => {
    const id = (await busiest()).conversation_id;
    const words = (await apiGet(server.base, `/api/conversations/${id}/language`)).body.language.word_frequency;
    const word = words.find((w) => /^[a-z]{4,}$/.test(w.word)).word;
    const page1 = (await apiGet(server.base, `/api/conversations/${id}/messages?search=${word}`)).body.messages;
    await page.goto(`${server.base}/?c=${id}&tab=messages&search=${word}`);
    await page.locator("#message-list .message").first().waitFor();
    const marks = await page.locator("#message-list mark").allInnerTexts();
    assert.ok(marks.length >= page1.messages.length, `${marks.length} marks on ${page1.messages.length} messages`);
    assert.ok(marks.every((text) => text.toLowerCase() === word), marks.join("|"));
    const texts = await page.locator("#message-list .message-text").evaluateAll((nodes) => nodes.map((node) => node.textContent));
    assert.deepEqual(texts, page1.messages.map((m) => messageBody(m).text), "marking changes no text");

    const plain = (await apiGet(server.base, `/api/conversations/${id}/messages?page_size=250`)).body.messages.messages;
    const onlyAttachments = plain.filter((m) => messageBody(m).attachmentOnly).length;
    await page.goto(`${server.base}/?c=${id}&tab=messages`);
    await page.locator("#message-list .message").first().waitFor();
    // Each shows its attachments (here none of their files is on this computer).
    const firstFifty = plain.slice(0, 50);
    const attachmentOnly = page.locator("#message-list .message").filter({ has: page.locator(".attachments") });
    assert.ok(await attachmentOnly.count() >= firstFifty.filter((m) => messageBody(m).attachmentOnly).length);
    assert.equal(await page.locator("#message-list .chip.attachment").count(), 0);
    assert.ok(await page.locator("#message-list .attachment-chip.missing").count() > 0);
    // No bubble draws the placeholder Messages keeps where an attachment sits.
    const drawn = await page.locator("#message-list .message-text").allTextContents();
    assert.ok(drawn.every((text) => !text.includes("\uFFFC")), "no placeholder drawn");
    assert.ok(onlyAttachments > 0, "the demo has attachment-only messages");
  });

  test("jump to a day starts the messages at that day through the scope's end date", async () => {
    const id = (await busiest()).conversation_id;
    const timeline = (await apiGet(server.base, `/api/conversations/${id}/activity`)).body.activity.timeline;
    const day = timeline[Math.floor(timeline.length / 2)].date;
    const expected = (await apiGet(server.base, `/api/conversations/${id}/messages?include=attachments&end_date=${day}`)).body.messages;
    await page.goto(`${server.base}/?c=${id}&tab=messages`);
    await page.locator("#message-list .message").first().waitFor();
    const mark = requests.length;
    await page.fill("#jump-date", day);
    await Promise.all([
      page.waitForResponse((r) => new URL(r.url()).pathname.endsWith("/messages")),
      page.click("#jump button[type=submit]"),
    ]);
    await page.locator("#message-count").filter({ hasText: "up to" }).waitFor();
    const sent = requests.slice(mark).map((url) => new URL(url)).filter((url) => url.pathname.endsWith("/messages"));
    assert.deepEqual(sent.map((url) => Object.fromEntries(url.searchParams)), [{ end_date: day, include: PAGE_INCLUDES }]);
    const texts = await page.locator("#message-list .message-text").evaluateAll((nodes) => nodes.map((node) => node.textContent));
    assert.deepEqual(texts, expected.messages.map(shownText));
    assert.ok(expected.messages[0].date.slice(0, 10) <= day);
    assert.match(await page.locator("#message-count").innerText(), new RegExp(`of ${n(expected.total_matching_count)} messages up to`));

    // Paging on from the jump keeps its end date and follows the service's cursor.
    await page.click("#load-more");
    await page.waitForFunction((count) => document.querySelectorAll("#message-list .message").length > count,
      expected.messages.length);
    const more = requests.slice(mark).map((url) => new URL(url)).filter((url) => url.pathname.endsWith("/messages")).at(-1);
    assert.deepEqual(Object.fromEntries(more.searchParams),
      { end_date: day, include: PAGE_INCLUDES, cursor: expected.next_cursor });

    await page.click("#jump-newest");
    await page.locator("#message-count").filter({ hasNotText: "up to" }).waitFor();
    assert.ok(await page.locator("#jump-newest").isHidden());
  });

  // The chips a bubble shows for its reactions: one per kind (and emoji), with a count past one.
  const chipsOf = (reactions) => {
    const groups = new Map();
    for (const r of reactions) {
      const key = `${r.kind} ${r.kind === "emoji" ? r.emoji : ""}`;
      groups.set(key, { glyph: kindGlyph(r.kind, r.emoji), count: (groups.get(key)?.count ?? 0) + 1 });
    }
    return [...groups.values()].map((g) => `${g.glyph}${g.count > 1 ? g.count : ""}`);
  };
  const bubbles = () => page.locator("#message-list > .message").evaluateAll((items) => items.map((item) => ({
    id: Number(item.dataset.id),
    chips: [...item.querySelectorAll(".reaction")].map((chip) =>
      [...chip.querySelectorAll("[aria-hidden=true]")].map((part) => part.textContent).join("")),
    edited: item.querySelector(".edited") !== null,
    quote: item.querySelector(".reply-quote-text")?.textContent ?? null,
  })));

  test("messages show the reactions standing on them, the line a reply answers and an edit, as the API says", async () => {
    const id = (await busiest()).conversation_id;
    // The first page of fifty that holds all three, as the Messages tab pages them.
    let found = null;
    let cursor = "";
    while (!found) {
      const body = (await apiGet(server.base,
        `/api/conversations/${id}/messages?include=${MESSAGE_INCLUDES}&cursor=${cursor}`)).body.messages;
      const has = (test) => body.messages.some(test);
      if (has((m) => m.reactions.length > 0) && has((m) => m.reply_to) && has((m) => m.edited)) found = body.messages;
      assert.ok(found || body.next_cursor, "the demo's busiest chat shows reactions, a reply and an edit on one page");
      cursor = body.next_cursor;
    }
    const start = found[0].message_id;
    const expected = (await apiGet(server.base,
      `/api/conversations/${id}/messages?at=${start}&include=${MESSAGE_INCLUDES}`)).body.messages.messages;
    assert.deepEqual(expected.map((m) => m.message_id), found.map((m) => m.message_id));
    try {
      for (const colorScheme of ["light", "dark"]) {
        await page.emulateMedia({ colorScheme });
        await page.goto(`${server.base}/?c=${id}&tab=messages&at=${start}`);
        await page.locator("#message-list > .message").first().waitFor();
        assert.deepEqual(await bubbles(), expected.map((m) => ({
          id: m.message_id, chips: chipsOf(m.reactions), edited: m.edited, quote: m.reply_to ? quotedText(m.reply_to.text) : null,
        })));
        assert.deepEqual(await axeViolations(page), [], `${colorScheme} messages with reactions`);
        const reply = page.locator("#message-list .reply-quote").first();
        await reply.scrollIntoViewIfNeeded();
        await page.screenshot({ path: path.join(screenshotDir, `reactions-messages-${colorScheme}.png`) });
      }
    } finally {
      await page.emulateMedia({ colorScheme: "light" });
    }
    // A reply's quote opens the page of messages that starts at the message it answers.
    const answered = expected.find((m) => m.reply_to).reply_to.message_id;
    await page.locator("#message-list .reply-quote").first().click();
    await page.waitForURL(new RegExp(`[?&]at=${answered}(&|$)`));
    const target = page.locator("#message-list > .message.target");
    await target.waitFor();
    assert.equal(Number(await target.getAttribute("data-id")), answered);
    assert.equal(Number(await page.locator("#message-list > .message").first().getAttribute("data-id")), answered);
  });

  test("the insights tab and home show who reacts most and the most loved messages, each opening in place", async () => {
    const id = (await busiest()).conversation_id;
    for (const view of [
      { url: `/?c=${id}&tab=insights`, route: `/api/conversations/${id}/reactions`, prefix: "panel" },
      { url: "/", route: "/api/reactions", prefix: "home" },
    ]) {
      const record = (await apiGet(server.base, view.route)).body.reactions;
      assert.ok(record.reaction_count > 0 && record.top_messages.length > 0, view.route);
      await page.goto(`${server.base}${view.url}`);
      const section = page.locator(`#${view.prefix}-reaction-insights`);
      await section.locator(".top-message").first().waitFor();
      const stats = await section.locator(".reaction-stats").innerText();
      for (const value of [record.reaction_count, record.given.count, record.received.count, record.unsent.by_you,
        record.unsent.by_them]) {
        assert.ok(stats.includes(n(value)), `${view.route} shows ${value}: ${stats}`);
      }
      const senders = record.senders.slice(0, view.prefix === "home" ? HOME_REACTORS : undefined);
      assert.deepEqual(await section.locator(`#${view.prefix}-reactors tbody th`).evaluateAll((cells) =>
        cells.map((cell) => cell.firstChild.textContent)),
      senders.map((s) => (s.is_from_me ? "You" : s.name ?? s.address ?? "Unknown sender")));
      assert.deepEqual(await section.locator(".top-message-text").allInnerTexts(),
        record.top_messages.map((m) => quotedText(m.text)));
      const all = await section.locator(".reaction-summary dd").first().innerText();
      for (const kind of KIND_ORDER) {
        if (record.by_kind[kind]) assert.ok(all.includes(n(record.by_kind[kind])), `${kind} in ${all}`);
      }

      // The most reacted message opens in place, as its conversation shows it, reactions and all.
      const top = record.top_messages[0];
      const open = section.locator(".top-message-open").first();
      await open.click();
      assert.equal(await open.getAttribute("aria-expanded"), "true");
      const shown = section.locator(`#${view.prefix}-top-0 .message`);
      await shown.waitFor();
      assert.equal(Number(await shown.getAttribute("data-id")), top.message_id);
      const asPaged = (await apiGet(server.base, `/api/conversations/${top.conversation_id}/messages?at=${top.message_id}` +
        `&page_size=1&include=${MESSAGE_INCLUDES}`)).body.messages.messages[0];
      assert.equal(asPaged.reactions.length, top.reaction_count, "the page and the insights agree on what stands");
      assert.deepEqual(await shown.locator(".reaction").evaluateAll((chips) => chips.map((chip) =>
        [...chip.querySelectorAll("[aria-hidden=true]")].map((part) => part.textContent).join(""))),
      chipsOf(asPaged.reactions));
      try {
        for (const colorScheme of ["light", "dark"]) {
          await page.emulateMedia({ colorScheme });
          assert.deepEqual(await axeViolations(page), [], `${colorScheme} ${view.url}`);
          await page.setViewportSize({ width: 1200, height: 2400 });
          await section.screenshot({ path: path.join(screenshotDir, `reactions-${view.prefix}-${colorScheme}.png`) });
          await page.setViewportSize({ width: 1200, height: 800 });
        }
      } finally {
        await page.emulateMedia({ colorScheme: "light" });
      }
      await section.getByRole("link", { name: "Show in its conversation" }).click();
      await page.waitForURL(new RegExp(`[?&]at=${top.message_id}(&|$)`));
      await page.locator("#message-list > .message.target").waitFor();
      assert.equal(Number(await page.locator("#message-list > .message").first().getAttribute("data-id")), top.message_id);
    }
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

  // A database is there but cannot be read: the permission advice applies.
  before(async () => {
    server = await startServer({ archiveBytes: "not a SQLite database, as an unreadable file reads" });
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
    assert.equal(await page.locator("h1:visible").count(), 1);
    assert.deepEqual(await axeViolations(page), []);
    await page.screenshot({ path: path.join(screenshotDir, "recovery.png") });
  });
});

describe("web page with no Messages database at all", () => {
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

  test("tells the three ways to open an archive instead of the permission advice", async () => {
    const page = browser.context.pages()[0] ?? await browser.context.newPage();
    await page.goto(`${server.base}/`);
    const ways = page.locator("#open-archive");
    await ways.waitFor();
    assert.ok(await page.locator("#recovery").isHidden());
    assert.ok(await page.locator("#home").isHidden());
    const items = await ways.locator("li").allTextContents();
    assert.equal(items.length, 3);
    assert.match(items[0], /chat\.db copied from a Mac.*threadmere --archive/);
    assert.match(items[1], /Messages folder/);
    assert.match(items[2], /idevicebackup2 backup --full .*threadmere --archive/);
    assert.ok(await page.locator("#open-archive-window").isHidden(), "the menu is named only in the window");
    assert.equal(await page.locator("#archive").textContent(), "No Messages database open");
    assert.equal(await page.locator("h1:visible").count(), 1);
    assert.deepEqual(await axeViolations(page), []);
    await page.goto(`${server.base}/?native=1`);
    await ways.waitFor();
    assert.ok(await page.locator("#open-archive-window").isVisible());
    await page.screenshot({ path: path.join(screenshotDir, "open-archive.png") });
  });
});

describe("web page on a phone backup", () => {
  let server;
  let browser;

  before(async () => {
    server = await startServer({ backup: true });
    browser = await startBrowser();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test("the header names the backup, its device and its date; names come from its address book", async () => {
    const page = browser.context.pages()[0] ?? await browser.context.newPage();
    await page.goto(`${server.base}/`);
    const line = page.locator("#archive");
    await line.filter({ hasText: "Reading" }).waitFor();
    assert.equal(await line.textContent(),
      "Reading the backup of Demo iPhone made June 30, 2025 (00008110-0011)");
    assert.match(await line.getAttribute("title"), /Backup\/00008110-0011$/);
    await page.locator(".conversation").first().waitFor();
    const { body } = await apiGet(server.base, "/api/conversations");
    await page.screenshot({ path: path.join(screenshotDir, "backup.png") });
    assert.ok(body.conversations.some((c) => c.display_name_source === "participant_names"), "some names resolved");
    assert.ok(await page.locator("#names-note").isHidden());
    assert.deepEqual(await axeViolations(page), []);
  });
});

// A few conversations made for the cases the demo archive lacks: unnamed groups
// of eleven addresses and of four contacts, and sizes that differ from the
// order of latest activity. Dates are Cocoa nanoseconds.
const cocoa = (isoUtc) => String(BigInt(Date.parse(isoUtc) / 1000 - 978307200) * 1000000000n);
const CONTACTS = [["Ann", "Lee"], ["Bo", "Stone"], ["Cy", "Park"], ["Di", "Ray"]];
const STRANGERS = Array.from({ length: 11 }, (_, i) => `p${i + 1}@example.org`);

function handMadeArchive() {
  const handles = [...STRANGERS, ...CONTACTS.map(([first]) => `${first.toLowerCase()}@example.org`)];
  const chats = [ // id, style, name, members (handle numbers), messages, day of the newest
    [1, 43, null, STRANGERS.map((_, i) => i + 1), 3, "2024-06-03"],
    [2, 43, null, [12, 13, 14, 15], 10, "2024-06-02"],
    [3, 45, null, [1], 25, "2024-05-20"],
    [4, 43, "Book club", [2, 3], 1, "2024-06-01"],
    [5, 45, null, [15], 0, null], // no messages, so not in the list
  ];
  const sql = [
    "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL);",
    "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, style INTEGER, chat_identifier TEXT, display_name TEXT);",
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT, handle_id INTEGER DEFAULT 0, date INTEGER, is_from_me INTEGER DEFAULT 0);",
    "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, PRIMARY KEY (chat_id, message_id));",
    "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER, UNIQUE(chat_id, handle_id));",
    ...handles.map((address) => `INSERT INTO handle (id) VALUES ('${address}');`),
  ];
  let message = 0;
  for (const [id, style, name, members, count, day] of chats) {
    sql.push(`INSERT INTO chat (ROWID, style, chat_identifier, display_name) VALUES (${id}, ${style}, 'chat${id}', ${name ? `'${name}'` : "NULL"});`);
    for (const member of members) sql.push(`INSERT INTO chat_handle_join VALUES (${id}, ${member});`);
    for (let i = 0; i < count; i += 1) {
      message += 1;
      const from = i % 2 ? 0 : members[i % members.length];
      const minutes = String(59 - (i % 60)).padStart(2, "0");
      sql.push(`INSERT INTO message (ROWID, text, handle_id, date, is_from_me) VALUES (${message}, 'message ${message}', ${from}, ${cocoa(`${day}T12:${minutes}:00Z`)}, ${from ? 0 : 1});`);
      sql.push(`INSERT INTO chat_message_join VALUES (${id}, ${message});`);
    }
  }
  return sql.join("\n");
}

const VCARD = CONTACTS.map(([first, last]) => ["BEGIN:VCARD", "VERSION:3.0", `N:${last};${first};;;`, `FN:${first} ${last}`,
  `EMAIL:${first.toLowerCase()}@example.org`, "END:VCARD"].join("\r\n")).join("\r\n") + "\r\n";

describe("web page on a small hand-made archive with a contacts file", () => {
  let server;
  let browser;
  let page;

  before(async () => {
    server = await startServer({ archiveSql: handMadeArchive(), vcard: VCARD });
    browser = await startBrowser();
    page = browser.context.pages()[0] ?? await browser.context.newPage();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test("names of more than three people are cut in the list and the heading, the whole name at hand", async () => {
    const all = (await apiGet(server.base, "/api/conversations")).body.conversations;
    const byId = Object.fromEntries(all.map((c) => [c.conversation_id, c]));
    assert.equal(byId[1].display_name, STRANGERS.join(", "));
    assert.equal(byId[2].display_name_source, "participant_names", "the contacts file names the four");
    const cases = [
      [1, "p1@example.org, p2@example.org, p3@example.org and 8 others"],
      [2, "Ann Lee, Bo Stone, Cy Park and 1 other"],
      [3, "p1@example.org"],
      [4, "Book club"],
    ];
    await page.goto(`${server.base}/`);
    await page.locator(".conversation").first().waitFor();
    for (const [id, text] of cases) {
      const name = page.locator(`#conv-${id} .name`);
      assert.equal((await name.innerText()).replace(/\s*Group$/, ""), text, `conversation ${id}`);
      assert.equal(await name.getAttribute("title"), text === byId[id].display_name ? null : byId[id].display_name);
      // The people line keeps everyone, for the tooltip and for assistive technology.
      assert.equal(await page.locator(`#conv-${id} .people`).textContent(), byId[id].participant_summary);
    }
    await page.screenshot({ path: path.join(screenshotDir, "hand-made-list.png") });
    const heights = await page.locator(".conversation").evaluateAll((items) =>
      Object.fromEntries(items.map((item) => [item.dataset.id, item.getBoundingClientRect().height])));
    assert.ok(heights[1] < 2 * heights[3], `a group of eleven takes ${heights[1]}px, one person ${heights[3]}px`);

    await page.goto(`${server.base}/?c=1`);
    await page.locator("#summary-stats").waitFor();
    assert.equal(await page.locator("#conv-name").innerText(), cases[0][1]);
    assert.equal(await page.locator("#conv-name").getAttribute("title"), byId[1].display_name);
    assert.equal(await page.locator("#conv-people").innerText(), byId[1].participant_summary);
    assert.equal(await page.title(), `${cases[0][1]} · Threadmere`);
  });

  test("a direct link to a conversation the list leaves out takes its name from the analysis", async () => {
    const all = (await apiGet(server.base, "/api/conversations")).body.conversations;
    assert.ok(!all.some((c) => c.conversation_id === 5));
    await page.goto(`${server.base}/?c=5`);
    await page.locator("#panel .notice").filter({ hasText: "No messages match this scope." }).waitFor();
    assert.equal(await page.locator("#conv-name").innerText(), "Di Ray");
    await page.goto(`${server.base}/?c=99`);
    await page.locator("#panel").filter({ hasText: "This section could not be loaded." }).waitFor();
    assert.equal(await page.locator("#conv-name").innerText(), "Conversation 99");
  });

  test("by size, the biggest conversation comes first whatever its age", async () => {
    await page.goto(`${server.base}/?order=messages`);
    await page.locator(".conversation").first().waitFor();
    const ids = () => page.locator(".conversation").evaluateAll((items) => items.map((item) => Number(item.dataset.id)));
    assert.deepEqual(await ids(), [3, 2, 1, 4]);
    await page.selectOption("#order", "recent");
    assert.deepEqual(await ids(), [1, 2, 4, 3]);
  });

  test("a selected group and its messages read clearly in light and dark", async () => {
    try {
      for (const colorScheme of ["light", "dark"]) {
        await page.emulateMedia({ colorScheme });
        for (const tab of ["summary", "messages"]) {
          await page.goto(`${server.base}/?c=2&tab=${tab}`);
          await page.locator("#conv-2[aria-selected=true]").waitFor();
          await page.waitForFunction(() => document.getElementById("panel").getAttribute("aria-busy") === "false" &&
            [...document.querySelectorAll("#panel canvas")].every((canvas) => canvas.dataset.drawn));
          assert.deepEqual(await axeViolations(page), [], `${colorScheme} ${tab}`);
        }
        await page.screenshot({ path: path.join(screenshotDir, `hand-made-group-${colorScheme}.png`) });
      }
    } finally {
      await page.emulateMedia({ colorScheme: "light" });
    }
  });

  test("in a group every received message names its sender, and its insights list who writes", async () => {
    const page1 = (await apiGet(server.base, "/api/conversations/2/messages?include=sender")).body.messages.messages;
    const asked = [];
    const listen = (request) => { if (new URL(request.url()).pathname === "/api/conversations/2/messages") asked.push(request.url()); };
    page.on("request", listen);
    try {
      for (const colorScheme of ["light", "dark"]) {
        await page.emulateMedia({ colorScheme });
        await page.goto(`${server.base}/?c=2&tab=messages`);
        await page.locator("#message-list .message").first().waitFor();
        const shown = await page.locator("#message-list .message").evaluateAll((items) =>
          items.map((item) => item.querySelector(".message-sender")?.textContent ?? null));
        assert.deepEqual(shown, page1.map((m) => (m.is_from_me ? null : m.sender_name)));
        assert.ok(shown.includes("Ann Lee") && shown.includes("Cy Park"), shown.join("|"));
        assert.deepEqual(await axeViolations(page), [], `${colorScheme} group messages`);
        await page.screenshot({ path: path.join(screenshotDir, `group-messages-${colorScheme}.png`) });
      }
    } finally {
      page.off("request", listen);
      await page.emulateMedia({ colorScheme: "light" });
    }
    assert.ok(asked.length >= 2 && asked.every((url) => new URL(url).searchParams.get("include") === `sender,${PAGE_INCLUDES}`),
      asked.join(" "));

    // A one-to-one chat asks for no senders, only what every chat shows (attachments among it).
    const single = [];
    const listenSingle = (request) => { if (new URL(request.url()).pathname === "/api/conversations/3/messages") single.push(request.url()); };
    page.on("request", listenSingle);
    await page.goto(`${server.base}/?c=3&tab=messages`);
    await page.locator("#message-list .message").first().waitFor();
    page.off("request", listenSingle);
    assert.ok(single.length > 0 && single.every((url) => new URL(url).searchParams.get("include") === PAGE_INCLUDES));
    assert.equal(await page.locator("#message-list .message-sender").count(), 0);

    const insights = (await apiGet(server.base, "/api/conversations/2/insights")).body.insights;
    await page.goto(`${server.base}/?c=2&tab=insights`);
    const rows = page.locator("#senders-table tbody tr");
    await rows.first().waitFor();
    assert.deepEqual(await rows.locator("th").evaluateAll((cells) => cells.map((cell) => cell.firstChild.textContent)),
      insights.senders.map((s) => (s.is_from_me ? "You" : s.name)));
    assert.deepEqual(insights.senders.filter((s) => !s.is_from_me).map((s) => s.name), ["Ann Lee", "Cy Park"]);
    assert.deepEqual(await axeViolations(page), [], "group insights");
  });

  test("with names known, the note on where names come from stays away", async () => {
    await page.goto(`${server.base}/`);
    await page.locator(".conversation").first().waitFor();
    assert.ok(await page.locator("#names-note").isHidden());
  });
});


// Failures that do not mean access is missing: a required table gone (the list
// fails, the rest works), a chat name that is not UTF-8 (mended: the chat is
// named after its people), and a damaged message (its analysis fails).
function brokenArchive({ withParticipants, damaged }) {
  const sql = [
    "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL);",
    "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, style INTEGER, chat_identifier TEXT, display_name TEXT);",
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT, handle_id INTEGER DEFAULT 0, date INTEGER, is_from_me INTEGER DEFAULT 0);",
    "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, PRIMARY KEY (chat_id, message_id));",
    "INSERT INTO handle (id) VALUES ('ann@example.org');",
    "INSERT INTO chat VALUES (1, 45, 'chat1', 'Plain'), (2, 45, 'chat2', CAST(X'4E61FF6D65' AS TEXT)), (3, 45, 'chat3', 'Damaged');",
  ];
  if (withParticipants) {
    sql.push("CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER, UNIQUE(chat_id, handle_id));",
      "INSERT INTO chat_handle_join VALUES (1, 1), (2, 1), (3, 1);");
  }
  let id = 0;
  const damagedText = damaged ? "CAST(X'4F6BFE21' AS TEXT)" : "'ok'";
  for (const [chat, text] of [[1, "'hello'"], [2, "'hi there'"], [3, damagedText], [3, "'fine'"]]) {
    id += 1;
    sql.push(`INSERT INTO message VALUES (${id}, ${text}, 1, ${cocoa(`2024-06-0${id}T12:00:00Z`)}, 0);`,
      `INSERT INTO chat_message_join VALUES (${chat}, ${id});`);
  }
  return sql.join("\n");
}

describe("web page when a read fails but access is fine", () => {
  let server;
  let browser;

  before(async () => {
    server = await startServer({ archiveSql: brokenArchive({ withParticipants: false, damaged: false }) });
    browser = await startBrowser();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test("a list that cannot be read says so and offers to try again; the rest of the page works", async () => {
    const page = browser.context.pages()[0] ?? await browser.context.newPage();
    await page.goto(`${server.base}/`);
    const notice = page.locator("#list-failure");
    await notice.waitFor();
    assert.match(await notice.innerText(), /The conversation list could not be loaded\./);
    assert.ok(await page.locator("#recovery").isHidden());
    await page.locator("#home-stats").waitFor(); // the overview reads no participants
    const [again] = await Promise.all([
      page.waitForResponse((r) => r.url().endsWith("/api/conversations")),
      notice.getByRole("button", { name: "Try again" }).click(),
    ]);
    assert.equal(again.status(), 500);
    await page.locator("#list-failure").waitFor();
    assert.ok(await page.locator("#recovery").isHidden());
    assert.deepEqual(await axeViolations(page), []);
  });
});

describe("web page with a chat name that is not UTF-8 and a damaged message", () => {
  let server;
  let browser;
  let page;

  before(async () => {
    server = await startServer({ archiveSql: brokenArchive({ withParticipants: true, damaged: true }) });
    browser = await startBrowser();
    page = browser.context.pages()[0] ?? await browser.context.newPage();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test("the unreadable name gives way to the people in the chat", async () => {
    const { status, body } = await apiGet(server.base, "/api/conversations");
    assert.equal(status, 200);
    const byId = Object.fromEntries(body.conversations.map((c) => [c.conversation_id, c]));
    assert.equal(byId[2].display_name, "ann@example.org");
    assert.equal(byId[2].display_name_source, "participant_addresses");
    assert.equal(byId[1].display_name, "Plain");
    await page.goto(`${server.base}/`);
    await page.locator("#conv-2").waitFor();
    assert.match(await page.locator("#conv-2 .name").innerText(), /ann@example\.org/);
  });

  test("a damaged message fails its analysis in a plain panel, not the recovery screen", async () => {
    await page.goto(`${server.base}/?c=3`);
    const notice = page.locator("#panel .failure");
    await notice.waitFor();
    assert.match(await notice.innerText(), /This section could not be loaded\./);
    assert.match(await notice.innerText(), /Quick Take: The request could not be completed\./);
    assert.ok(await page.locator("#recovery").isHidden());
    assert.ok(await page.locator("#conv-1").isVisible());
    await Promise.all([
      page.waitForResponse((r) => r.url().includes("/api/conversations/3/summary")),
      notice.getByRole("button", { name: "Try again" }).click(),
    ]);
    await page.locator("#panel .failure").waitFor();
    await page.goto(`${server.base}/?c=1`);
    await page.locator("#summary-stats").waitFor();
    assert.deepEqual(await axeViolations(page), []);
  });
});
