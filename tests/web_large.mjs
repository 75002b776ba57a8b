// The browser edition with the largest lists its documents promise, too
// long for CI (tools/dev.sh web-large, before each release; the results go
// to docs/browser.md): a list of 2 GB from the file system in Chromium,
// where the page has no private storage, both downloads saved by clicks on
// their links and compared with the console programs' files; and the deck
// of a list of 3,000,000 records, made by the page served, saved by a
// click and compared with vocout-sheet's.
//
//   node tests/web_large.mjs PAGE_DIR BUILD_DIR NODE_MODULES_DIR WORK_DIR
//
// BUILD_DIR holds vocout and vocout-sheet; WORK_DIR takes about 6 GB.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";

import { launchBrowser } from "../tools/browser.mjs";
import { serve } from "../tools/serve.mjs";

const [pageDir, buildDir, modulesDir, workDir] = process.argv.slice(2).map((a) => path.resolve(a));
const REC_LEN = 307;
const WIDTHS = [8, 21, 21, 255];
let failures = 0;
const expect = (ok, what) => {
  if (!ok) {
    failures += 1;
    console.log(`FAIL: ${what}`);
  }
};

// A list of `n` records, written a part at a time: Japanese words, and
// meanings of some length, so that the files are as large as a user's.
function writeList(file, n) {
  const fd = fs.openSync(file, "w");
  const part = 100000;
  for (let at = 0; at < n; at += part) {
    const k = Math.min(part, n - at);
    const b = Buffer.alloc(k * REC_LEN);
    for (let i = 0; i < k; i++) {
      const r = at + i;
      const texts = [Buffer.from(`L${r % 300}`), Buffer.from("944c82cb", "hex"),
        Buffer.from("82cb82b1", "hex"), Buffer.from(`meaning ${r}, ${"x".repeat(r % 97)}`)];
      let off = i * REC_LEN;
      texts.forEach((t, f) => {
        t.copy(b, off, 0, Math.min(t.length, WIDTHS[f]));
        off += WIDTHS[f];
      });
      b.write("\r\n", i * REC_LEN + 305, "latin1");
    }
    fs.writeSync(fd, b);
  }
  fs.closeSync(fd);
}

const digest = (file) => {
  const h = createHash("sha256");
  const fd = fs.openSync(file, "r");
  const buf = Buffer.alloc(1 << 24);
  for (let n; (n = fs.readSync(fd, buf, 0, buf.length, null)) > 0;) h.update(buf.subarray(0, n));
  fs.closeSync(fd);
  return h.digest("hex");
};

fs.mkdirSync(workDir, { recursive: true });
const browser = await launchBrowser(modulesDir, "chromium");

{
  // 2 GB from the file system: the parts go to IndexedDB.
  const d = path.join(workDir, "big");
  const saved = path.join(workDir, "saved");
  fs.rmSync(d, { recursive: true, force: true });
  fs.rmSync(saved, { recursive: true, force: true });
  fs.mkdirSync(d);
  fs.mkdirSync(saved);
  const list = path.join(d, "glossa.dat");
  writeList(list, 6500000);
  execFileSync(path.join(buildDir, "vocout"), [], { cwd: d, stdio: "ignore" });
  execFileSync(path.join(buildDir, "vocout-sheet"), ["-f", "csv"], { cwd: d, stdio: "ignore" });
  const page = await browser.newPage();
  const cdp = await page.createCDPSession();
  await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: saved });
  await page.goto(`file://${pageDir}/index.html`);
  await page.waitForFunction(() => document.body.dataset.ready === "true", { timeout: 60000 });
  const t0 = Date.now();
  await (await page.$("#glossa")).uploadFile(list);
  await page.waitForFunction(() => /converted/.test(document.querySelector("#status").textContent),
    { timeout: 1800000, polling: 1000 });
  const seconds = (Date.now() - t0) / 1000;
  const said = await page.$eval("#status", (e) => e.textContent);
  expect(/6,500,000 records converted[^]*exit status 0/.test(said), `2 GB list: "${said}"`);
  for (const [id, name, theirs] of [["#csv", "vocout.csv", "vocout.csv"],
    ["#utf8", "vocout-sheet.csv", "vocout-sheet.csv"]]) {
    const t1 = Date.now();
    await page.click(id);
    const file = path.join(saved, name);
    while (!(fs.existsSync(file) && !fs.readdirSync(saved).some((f) => f.endsWith(".crdownload"))) &&
      Date.now() - t1 < 1800000) await new Promise((r) => setTimeout(r, 1000));
    const same = fs.existsSync(file) && digest(file) === digest(path.join(d, theirs));
    expect(same, `2 GB list: the saved ${name} is not the console program's`);
    console.log(`chromium, from the file system: ${name} saved by a click in ` +
      `${((Date.now() - t1) / 1000).toFixed(1)} s, ${fs.existsSync(file) ? fs.statSync(file).size : 0} bytes` +
      `${same ? ", exact" : ""}`);
  }
  console.log(`chromium, from the file system: 2 GB list (6,500,000 records) converted in ` +
    `${seconds.toFixed(1)} s`);
  await page.close();
  fs.rmSync(d, { recursive: true, force: true });
  fs.rmSync(saved, { recursive: true, force: true });
}

