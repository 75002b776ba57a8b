// The browser edition's speed: the same word list converted by the page
// (from the file's selection to both downloads ready), read by a page that
// reads it the same way and does nothing else (bench/read_only.html: the
// same slices in as many workers), and converted by the native build, in
// alternating runs; then vocout-sheet.xlsx made by the page, timed apart,
// against vocout-sheet's own run; and the memory the browser's processes
// take for the list (the proportional set size of all of them, sampled).
// Where the page reads the list a second time to see that it did not
// change while it was read (Firefox), that reading's time is given apart.
//
//   node bench/web.mjs [--firefox] [--served] [--memory|--cards] PAGE_DIR NATIVE_VOCOUT NODE_MODULES_DIR LIST_DIR [RUNS]
//
// --served: both pages from a web server of the script's own instead of
// the file system; --memory: only the memory, of one conversion and its
// workbook; --cards: only the flashcard package, made alone and beside
// the package vocout-sheet made of the same list (given as the user's
// last one), its time and memory.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { launchBrowser } from "../tools/browser.mjs";
import { serve } from "../tools/serve.mjs";

const args = process.argv.slice(2);
const browserName = args.includes("--firefox") ? "firefox" : "chromium";
const [pageDir, native, modulesDir, listDir, runsArg] = args.filter((a) => !a.startsWith("--"));
const runs = Number(runsArg || 5);
const memoryOnly = args.includes("--memory");
const cardsOnly = args.includes("--cards");
const served = args.includes("--served");
const benchDir = path.dirname(new URL(import.meta.url).pathname);
const list = path.resolve(listDir, "glossa.dat");
// As users have the browser, without flags.
const browser = await launchBrowser(modulesDir, browserName);
const page = await browser.newPage();

// From the file's selection on a page that has loaded and is ready, as a
// user finds it: the converting page says so on its body once its
// workers have started; the read-only page has nothing to prepare.
async function timed(url, done) {
  await page.goto(url);
  await page.waitForFunction(() => !document.querySelector("#csv") || document.body.dataset.ready,
    { polling: 10 });
  const input = await page.$("#glossa");
  const t0 = performance.now();
  await input.uploadFile(list);
  await page.waitForFunction(done, { polling: 10, timeout: 600000 });
  return (performance.now() - t0) / 1000;
}

