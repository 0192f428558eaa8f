// The page's pure helpers, imported from the very modules the page loads.
// Wording that depends on the locale is checked under an English default
// (tools/ui_test.sh runs node with LC_ALL=C.UTF-8, which ICU reads as en-US).
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { capitalise, formatBytes, formatDate, formatDay, formatDuration, formatNumber, percent, plural } from "../../templates/format.js";
import { SCOPE_KEYS, scopeQuery } from "../../templates/api.js";
import { cleanScope, exportHref, orderFromSearch, searchForState, stateFromSearch } from "../../templates/state.js";
import { bucketTimeline } from "../../templates/timeline.js";
import { conversationName, namesKnown, orderConversations } from "../../templates/names.js";
import { fileNameFromDisposition } from "../../templates/download.js";
import { loadingNote } from "../../templates/loading.js";
import { addDays, calendarYears, heatLevels, highlightParts, messageBody } from "../../templates/heatmap.js";
import { quotedText } from "../../templates/reactions.js";

const templates = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../templates");

const english = new Intl.NumberFormat().resolvedOptions().locale.startsWith("en")
  ? false : "needs an English default locale; run with LC_ALL=C.UTF-8";

describe("wording of numbers, shares and durations", () => {
  test("counts and plurals", { skip: english }, () => {
    for (const [n, word, expected] of [
      [0, "message", "0 messages"],
      [1, "message", "1 message"],
      [2, "day", "2 days"],
      [1234567, "message", "1,234,567 messages"],
      [1.5, "minute", "1.5 minutes"],
    ]) assert.equal(plural(n, word), expected, `${n} ${word}`);
    assert.equal(formatNumber(1000), "1,000");
  });

  test("percentages round to whole numbers and say nothing of an empty total", () => {
    for (const [part, total, expected] of [
      [1, 3, "33%"], [2, 3, "67%"], [0, 5, "0%"], [5, 5, "100%"], [1, 200, "1%"], [1, 201, "0%"],
      [0, 0, ""], [3, 0, ""],
    ]) assert.equal(percent(part, total), expected, `${part}/${total}`);
  });

  test("durations pick the unit after rounding", { skip: english }, () => {
    for (const [seconds, expected] of [
      [null, "—"], [undefined, "—"],
      [0, "under a minute"], [59.9, "under a minute"],
      [60, "1 minute"], [90, "1.5 minutes"], [46.012527 * 60, "46 minutes"],
      [3569, "59 minutes"],
      [3599, "1 hour"], // 59.98 minutes
      [5400, "1.5 hours"], [36000, "10 hours"],
      [86399, "1 day"], // 23.9997 hours
      [2.25 * 86400, "2.3 days"], [30 * 86400, "30 days"],
    ]) assert.equal(formatDuration(seconds), expected, String(seconds));
  });

  test("download sizes pick the unit after rounding", { skip: english }, () => {
    for (const [bytes, expected] of [
      [0, "0 bytes"], [1, "1 byte"], [999, "999 bytes"],
      [1000, "1 KB"], [1530, "1.5 KB"], [9960, "10 KB"], [123456, "123 KB"],
      [999499, "999 KB"], [999950, "1 MB"], // 999.95 KB rounds to a thousand
      [12345678, "12 MB"], [2.5e9, "2.5 GB"], [4e15, "4,000 TB"],
    ]) assert.equal(formatBytes(bytes), expected, String(bytes));
  });

  test("capitalise touches only the first letter", () => {
    assert.equal(capitalise("evening"), "Evening");
    assert.equal(capitalise("late night"), "Late night");
    assert.equal(capitalise(""), "");
  });
});

describe("dates from the service", () => {
  test("local date-times are read as local, whatever their fraction", { skip: english }, () => {
    // The same wall-clock time in every zone the tests may run in.
    for (const text of ["2025-06-24T09:14:58", "2025-06-24T09:14:58.9", "2025-06-24T09:14:58.975404"]) {
      assert.equal(formatDate(text), "Jun 24, 2025, 9:14 AM", text);
    }
    assert.equal(formatDate("2024-12-31T23:59:59.999999"), "Dec 31, 2024, 11:59 PM");
  });

  test("missing dates use the fallback and odd texts are shown as they came", () => {
    assert.equal(formatDate(null), "—");
    assert.equal(formatDate("", "Undated"), "Undated");
    assert.equal(formatDate(undefined, "None"), "None");
    for (const odd of ["yesterday", "2025-06-24", "2025-06-24 09:14:58", "2025-06-24T09:14:58Z"]) {
      assert.equal(formatDate(odd), odd);
    }
  });

  test("days name their weekday", { skip: english }, () => {
    assert.equal(formatDay("2024-03-10"), "Sun, Mar 10, 2024");
    assert.equal(formatDay("2024-02-29"), "Thu, Feb 29, 2024");
    assert.equal(formatDay("not a day"), "not a day");
  });
});

