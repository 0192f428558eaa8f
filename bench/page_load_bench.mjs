// How long the home page takes to be complete in a real browser (headless
// Debian chromium): from navigation until the conversation list, the
// archive overview and the archive insights are drawn, on the demo archive
// of the run command (50,000 messages, seed 7, in WAL mode), served by the
// real program over loopback.
//
//   HomePageLoad/cold        a program just started: every answer computed
//   HomePageLoad/cold_floor  one bare pass over the messages (sqlite3 reading
//                            every column the scan reads): goal 1.2
//   HomePageLoad/warm        the page loaded again: goal 300 ms
//
// Writes Google Benchmark's JSON (aggregates median and min) to --out, so
// tools/bench.sh summarises it with the others. Needs THREADMERE_BIN and
// THREADMERE_DEMO_TOOL (build-bench's, by default) and tools/ui_setup.sh.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const binary = process.env.THREADMERE_BIN ?? path.join(root, "build-bench/threadmere");
const demoTool = process.env.THREADMERE_DEMO_TOOL ?? path.join(root, "build-bench/tools/make_demo_archive");
const REPETITIONS = Number(process.env.THREADMERE_PAGE_REPETITIONS ?? 5);
const out = process.argv.includes("--out") ? process.argv[process.argv.indexOf("--out") + 1] : null;

// The demo home of the run command, made once in a folder of its own.
function demoHome(dir) {
  const home = path.join(dir, "home");
  const database = path.join(home, "Library/Messages/chat.db");
  const vcard = path.join(home, ".local/share/threadmere/contacts.vcf");
  mkdirSync(path.dirname(database), { recursive: true });
  mkdirSync(path.dirname(vcard), { recursive: true });
  execFileSync(demoTool, ["--messages", "50000", "--seed", "7", "--output", database, "--vcard", vcard],
    { stdio: "ignore" });
  execFileSync("sqlite3", [database, "PRAGMA journal_mode=WAL"], { stdio: "ignore" });
  const bin = path.join(dir, "bin");
  mkdirSync(bin);
  writeFileSync(path.join(bin, "xdg-open"), "#!/bin/sh\nexit 0\n", { mode: 0o755 });
  return { home, bin, database };
}

async function startProgram({ home, bin }) {
  const child = spawn(binary, [], {
    env: { ...process.env, HOME: home, PATH: `${bin}:${process.env.PATH}`, DISPLAY: "" },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const url = await new Promise((resolve, reject) => {
    let seen = "";
    const timer = setTimeout(() => reject(new Error("the program printed no address")), 30000);
    child.stdout.on("data", (chunk) => {
      seen += chunk;
      const match = /Threadmere is running at (http:\/\/127\.0\.0\.1:\d+\/)/.exec(seen);
      if (match) { clearTimeout(timer); resolve(match[1]); }
    });
  });
  return { child, url };
}

// Milliseconds from navigation until the three parts of home are drawn.
async function loadHome(page, url) {
  await page.goto(url, { waitUntil: "commit" });
  await page.waitForFunction(() =>
    document.querySelector("#conversations li") &&
    document.querySelector("#home-stats") &&
    document.querySelector("#home-insights .section-heading"), null, { timeout: 120000, polling: "raf" });
  return page.evaluate(() => performance.now());
}

// One bare pass over the messages, as sqlite3 reads them, in milliseconds.
function barePass(database) {
  const started = process.hrtime.bigint();
  execFileSync("sqlite3", [database,
    "SELECT count(*), sum(length(text)), sum(length(attributedBody)), total(date), sum(is_from_me), " +
    "sum(handle_id), sum(associated_message_type) FROM message"], { stdio: "ignore" });
  return Number(process.hrtime.bigint() - started) / 1e6;
}

function aggregates(name, times, counters = {}) {
  const sorted = [...times].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  return ["median", "min"].map((kind) => ({
    name: `${name}_${kind}`, run_name: name, run_type: "aggregate", aggregate_name: kind,
    repetitions: times.length, real_time: kind === "median" ? median : sorted[0],
    cpu_time: kind === "median" ? median : sorted[0], time_unit: "ms", ...counters,
  }));
}

const dir = mkdtempSync(path.join(tmpdir(), "threadmere-page-bench-"));
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
try {
  if (!existsSync(binary) || !existsSync(demoTool)) throw new Error(`${binary} or ${demoTool} is missing`);
  const demo = demoHome(dir);
  const cold = [], warm = [], floor = [];
  for (let repetition = 0; repetition < REPETITIONS; ++repetition) {
    floor.push(barePass(demo.database));
    const { child, url } = await startProgram(demo);
    try {
      const context = await browser.newContext();
      const page = await context.newPage();
      cold.push(await loadHome(page, url));
      warm.push(await loadHome(page, url));
      await context.close();
    } finally {
      child.kill("SIGTERM");
    }
  }
  const report = {
    context: { load_avg: loadavg(), num_cpus: cpus().length, executable: "page_load_bench.mjs" },
    benchmarks: [
      ...aggregates("HomePageLoad/cold", cold),
      ...aggregates("HomePageLoad/cold_floor", floor, { ratio_goal: 1.2 }),
      ...aggregates("HomePageLoad/warm", warm, { time_goal_ms: 300 }),
    ],
  };
  for (const row of report.benchmarks) {
    console.log(`${row.name.padEnd(34)} ${row.real_time.toFixed(1).padStart(9)} ms`);
  }
  if (out) writeFileSync(out, JSON.stringify(report, null, 2));
} finally {
  await browser.close();
  rmSync(dir, { recursive: true, force: true });
}
