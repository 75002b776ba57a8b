// The browser edition's speed: the same word list converted by the page
// (from the file's selection to both downloads ready), read by a page that
// reads it the same way and does nothing else (bench/read_only.html: the
// same slices in as many workers), and converted by the native build, in
// alternating runs.
//
//   node bench/web.mjs [--firefox] PAGE_DIR NATIVE_VOCOUT NODE_MODULES_DIR LIST_DIR [RUNS]
import { execFileSync } from "node:child_process";
import path from "node:path";

import { launchBrowser } from "../tools/browser.mjs";

const args = process.argv.slice(2);
const browserName = args.includes("--firefox") ? "firefox" : "chromium";
const [pageDir, native, modulesDir, listDir, runsArg] = args.filter((a) => !a.startsWith("--"));
const runs = Number(runsArg || 5);
const list = path.resolve(listDir, "glossa.dat");
const browser = await launchBrowser(modulesDir, browserName, ["--allow-file-access-from-files"]);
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

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const convert = [];
const readOnly = [];
const nativeRuns = [];
const pageUrl = "file://" + path.resolve(pageDir, "index.html");
const readUrl = "file://" + path.resolve(path.dirname(new URL(import.meta.url).pathname), "read_only.html");
const ready = () => document.querySelector("#csv").href && document.querySelector("#utf8").href;
await timed(pageUrl, ready); // warm up
for (let i = 0; i < runs; i++) {
  convert.push(await timed(pageUrl, ready));
  readOnly.push(await timed(readUrl, () => document.querySelector("#status").textContent));
  const t0 = performance.now();
  execFileSync(path.resolve(native), [], { cwd: listDir, stdio: ["ignore", "ignore", "ignore"] });
  nativeRuns.push((performance.now() - t0) / 1000);
}
await browser.close();
const ratios = convert.map((c, i) => c / readOnly[i]);
console.log(`${browserName}, ${runs} alternating runs on ${list}:`);
console.log(`  page, selection to both downloads  median ${median(convert).toFixed(2)} s`);
console.log(`  read-only page (the same slices)   median ${median(readOnly).toFixed(2)} s`);
console.log(`  native build, whole run        median ${median(nativeRuns).toFixed(2)} s`);
console.log(`  page / read-only page: median of paired ratios ${median(ratios).toFixed(2)} (target <= 1.25)`);