describe("scope in query strings", () => {
  test("empty values are left out and the rest is encoded", () => {
    assert.equal(scopeQuery({}), "");
    assert.equal(scopeQuery({ start_date: "", end_date: null, direction: undefined }), "");
    const text = scopeQuery({ search: "fish & chips = 100%?", limit: 50, cursor: "WzEsMl0" });
    assert.equal(text, "search=fish+%26+chips+%3D+100%25%3F&limit=50&cursor=WzEsMl0");
    assert.deepEqual(Object.fromEntries(new URLSearchParams(text)),
      { search: "fish & chips = 100%?", limit: "50", cursor: "WzEsMl0" });
  });

  test("the scope keys are the ones the analysis routes read", () => {
    assert.deepEqual(SCOPE_KEYS, ["start_date", "end_date", "direction", "search", "content_scope", "limit"]);
  });

  test("the form's values become a scope without defaults or blanks", () => {
    assert.deepEqual(cleanScope({
      start_date: "2024-01-01", end_date: "", direction: "sent", search: "  see you  ",
      content_scope: "messages-and-attachments", limit: " 200 ", unrelated: "x",
    }), { start_date: "2024-01-01", direction: "sent", search: "see you", limit: "200" });
    assert.deepEqual(cleanScope({ content_scope: "messages-only", search: "   " }), { content_scope: "messages-only" });
    assert.deepEqual(cleanScope({}), {});
  });

  test("the export link carries the scope", () => {
    assert.equal(exportHref(12, {}), "/api/conversations/12/export");
    assert.equal(exportHref(12, { direction: "received", search: "a b" }),
      "/api/conversations/12/export?direction=received&search=a+b");
  });
});

describe("view state in the page's URL", () => {
  test("reading a URL", () => {
    const cases = [
      ["", { id: null, tab: "summary", scope: {} }],
      ["?c=7", { id: 7, tab: "summary", scope: {} }],
      ["?c=7&tab=activity&start_date=2024-01-01&search=hi%20there&limit=&bogus=1",
        { id: 7, tab: "activity", scope: { start_date: "2024-01-01", search: "hi there" } }],
      ["?c=7&tab=timeline", { id: 7, tab: "summary", scope: {} }],
      ["?native=1&c=3&tab=messages", { id: 3, tab: "messages", scope: {} }],
    ];
    for (const [search, expected] of cases) assert.deepEqual(stateFromSearch(search), expected, search);
    for (const bad of ["abc", "0", "-3", "5abc", "1.5", "", "99999999999999999999"]) {
      assert.equal(stateFromSearch(`?c=${bad}`).id, null, `c=${bad}`);
    }
  });

  test("writing a URL leaves defaults out and reads back the same", () => {
    assert.equal(searchForState({ id: null, tab: "activity", scope: { search: "x" } }), "");
    assert.equal(searchForState({ id: null, tab: "summary", scope: {} }, { native: true }), "?native=1");
    assert.equal(searchForState({ id: 4, tab: "summary", scope: {} }), "?c=4");
    const state = { id: 4, tab: "language",
      scope: { limit: "20", search: "tea & cake", direction: "sent", start_date: "2023-05-01" } };
    const text = searchForState(state, { native: true });
    assert.equal(text, "?native=1&c=4&tab=language&start_date=2023-05-01&direction=sent&search=tea+%26+cake&limit=20");
    assert.deepEqual(stateFromSearch(text), state);
  });
});

describe("list order in the URL", () => {
  test("only a known order other than the default is written, and read back", () => {
    const state = { id: 4, tab: "summary", scope: {} };
    for (const [order, text] of [
      ["recent", "?c=4"], ["messages", "?c=4&order=messages"], ["bogus", "?c=4"], [undefined, "?c=4"],
    ]) assert.equal(searchForState(state, { order }), text, String(order));
    assert.equal(searchForState({ id: null, tab: "summary", scope: {} }, { native: true, order: "messages" }),
      "?native=1&order=messages");
    for (const [search, order] of [["", "recent"], ["?order=messages", "messages"], ["?c=3&order=size", "recent"],
      ["?order=", "recent"]]) assert.equal(orderFromSearch(search), order, search);
    assert.deepEqual(stateFromSearch("?c=4&order=messages"), state, "the order is not part of the view state");
  });
});