// What the browser's processes take together: the proportional set size
// of each (shared pages counted once), from /proc.
function browserMemory() {
  const parent = new Map();
  for (const pid of fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      parent.set(Number(pid), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch (e) {
      // Gone in the meantime.
    }
  }
  const root = browser.process().pid;
  let sum = 0;
  for (const pid of parent.keys()) {
    let p = pid;
    while (p > 1 && p !== root) p = parent.get(p) || 0;
    if (p !== root) continue;
    try {
      const pss = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
      if (pss) sum += Number(pss[1]) * 1024;
    } catch (e) {
      // As above.
    }
  }
  return sum;
}

// The most that `work` makes the browser take beyond what it took before.
async function peakMemory(work) {
  const before = browserMemory();
  let peak = before;
  const timer = setInterval(() => { peak = Math.max(peak, browserMemory()); }, 100);
  await work();
  peak = Math.max(peak, browserMemory());
  clearInterval(timer);
  return { before, peak, after: browserMemory() };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const convert = [];
const readOnly = [];
const nativeRuns = [];
const server = served ? await serve([pageDir, benchDir]) : null;
const pageUrl = server ? `${server.origin}/index.html` : "file://" + path.resolve(pageDir, "index.html");
const readUrl = server ? `${server.origin}/read_only.html` : "file://" + path.resolve(benchDir, "read_only.html");
// The second reading's seconds, which the page leaves on its progress bar.
const secondReading = () => page.$eval("#progress", (p) => Number(p.dataset.secondReading || 0));
const seconds = [];
const ready = () => document.querySelector("#csv").href && document.querySelector("#utf8").href;
const mib = (b) => `${(b / 1048576).toFixed(0)} MiB`;
const xlsxReady = () => document.querySelector("#xlsx").href;
if (memoryOnly) {
  const size = fs.statSync(list).size;
  const csv = await peakMemory(() => timed(pageUrl, ready));
  const xlsx = await peakMemory(async () => {
    await page.click("#make-xlsx");
    await page.waitForFunction(xlsxReady, { polling: 100, timeout: 3600000 });
  });
  await browser.close();
  console.log(`${browserName}, the memory of its processes for ${list} (${mib(size)}):`);
  console.log(`  before the list: ${mib(csv.before)}; converting it: peak ${mib(csv.peak)}, ` +
    `then ${mib(csv.after)} with the two downloads`);
  console.log(`  making vocout-sheet.xlsx: peak ${mib(xlsx.peak)}, then ${mib(xlsx.after)} ` +
    "with all three");
  process.exit(0);
}
if (cardsOnly) {
  const size = fs.statSync(list).size;
  const d = fs.mkdtempSync(path.join(path.dirname(list), "bench-"));
  const earlier = path.join(d, "vocout-cards.apkg");
  // The page names the deck after the list's file: "vocout" for glossa.dat.
  execFileSync(path.join(path.dirname(path.resolve(native)), "vocout-sheet"),
    ["-f", "apkg", "--deck", "vocout", "-o", earlier, list], { stdio: ["ignore", "ignore", "ignore"] });
  const apkgReady = () => document.querySelector("#apkg").href ||
    /could not/.test(document.querySelector("#apkg-status").textContent);
  const made = [];
  for (const given of [null, earlier, null, earlier]) {
    await timed(pageUrl, ready);
    if (given) await (await page.$("#apkg-earlier")).uploadFile(given);
    let secs = 0;
    const mem = await peakMemory(async () => {
      const t0 = performance.now();
      await page.click("#make-apkg");
      await page.waitForFunction(apkgReady, { polling: 10, timeout: 3600000 });
      secs = (performance.now() - t0) / 1000;
    });
    const said = await page.$eval("#apkg-status", (e) => e.textContent);
    made.push({ given, secs, peak: mem.peak - mem.before, said });
  }
  fs.rmSync(d, { recursive: true });
  await browser.close();
  if (server) server.close();
  console.log(`${browserName}${served ? " (served)" : " (from the file system)"}, vocout-cards.apkg ` +
    `of ${list} (${mib(size)}), from the click:`);
  for (const m of made) {
    console.log(`  ${m.given ? "beside the earlier package" : "alone                     "} ` +
      `${m.secs.toFixed(1)} s, browser memory +${mib(m.peak)} at most: ${m.said.trim().split("\n").pop()}`);
  }
  process.exit(0);
}
await timed(pageUrl, ready); // warm up
for (let i = 0; i < runs; i++) {
  convert.push(await timed(pageUrl, ready));
  seconds.push(await secondReading());
  readOnly.push(await timed(readUrl, () => document.querySelector("#status").textContent));
  const t0 = performance.now();
  execFileSync(path.resolve(native), [], { cwd: listDir, stdio: ["ignore", "ignore", "ignore"] });
  nativeRuns.push((performance.now() - t0) / 1000);
}
// The workbook of the list the page converted last, against vocout-sheet.
const xlsxRuns = [];
const sheetRuns = [];
const sheet = path.join(path.dirname(path.resolve(native)), "vocout-sheet");
const out = path.join(fs.mkdtempSync(path.join(path.dirname(list), "bench-")), "vocout-sheet.xlsx");
for (let i = 0; i < Math.min(runs, 3); i++) {
  await timed(pageUrl, ready);
  const t0 = performance.now();
  await page.click("#make-xlsx");
  await page.waitForFunction(xlsxReady, { polling: 10, timeout: 3600000 });
  xlsxRuns.push((performance.now() - t0) / 1000);
  const t1 = performance.now();
  execFileSync(sheet, ["-o", out, list], { stdio: ["ignore", "ignore", "ignore"] });
  sheetRuns.push((performance.now() - t1) / 1000);
}
fs.rmSync(path.dirname(out), { recursive: true });
await browser.close();
if (server) server.close();
const ratios = convert.map((c, i) => c / readOnly[i]);
const firstRatios = convert.map((c, i) => (c - seconds[i]) / readOnly[i]);
const bookRatios = xlsxRuns.map((x, i) => x / sheetRuns[i]);
const target = browserName === "firefox" ? 1.25 : 1.5;
console.log(`${browserName}${served ? " (served)" : " (from the file system)"}, ${runs} alternating runs on ${list}:`);
console.log(`  page, selection to both downloads  median ${median(convert).toFixed(2)} s`);
console.log(`    of which the second reading      median ${median(seconds).toFixed(2)} s`);
console.log(`  read-only page (the same slices)   median ${median(readOnly).toFixed(2)} s`);
console.log(`  native build, whole run        median ${median(nativeRuns).toFixed(2)} s`);
console.log(`  page / read-only page: median of paired ratios ${median(ratios).toFixed(2)} (target <= ${target}), ` +
  `${median(firstRatios).toFixed(2)} without the second reading`);
console.log(`  vocout-sheet.xlsx in the page, from the click  median ${median(xlsxRuns).toFixed(2)} s`);
console.log(`  vocout-sheet -o vocout-sheet.xlsx               median ${median(sheetRuns).toFixed(2)} s`);
console.log(`  workbook, page / vocout-sheet: median of paired ratios ${median(bookRatios).toFixed(2)} (target <= 1.5)`);
