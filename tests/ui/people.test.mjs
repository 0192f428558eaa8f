// The People view, a person's tabs and the search over the whole archive,
// on the real server and a generated archive (whose first people are split
// across an iMessage and an SMS chat, some with messages held by both).
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { startServer, startBrowser, apiGet, axeViolations } from "./harness.mjs";
import { TABS } from "../../templates/state.js";
import { conversationName } from "../../templates/names.js";

const n = (value) => value.toLocaleString("en-US");

describe("people and the archive search", () => {
  let server;
  let browser;
  let page;
  const consoleErrors = [];

  before(async () => {
    server = await startServer();
    browser = await startBrowser();
    page = browser.context.pages()[0] ?? await browser.context.newPage();
    page.on("console", (message) => { if (message.type() === "error") consoleErrors.push(message.text()); });
    page.on("pageerror", (error) => consoleErrors.push(error.message));
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  async function splitPerson() {
    const { body } = await apiGet(server.base, "/api/people");
    const split = body.people.filter((p) => p.conversation_ids.length > 1);
    assert.ok(split.length > 0, "the demo archive has people with several chats");
    return { all: body.people, person: split[0] };
  }

  async function settled(label = "") {
    await page.waitForFunction(() => !document.querySelector("#panel[aria-busy=true], [data-skeleton]") &&
      [...document.querySelectorAll("#panel canvas")].every((canvas) => canvas.dataset.drawn), null, { timeout: 20000 })
      .catch(async (error) => {
        const state = await page.evaluate(() => ({ busy: document.querySelector("#panel")?.getAttribute("aria-busy"),
          skeleton: [...document.querySelectorAll("[data-skeleton]")].map((n) => n.outerHTML.slice(0, 120)),
          canvases: [...document.querySelectorAll("#panel canvas")].map((c) => c.dataset.drawn ?? "undrawn"),
          url: location.href, panel: document.querySelector("#panel")?.innerText.slice(0, 200) }));
        throw new Error(`${label} ${error.message} ${JSON.stringify(state)}`);
      });
  }

  test("the sidebar switches to People, which says who has several conversations", async () => {
    const { all, person } = await splitPerson();
    await page.goto(`${server.base}/`);
    await page.locator(".conversation").first().waitFor();
    await page.locator("#show-people").click();
    const items = page.locator("#people .person");
    await items.first().waitFor();
    assert.equal(await items.count(), all.length);
    assert.equal(await page.locator("#conversations").isVisible(), false);
    assert.equal(await page.locator("#conversations-heading").textContent(), "People");
    assert.equal(await page.locator("#show-people").getAttribute("aria-pressed"), "true");
    const badges = all.filter((p) => p.conversation_ids.length > 1).length;
    assert.equal(await page.locator("#people .badge.chats").count(), badges);
    const entry = await page.locator(`#person-${person.person_id}`).innerText();
    assert.ok(entry.includes(`${person.conversation_ids.length} conversations`), entry);
    assert.ok(entry.includes(n(person.message_count)), entry);

    await page.fill("#filter", person.addresses[0]);
    assert.ok(await items.count() >= 1);
    assert.ok(await page.locator(`#person-${person.person_id}`).isVisible());
    await page.fill("#filter", "");
    await page.locator("#show-conversations").click();
    assert.equal(await page.locator("#people").isVisible(), false);
    assert.ok(await page.locator(".conversation").first().isVisible());
  });

  test("a person opens the same tabs as a conversation, over all their chats", async () => {
    const { person } = await splitPerson();
    const id = person.person_id;
    await page.goto(`${server.base}/`);
    await page.locator("#show-people").click();
    await page.locator(`#person-${id}`).click();
    await page.waitForURL(new RegExp(`[?&]p=${id}(&|$)`));
    assert.equal(await page.locator("#conv-name").innerText(), person.display_name);
    assert.ok((await page.locator("#conv-people").innerText()).includes(`${person.conversation_ids.length} conversations`));
    assert.equal(await page.locator(`#person-${id}`).getAttribute("aria-selected"), "true");

    const { body } = await apiGet(server.base, `/api/people/${id}/summary`);
    await page.locator("#summary-stats").waitFor();
    assert.ok((await page.locator("#summary-stats").innerText()).includes(n(body.summary.signals.volume.message_count)));
    for (const tab of TABS) {
      await page.locator(`#tab-${tab}`).click();
      await page.waitForURL(tab === "summary" ? new RegExp(`p=${id}`) : new RegExp(`tab=${tab}`));
      await settled(tab);
      assert.equal(await page.locator("#panel .problem, #panel .failure").count(), 0, tab);
      if (tab === "insights") {
        // The calendar counts every dated message of all their chats.
        const { body: insights } = await apiGet(server.base, `/api/people/${id}/insights`);
        const drawn = await page.locator("#panel #calendar td[data-date]").evaluateAll((cells) =>
          cells.reduce((total, cell) => total + Number(cell.dataset.total), 0));
        assert.equal(drawn, insights.insights.days.reduce((total, day) => total + day.total, 0));
      }
    }
    await page.locator("#tab-messages").click();
    await settled("messages");
    const { body: pageBody } = await apiGet(server.base, `/api/people/${id}/messages`);
    const rows = page.locator("#message-list .message");
    assert.equal(await rows.count(), pageBody.messages.messages.length);
    assert.match(await page.locator("#export-link").getAttribute("href"), new RegExp(`^/api/people/${id}/export`));

    for (const colorScheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme });
      for (const tab of ["summary", "messages"]) {
        await page.goto(`${server.base}/?p=${id}&tab=${tab}`);
        await page.locator(`#person-${id}`).waitFor();
        await settled();
        assert.deepEqual(await axeViolations(page), [], `${colorScheme} ${tab}`);
      }
    }
    await page.emulateMedia({ colorScheme: "light" });
  });

  test("a search over the archive marks the match and opens the message in its conversation", async () => {
    // A word from the archive itself: the newest message's longest word.
    const { body: list } = await apiGet(server.base, "/api/conversations");
    const { body: newest } = await apiGet(server.base, `/api/conversations/${list.conversations[0].conversation_id}/messages?page_size=20`);
    const word = newest.messages.messages.filter((m) => m.text !== "Attachment" && m.text !== "No text")
      .flatMap((m) => m.text.split(/\s+/))
      .filter((w) => /^[A-Za-z]{5,}$/.test(w)).sort((a, b) => b.length - a.length)[0];
    assert.ok(word, "a word to search for");
    const { body } = await apiGet(server.base, `/api/search?search=${encodeURIComponent(word)}&page_size=20`);
    const results = body.messages.messages;
    assert.ok(results.length > 0);

    await page.goto(`${server.base}/`);
    await page.fill("#archive-search-input", word.toUpperCase());
    await page.locator("#archive-search-input").press("Enter");
    const items = page.locator("#archive-search-results .search-result");
    await page.waitForFunction((count) => document.querySelectorAll("#archive-search-results .search-result").length === count,
      results.length);
    assert.ok((await page.locator("#archive-search-status").innerText()).includes(n(body.messages.total_matching_count)));
    const marks = await page.locator("#archive-search-results mark").allInnerTexts();
    assert.ok(marks.length >= 1);
    for (const mark of marks) assert.equal(mark.toLowerCase(), word.toLowerCase());
    // Marks are elements around text, never markup taken from a message.
    assert.equal(await page.locator("#archive-search-results mark *").count(), 0);
    assert.deepEqual(await axeViolations(page), []);

    const index = results.findIndex((m) => m.conversation_id !== null);
    const chosen = results[index];
    await items.nth(index).locator("button").click();
    await page.waitForURL(new RegExp(`[?&]c=${chosen.conversation_id}&tab=messages&at=${chosen.message_id}`));
    const first = page.locator("#message-list .message").first();
    await first.waitFor();
    assert.equal(await first.getAttribute("class"), "message " + (chosen.is_from_me ? "sent" : "received") + " target");
    assert.ok((await first.innerText()).includes(chosen.text));
    const record = list.conversations.find((c) => c.conversation_id === chosen.conversation_id);
    assert.equal(record.display_name, chosen.conversation_name);
    assert.equal(await page.locator("#conv-name").innerText(), conversationName(record).text);
    assert.deepEqual(consoleErrors, []);
  });
});