describe("conversation names and order", () => {
  const record = (fields) => ({ display_name_source: "participant_addresses", participants: [], ...fields });

  test("names made of more than three people are cut; given names never are", { skip: english }, () => {
    const addresses = ["+15550001", "+15550002", "+15550003", "+15550004", "+15550005"];
    const cases = [
      [record({ display_name: addresses.slice(0, 3).join(", "), participants: addresses.slice(0, 3) }),
        "+15550001, +15550002, +15550003", false],
      [record({ display_name: addresses.slice(0, 4).join(", "), participants: addresses.slice(0, 4) }),
        "+15550001, +15550002, +15550003 and 1 other", true],
      [record({ display_name: addresses.join(", "), participants: addresses }),
        "+15550001, +15550002, +15550003 and 2 others", true],
      [record({ display_name_source: "participant_names", display_name: "Ann, Bo, Cy, Di, Ed, Flo" }),
        "Ann, Bo, Cy and 3 others", true],
      [record({ display_name_source: "chat_display_name", display_name: "Ann, Bo, Cy, Di and the rest" }),
        "Ann, Bo, Cy, Di and the rest", false],
      [record({ display_name_source: "unknown", display_name: "Unknown conversation" }), "Unknown conversation", false],
      // An address with ", " in it stays one participant when the addresses are at hand.
      [record({ display_name: "a@x.org, b, c@x.org, d@x.org", participants: ["a@x.org", "b, c@x.org", "d@x.org"] }),
        "a@x.org, b, c@x.org, d@x.org", false],
    ];
    for (const [c, text, cut] of cases) {
      assert.deepEqual(conversationName(c), { text, full: c.display_name, cut }, c.display_name);
    }
  });

  test("names are known once one conversation is named after a contact", () => {
    assert.equal(namesKnown([]), false);
    assert.equal(namesKnown([record({}), record({ display_name_source: "chat_display_name" })]), false);
    assert.equal(namesKnown([record({}), record({ display_name_source: "participant_names" })]), true);
  });

  test("by size puts the biggest first and keeps the service's order among equals", () => {
    const list = [
      { conversation_id: 1, message_count: 5 }, { conversation_id: 2, message_count: 90 },
      { conversation_id: 3, message_count: 5 }, { conversation_id: 4, message_count: 12 },
    ];
    const ids = (rows) => rows.map((c) => c.conversation_id);
    assert.deepEqual(ids(orderConversations(list, "messages")), [2, 4, 1, 3]);
    assert.deepEqual(ids(orderConversations(list, "recent")), [1, 2, 3, 4]);
    assert.deepEqual(ids(list), [1, 2, 3, 4], "the list itself is left as it was");
  });
});

describe("downloads and loading notes", () => {
  test("the file name comes from the disposition header, and only a plain name", () => {
    for (const [header, expected] of [
      ['attachment; filename="imessage-analysis-12-20240515.csv"', "imessage-analysis-12-20240515.csv"],
      ["attachment; filename=plain.csv", "plain.csv"],
      ['attachment; filename="say \\"hi\\".csv"', 'say "hi".csv'],
      ['attachment; filename="../../etc/passwd"', null],
      ['attachment; filename=".bashrc"', null],
      ["attachment", null], ["", null], [null, null],
    ]) assert.equal(fileNameFromDisposition(header), expected, String(header));
  });

  test("a slow analysis says what it counts, with the list's estimate when there is one", { skip: english }, () => {
    assert.match(loadingNote("activity", 138212), /^Counting about 138,212 messages by day, weekday and time of day\./);
    assert.match(loadingNote("language", 1), /^Counting the words of about 1 message /);
    assert.match(loadingNote("summary"), /^Counting this conversation’s messages and scoring/);
    assert.match(loadingNote("home"), /^Counting every message of your archive\./);
  });
});