{
  // 3,000,000 records' deck, the page served, saved by a click.
  const d = path.join(workDir, "deck");
  fs.rmSync(d, { recursive: true, force: true });
  fs.mkdirSync(d);
  const list = path.join(d, "large.dat");
  writeList(list, 3000000);
  const t = Date.now();
  execFileSync(path.join(buildDir, "vocout-sheet"), ["-f", "apkg", "--deck", "large", "-o",
    "native.apkg", "large.dat"], { cwd: d, stdio: "ignore" });
  console.log(`vocout-sheet: vocout-cards.apkg of 3,000,000 records in ${((Date.now() - t) / 1000).toFixed(0)} s`);
  const server = await serve([pageDir]);
  const page = await browser.newPage();
  const cdp = await page.createCDPSession();
  await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: d });
  await page.goto(`${server.origin}/index.html`);
  await page.waitForFunction(() => document.body.dataset.ready === "true", { timeout: 60000 });
  await (await page.$("#glossa")).uploadFile(list);
  await page.waitForFunction(() => document.querySelector("#csv").href &&
    !document.querySelector("#downloads").hidden, { timeout: 1800000, polling: 1000 });
  const t0 = Date.now();
  await page.click("#make-apkg");
  await page.waitForFunction(() => document.querySelector("#apkg").href ||
    /could not/.test(document.querySelector("#apkg-status").textContent),
  { timeout: 3600000, polling: 1000 });
  const seconds = (Date.now() - t0) / 1000;
  const said = await page.$eval("#apkg-status", (e) => e.textContent);
  expect(!/could not/.test(said), `3,000,000 records' deck: "${said}"`);
  if (!/could not/.test(said)) {
    await page.click("#apkg");
    const file = path.join(d, "vocout-cards.apkg");
    const t1 = Date.now();
    while (!(fs.existsSync(file) && !fs.readdirSync(d).some((f) => f.endsWith(".crdownload"))) &&
      Date.now() - t1 < 1800000) await new Promise((r) => setTimeout(r, 1000));
    const same = execFileSync("/usr/bin/python3", [path.join(path.dirname(new URL(import.meta.url).pathname),
      "apkg_same.py"), file, path.join(d, "native.apkg")]).toString().trim();
    expect(same === "same", `3,000,000 records' deck differs from vocout-sheet's: ${same}`);
  }
  console.log(`chromium, served: vocout-cards.apkg of 3,000,000 records${said.split("\n")[0]}, ` +
    `${seconds.toFixed(0)} s from the click`);
  await page.close();
  server.close();
  fs.rmSync(d, { recursive: true, force: true });
}

await browser.close();
console.log(failures === 0 ? "the large lists: as promised" : `${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
