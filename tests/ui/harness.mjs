// Starts the real threadmere server on a generated archive and a headless
// Debian chromium that talks to it over loopback.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const binary = process.env.THREADMERE_BIN ?? path.join(root, "build/threadmere");
const demoTool = process.env.THREADMERE_DEMO_TOOL ?? path.join(root, "build/tools/make_demo_archive");
export const screenshotDir = process.env.THREADMERE_UI_SCREENSHOTS ?? path.join(root, "build/ui-screenshots");

// A home directory with a fake xdg-open first on PATH, so no real browser opens.
// The archive is the generated demo, or one built from SQL text by sqlite3 when
// `archiveSql` is given, or `archiveBytes` as they stand; `vcard` becomes the
// contacts file. `backup` generates a phone backup beside the home instead,
// which the program is told to open. `attachmentFiles` gives the demo its
// attachments' files in the home's Attachments folder.
function makeHome({ withArchive, archiveSql, archiveBytes, vcard, backup, attachmentFiles }) {
  const dir = mkdtempSync(path.join(tmpdir(), "threadmere-ui-"));
  const home = path.join(dir, "home");
  const bin = path.join(dir, "bin");
  const archive = path.join(home, "Library/Messages/chat.db");
  mkdirSync(path.join(home, "Library/Messages"), { recursive: true });
  mkdirSync(bin);
  writeFileSync(path.join(bin, "xdg-open"), "#!/bin/sh\nexit 0\n", { mode: 0o755 });
  const args = [];
  if (backup) {
    const folder = path.join(dir, "Backup", "00008110-0011");
    execFileSync(demoTool, ["--messages", "3000", "--seed", "3", "--ios-backup", folder], { stdio: "ignore" });
    args.push("--archive", path.dirname(folder));
  } else if (archiveBytes !== undefined) {
    writeFileSync(archive, archiveBytes);
  } else if (archiveSql) {
    execFileSync("sqlite3", [archive], { input: archiveSql, stdio: ["pipe", "ignore", "inherit"] });
  } else if (withArchive) {
    const files = attachmentFiles ? ["--attachment-files"] : [];
    execFileSync(demoTool, ["--messages", "3000", "--seed", "3", ...files, "--output", archive], { stdio: "ignore" });
  }
  if (vcard) {
    mkdirSync(path.join(home, ".local/share/threadmere"), { recursive: true });
    writeFileSync(path.join(home, ".local/share/threadmere/contacts.vcf"), vcard);
  }
  return { dir, home, bin, args };
}

export async function startServer({ withArchive = true, archiveSql = null, archiveBytes, vcard = null, backup = false,
  attachmentFiles = false } = {}) {
  const { dir, home, bin, args } = makeHome({ withArchive, archiveSql, archiveBytes, vcard, backup, attachmentFiles });
  const child = spawn(binary, args, {
    env: { ...process.env, HOME: home, PATH: `${bin}:${process.env.PATH}` },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const base = await new Promise((resolve, reject) => {
    let seen = "";
    const timer = setTimeout(() => reject(new Error(`no start line from ${binary}`)), 20000);
    child.stdout.on("data", (chunk) => {
      seen += chunk;
      const match = /Threadmere is running at (http:\/\/127\.0\.0\.1:\d+)\//.exec(seen);
      if (match) { clearTimeout(timer); resolve(match[1]); }
    });
    child.on("exit", (code) => { clearTimeout(timer); reject(new Error(`server exited with ${code}`)); });
  });
  return {
    base,
    async stop() {
      // The server reads the archive until it exits; remove its home only then.
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        const stubborn = setTimeout(() => child.kill("SIGKILL"), 5000);
        await exited;
        clearTimeout(stubborn);
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export async function startBrowser() {
  const profile = mkdtempSync(path.join(tmpdir(), "threadmere-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1200, height: 800 },
    locale: "en-US",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Reads the API the way the page does, for numbers to compare against.
export async function apiGet(base, route) {
  const response = await fetch(`${base}${route}`);
  return { status: response.status, body: await response.json() };
}

// Runs axe-core in the page (evaluated through the driver, which the page's
// content security policy does not govern) and returns its violations.
let axeSource = null;
export async function axeViolations(page) {
  axeSource ??= readFileSync(path.join(root, "node_modules/axe-core/axe.min.js"), "utf8");
  if (!await page.evaluate(() => typeof globalThis.axe === "object")) await page.evaluate(axeSource);
  const result = await page.evaluate(() => globalThis.axe.run(document, { resultTypes: ["violations"] }));
  return result.violations.map((v) => ({
    id: v.id, impact: v.impact, help: v.help,
    nodes: v.nodes.map((node) => `${node.target.join(" ")}: ${node.failureSummary.split("\n").slice(1).join(" ")}`),
  }));
}