describe("timeline buckets", () => {
  const total = (values) => values.reduce((a, b) => a + b, 0);

  test("short spans go by day and quiet days show as zeros", () => {
    const buckets = bucketTimeline([
      { date: "2024-03-30", count: 2 }, { date: "2024-04-02", count: 5 },
    ]);
    assert.deepEqual(buckets, {
      unit: "day",
      labels: ["2024-03-30", "2024-03-31", "2024-04-01", "2024-04-02"],
      values: [2, 0, 0, 5],
    });
  });

  test("the unit follows the span", () => {
    for (const [first, last, unit, count] of [
      ["2024-01-01", "2024-01-01", "day", 1],
      ["2024-01-01", "2024-04-01", "day", 92], // 92 days, leap February
      ["2024-01-01", "2024-04-02", "week", 14],
      ["2023-01-01", "2024-12-30", "week", 106], // 730 days, Monday 2022-12-26 to Monday 2024-12-30
      ["2023-01-01", "2024-12-31", "month", 24],
    ]) {
      const buckets = bucketTimeline([{ date: first, count: 3 }, { date: last, count: 4 }]);
      assert.equal(buckets.unit, unit, `${first}..${last}`);
      assert.equal(buckets.labels.length, count, `${first}..${last}`);
      assert.equal(total(buckets.values), 7);
    }
  });

  test("weeks start on Monday and months are calendar months", () => {
    // Sunday 2024-03-03 belongs to the week of Monday 2024-02-26; Monday 2024-03-04 starts the next.
    const weeks = bucketTimeline([
      { date: "2024-01-07", count: 1 }, { date: "2024-03-03", count: 2 },
      { date: "2024-03-04", count: 4 }, { date: "2024-06-30", count: 8 },
    ]);
    assert.equal(weeks.unit, "week");
    assert.equal(weeks.labels[0], "2024-01-01");
    assert.equal(weeks.values[weeks.labels.indexOf("2024-02-26")], 2);
    assert.equal(weeks.values[weeks.labels.indexOf("2024-03-04")], 4);
    assert.equal(weeks.labels.at(-1), "2024-06-24");
    assert.ok(weeks.labels.every((label) => new Date(`${label}T00:00:00Z`).getUTCDay() === 1));

    const months = bucketTimeline([
      { date: "2021-11-30", count: 1 }, { date: "2021-12-01", count: 2 }, { date: "2021-12-31", count: 3 },
      { date: "2024-02-29", count: 5 },
    ]);
    assert.equal(months.unit, "month");
    assert.deepEqual(months.labels.slice(0, 3), ["2021-11", "2021-12", "2022-01"]);
    assert.deepEqual(months.values.slice(0, 3), [1, 5, 0]);
    assert.equal(months.labels.at(-1), "2024-02");
    assert.equal(months.labels.length, 28);
    assert.equal(total(months.values), 11);
  });

  test("an empty timeline gives no buckets", () => {
    assert.deepEqual(bucketTimeline([]), { unit: "day", labels: [], values: [] });
  });
});

describe("heatmaps and marked matches", () => {
  const day = (date, total) => ({ date, total, sent: 0, received: total });

  test("the calendar has one row of Monday-first weeks per year, every day of it once", () => {
    const years = calendarYears([day("2023-12-31", 2), day("2024-02-29", 5), day("2024-12-30", 1)]);
    assert.deepEqual(years.map((y) => y.year), [2023, 2024]);
    for (const { year, weeks } of years) {
      const cells = weeks.flat().filter(Boolean);
      const leap = year % 4 === 0;
      assert.equal(cells.length, leap ? 366 : 365, `${year}`);
      assert.equal(cells[0].date, `${year}-01-01`);
      assert.equal(cells.at(-1).date, `${year}-12-31`);
      assert.ok(weeks.every((week) => week.length === 7));
      // Each column is one week: Monday in row 0.
      for (const week of weeks) {
        for (const [weekday, cell] of week.entries()) {
          if (cell) assert.equal((new Date(`${cell.date}T00:00:00Z`).getUTCDay() + 6) % 7, weekday, cell.date);
        }
      }
    }
    // 2023-01-01 was a Sunday: the year's first column holds it alone, at the bottom.
    assert.deepEqual(years[0].weeks[0].map((cell) => cell?.date ?? null), [null, null, null, null, null, null, "2023-01-01"]);
    const cellOf = (date) => years.flatMap((y) => y.weeks.flat()).find((cell) => cell?.date === date);
    assert.equal(cellOf("2023-12-31").total, 2);
    assert.equal(cellOf("2024-02-29").day.total, 5);
    assert.deepEqual([cellOf("2024-03-01").total, cellOf("2024-03-01").day], [0, null]);
    // Months label the week of their first day: 2024-03-01, a Friday, is in the 9th column.
    assert.deepEqual(years[1].months.slice(0, 3), [{ label: "Jan", column: 0 }, { label: "Feb", column: 4 }, { label: "Mar", column: 8 }]);
    assert.equal(years[1].months[11].column, years[1].weeks.findIndex((week) => week.some((cell) => cell?.date === "2024-12-01")));
    assert.deepEqual(calendarYears([]), []);
  });

  test("days are stepped in calendar days, clock changes and leap days included", () => {
    for (const [from, step, expected] of [
      ["2024-03-10", 1, "2024-03-11"], ["2024-11-03", -1, "2024-11-02"], ["2024-02-28", 1, "2024-02-29"],
      ["2023-02-28", 1, "2023-03-01"], ["2024-12-31", 1, "2025-01-01"], ["2024-01-03", -7, "2023-12-27"],
    ]) assert.equal(addDays(from, step), expected, `${from} ${step}`);
  });

  test("shades follow the quartiles of the busy counts", () => {
    // Busy counts 1..8 and 100: limits at the 3rd, 5th and 7th of the nine (3, 5, 7).
    const level = heatLevels([0, 1, 2, 3, 4, 5, 6, 7, 8, 100]);
    assert.deepEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 100].map(level), [0, 1, 1, 1, 2, 2, 3, 3, 4, 4]);
    assert.equal(heatLevels([0, 0])(0), 0);
    assert.equal(heatLevels([7])(7), 1, "a single busy count gets the first shade");
    assert.equal(heatLevels([])(3), 4, "beyond every known count is the darkest");
  });

  test("matches are marked without regard to case, the text kept whole", () => {
    const marked = (text, needle) => highlightParts(text, needle).map((p) => (p.match ? `[${p.text}]` : p.text)).join("");
    for (const [text, needle, expected] of [
      ["See you at Noon, noon!", "noon", "See you at [Noon], [noon]!"],
      ["a.b a+b", "a+b", "a.b [a+b]"],
      ["(1) [2]", "[2]", "(1) [[2]]"],
      ["ÉCOLE école", "école", "[ÉCOLE] [école]"],
      ["nothing here", "zebra", "nothing here"],
      ["text", "", "text"],
      ["text", null, "text"],
      ["", "x", ""],
    ]) assert.equal(marked(text, needle), expected, `${text} / ${needle}`);
    assert.deepEqual(highlightParts("aaa", "a").map((p) => p.text), ["a", "a", "a"]);
  });

  test("a bubble leaves out attachment placeholders and knows an attachment-only message", () => {
    for (const [text, hasAttachments, attachmentOnly, shown] of [
      ["Attachment", true, true, "Attachment"],
      ["\uFFFC", true, true, ""],
      ["\uFFFC \uFFFC", true, true, " "],
      ["\uFFFCLook at this", true, false, "Look at this"],
      ["Attachment", false, false, "Attachment"],
      ["No text", false, false, "No text"],
      ["plain", false, false, "plain"],
    ]) {
      assert.deepEqual(messageBody({ text, has_attachments: hasAttachments }), { attachmentOnly, text: shown }, JSON.stringify(text));
    }
  });
});

describe("quoted messages", () => {
  test("a text as long as the service's cut of 120 code points ends with an ellipsis; a shorter one is whole", () => {
    const emoji = "\u{1F600}";  // one code point, two UTF-16 units
    for (const [label, text, expected] of [
      ["short", "See you at six", "See you at six"],
      ["119 code points", "x".repeat(119), "x".repeat(119)],
      ["120 code points", "x".repeat(120), `${"x".repeat(120)}…`],
      ["119 code points in 178 UTF-16 units", emoji.repeat(59) + "x".repeat(60), emoji.repeat(59) + "x".repeat(60)],
      ["only an attachment", "\uFFFC", "Attachment"],
      ["an attachment and words", "\uFFFCLook", "Look"],
    ]) {
      assert.equal(quotedText(text), expected, label);
    }
  });
});

describe("the page's modules", () => {
  // A module the page imports but does not preload still works, one round
  // trip later for every level of imports; this keeps the list whole. What a
  // module asks for on demand (import("./...")), like the chart library,
  // stays out of it so that a view without charts never loads it.
  test("index.html preloads every module app.js imports, and nothing else", () => {
    const reached = new Set();
    const onDemand = new Set();
    const visit = (file) => {
      const text = readFileSync(path.join(templates, file), "utf8");
      for (const [, target] of text.matchAll(/import\(\s*"\.\/([^"]+)"/g)) onDemand.add(target);
      for (const [, target] of text.matchAll(/from\s*"\.\/([^"]+)"/g)) {
        if (reached.has(target)) continue;
        reached.add(target);
        visit(target);
      }
    };
    visit("app.js");
    const page = readFileSync(path.join(templates, "index.html"), "utf8");
    const preloaded = new Set([...page.matchAll(/<link rel="modulepreload" href="\/static\/([^"]+)">/g)].map((m) => m[1]));
    assert.deepEqual([...preloaded].sort(), [...reached].sort());
    assert.ok(onDemand.has("vendor/chart.umd.min.js"), "the chart library is asked for on demand");
    for (const target of onDemand) assert.ok(!preloaded.has(target), `${target} is not preloaded`);
  });
});
