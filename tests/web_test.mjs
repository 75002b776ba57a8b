// The browser edition in a real browser: headless Chromium from Debian,
// driven by puppeteer-core. Each word list of the table is set on the
// page's file input; vocout.csv must be the console program's bytes for
// that list, the spreadsheet file must give every record's four texts as
// the browser's own Shift JIS decoder reads them, and the status must say
// what the console program's exit status would.
//
//   node tests/web_test.mjs [--firefox] [--served] PAGE_DIR NATIVE_VOCOUT NODE_MODULES_DIR [SCREENSHOT]
//
// --firefox: in Firefox ESR instead of Chromium; --served: the page from a
// static web server of the test's own instead of the file system.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { launchBrowser } from "../tools/browser.mjs";
import { serve } from "../tools/serve.mjs";

const flags = process.argv.slice(2).filter((a) => a.startsWith("--"));
const [pageDir, nativeArg, modulesDir, screenshot] = process.argv.slice(2).filter((a) => !a.startsWith("--"));
const nativeVocout = path.resolve(nativeArg);
const browserName = flags.includes("--firefox") ? "firefox" : "chromium";
const served = flags.includes("--served");

const REC_LEN = 307;
const WIDTHS = [8, 21, 21, 255];
const SLICE = 32768; // the most records of the page's slice

// One 307-byte record; a text as long as its field has no NUL.
function record(...texts) {
  const r = Buffer.alloc(REC_LEN);
  let off = 0;
  texts.forEach((t, i) => {
    const b = Buffer.isBuffer(t) ? t : Buffer.from(t, "latin1");
    if (b.length > WIDTHS[i]) throw new Error("text too long: " + t);
    b.copy(r, off);
    off += WIDTHS[i];
  });
  r.write("\r\n", 305, "latin1");
  return r;
}

const sj = (hex) => Buffer.from(hex.replace(/ /g, ""), "hex");

function everyByteAndPair() {
  const texts = [];
  for (let b = 1; b < 256; b++) texts.push(Buffer.from([b]));
  for (let b = 0x81; b <= 0xfc; b++) {
    if (b > 0x9f && b < 0xe0) continue;
    for (let t = 1; t < 256; t++) texts.push(Buffer.from([b, t]));
  }
  const recs = [];
  for (let i = 0; i < texts.length; i += 4) {
    const four = texts.slice(i, i + 4);
    while (four.length < 4) four.push(Buffer.alloc(0));
    recs.push(record(...four));
  }
  return Buffer.concat(recs);
}

function numbered(n) {
  const recs = [];
  for (let i = 0; i < n; i++) recs.push(record(`t${i}`, `word${i}`, `reading${i}`, `meaning ${i}`));
  return Buffer.concat(recs);
}

function sample() {
  const d = fs.mkdtempSync(path.join(os.tmpdir(), "vocout-web-"));
  execFileSync(path.join(path.dirname(nativeVocout), "tests", "mksample"), ["glossa.dat"], { cwd: d });
  const b = fs.readFileSync(path.join(d, "glossa.dat"));
  fs.rmSync(d, { recursive: true });
  return b;
}

const cases = [
  { name: "sample", list: sample(), status: /^sample.dat: 6 records converted[^]*exit status 0/ },
  { name: "empty", list: Buffer.alloc(0), status: /^empty.dat: 0 records converted.\nThe file is empty/ },
  { name: "partial_tail", list: Buffer.concat([sample(), Buffer.from("tail")]),
    status: /partial record of 4 bytes/ },
  { name: "only_partial", list: Buffer.alloc(REC_LEN - 1, 0x41),
    status: /0 records[^]*partial record of 306 bytes/ },
  { name: "one_byte_after_the_records", list: Buffer.concat([sample(), Buffer.from("x")]),
    status: /partial record of 1 byte,/ },
  // A small picture: too short to tell by its records, and said so.
  { name: "shorter_than_a_record", list: Buffer.alloc(69, 0x89),
    status: /0 records[^]*This may not be a word list: it is shorter than one record/ },
  { name: "fields_without_nul",
    list: record("L".repeat(8), "G".repeat(21), "Y".repeat(21), "I".repeat(255)),
    status: /1 record converted/ },
  { name: "crlf_quotes_commas",
    list: Buffer.concat([record('"q"', "a,b", 'say "hi"', "line one\r\nline two"),
      record("\t", "a\nb", "", '"start, and end"')]),
    status: /2 records/ },
  { name: "lead_byte_at_field_end",
    list: record(sj("82a0 82a0 82a0 82"), Buffer.concat([Buffer.alloc(20, 0x61), sj("88")]),
      sj("a0 fd fe ff"), Buffer.concat([Buffer.alloc(253, 0x7a), sj("82")])),
    status: /1 record converted[^]*replacement characters/ },
  { name: "slice_edges", list: numbered(2 * SLICE + 1), status: /65,537 records converted/ },
  // Every byte alone and every lead byte with every second byte, each in a
  // field of its own, against the browser's own decoder.
  { name: "every_byte_and_pair", list: everyByteAndPair(), status: /records converted/ },
];

// What the console program writes for `list`.
function nativeCsv(list) {
  const d = fs.mkdtempSync(path.join(os.tmpdir(), "vocout-web-"));
  fs.writeFileSync(path.join(d, "glossa.dat"), list);
  try {
    execFileSync(nativeVocout, [], { cwd: d, stdio: ["ignore", "ignore", "ignore"] });
  } catch (e) {
    // A partial record gives exit status 1; the file is what counts here.
  }
  const csv = fs.readFileSync(path.join(d, "vocout.csv"));
  fs.rmSync(d, { recursive: true });
  return csv;
}

// What the console program vocout-sheet, built beside vocout, writes as its
// CSV file for `list`: the page's spreadsheet file must be the same bytes.
const nativeSheetProgram = path.join(path.dirname(nativeVocout), "vocout-sheet");
function nativeSheet(list) {
  const d = fs.mkdtempSync(path.join(os.tmpdir(), "vocout-web-"));
  fs.writeFileSync(path.join(d, "glossa.dat"), list);
  try {
    execFileSync(nativeSheetProgram, ["-f", "csv"], { cwd: d, stdio: ["ignore", "ignore", "ignore"] });
  } catch (e) {
    // A partial record or a byte that is no character: the file is what counts.
  }
  const csv = fs.readFileSync(path.join(d, "vocout-sheet.csv"));
  fs.rmSync(d, { recursive: true });
  return csv;
}

// vocout-sheet's workbook for `list`, in the test's directory.
function nativeXlsx(list, name) {
  const d = fs.mkdtempSync(path.join(os.tmpdir(), "vocout-web-"));
  fs.writeFileSync(path.join(d, "glossa.dat"), list);
  try {
    execFileSync(nativeSheetProgram, ["-f", "xlsx"], { cwd: d, stdio: ["ignore", "ignore", "ignore"] });
  } catch (e) {
    // As above.
  }
  const file = path.join(work, `${name}-native.xlsx`);
  fs.renameSync(path.join(d, "vocout-sheet.xlsx"), file);
  fs.rmSync(d, { recursive: true });
  return file;
}

// vocout-sheet's flashcard package for `list`, its deck named `deck` as the
// page names it after the list's file, in the test's directory.
function nativeApkg(list, name, deck) {
  const d = fs.mkdtempSync(path.join(os.tmpdir(), "vocout-web-"));
  fs.writeFileSync(path.join(d, "glossa.dat"), list);
  try {
    execFileSync(nativeSheetProgram, ["-f", "apkg", "--deck", deck],
      { cwd: d, stdio: ["ignore", "ignore", "ignore"] });
  } catch (e) {
    // As above.
  }
  const file = path.join(work, `${name}-native.apkg`);
  fs.renameSync(path.join(d, "vocout-cards.apkg"), file);
  fs.rmSync(d, { recursive: true });
  return file;
}

// Two flashcard packages are the same but for their times.
function samePackage(a, b) {
  return execFileSync("/usr/bin/python3", [path.join(testsDir, "apkg_same.py"), a, b])
    .toString().trim();
}

// The cells of a workbook as openpyxl reads them (Debian's Python, with
// Debian's openpyxl), one line a row.
const testsDir = path.dirname(fileURLToPath(import.meta.url));
function cellsOf(file) {
  return execFileSync("/usr/bin/python3", [path.join(testsDir, "xlsx_cells.py"), file],
    { maxBuffer: 1 << 30 }).toString();
}

// Every part of two workbooks is the same but their dates.
function sameParts(a, b) {
  return execFileSync("/usr/bin/python3", ["-c",
    "import sys, zipfile\n" +
    "a, b = (zipfile.ZipFile(f) for f in sys.argv[1:])\n" +
    "names = sorted(a.namelist())\n" +
    "same = names == sorted(b.namelist()) and all(a.read(n) == b.read(n)\n" +
    "    for n in names if n != 'docProps/core.xml')\n" +
    "print('same' if same else 'differ')", a, b]).toString().trim() === "same";
}

// Python's csv module, with its default settings, on the spreadsheet file.
function pythonRows(bytes) {
  const f = path.join(os.tmpdir(), `vocout-sheet-${process.pid}.csv`);
  fs.writeFileSync(f, bytes);
  const out = execFileSync("python3", ["-c",
    "import csv, json, sys\n" +
    "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n" +
    "    print(json.dumps(list(csv.reader(f))))", f], { maxBuffer: 1 << 30 });
  fs.rmSync(f);
  return JSON.parse(out);
}

function texts(list) {
  const recs = [];
  for (let off = 0; off + REC_LEN <= list.length; off += REC_LEN) {
    let at = off;
    recs.push(WIDTHS.map((w) => {
      const field = list.subarray(at, at + w);
      at += w;
      const nul = field.indexOf(0);
      return field.subarray(0, nul < 0 ? w : nul).toString("base64");
    }));
  }
  return recs;
}

let failures = 0;
function expect(ok, what) {
  if (!ok) {
    failures++;
    console.log("FAIL:", what);
  }
}

// The page's directory as a static web server serves it.
const server = served ? await serve([pageDir]) : null;
const origin = server ? server.origin : "";

// As users have the browser: no flag that changes what a page from the
// file system may do (--allow-file-access-from-files would give it the
// private storage, and module files, that Chromium refuses it).
const browser = await launchBrowser(modulesDir, browserName, ["--enable-precise-memory-info",
  "--js-flags=--expose-gc"]);
const page = await browser.newPage();
const requests = [];
page.on("request", (r) => requests.push(r.url()));
// The security policy allows what the page itself does: any refusal said
// on the console is a fault.
const refusals = [];
page.on("console", (m) => {
  // (but for the request that the test below makes on purpose)
  if (/Content[- ]Security[- ]Policy|Refused to/i.test(m.text()) && !/127\.0\.0\.1:9\//.test(m.text())) {
    refusals.push(m.text());
  }
});
const pageUrl = served ? `${origin}/index.html` : "file://" + path.resolve(pageDir, "index.html");
const work = fs.mkdtempSync(path.join(os.tmpdir(), "vocout-web-"));

// Sets `list` on the page's input and waits for both downloads.
async function convert(list, name) {
  await page.goto(pageUrl);
  const file = path.join(work, name);
  fs.writeFileSync(file, list);
  const input = await page.$("#glossa");
  await input.uploadFile(file);
  await page.waitForFunction(() => document.querySelector("#csv").href &&
    document.querySelector("#utf8").href && !document.querySelector("#downloads").hidden,
  { timeout: 600000 });
}

// Asks the page for vocout-sheet.xlsx (kind "xlsx") or vocout-cards.apkg
// ("apkg") and gives it back as a file in the test's directory, or says
// what the page said instead.
async function makeBook(name, kind = "xlsx") {
  await page.click(`#make-${kind}`);
  await page.waitForFunction((k) => document.querySelector(`#${k}`).href ||
    /could not/.test(document.querySelector(`#${k}-status`).textContent), { timeout: 600000 }, kind);
  const said = await page.$eval(`#${kind}-status`, (e) => e.textContent);
  if (/could not/.test(said)) return { said };
  // The keyboard goes on from the file's link, not the page's body.
  const focused = await page.evaluate(() => document.activeElement && document.activeElement.id);
  expect(focused === kind, `the focus after ${kind} was made: "${focused}"`);
  const file = path.join(work, `${name}-page.${kind}`);
  fs.writeFileSync(file, await download(`#${kind}`));
  return { file, said };
}
const makeXlsx = (name) => makeBook(name, "xlsx");

async function download(id) {
  const b64 = await page.evaluate(async (sel) => {
    const buf = new Uint8Array(await (await fetch(document.querySelector(sel).href)).arrayBuffer());
    let s = "";
    for (let i = 0; i < buf.length; i += 0x8000) s += String.fromCharCode(...buf.subarray(i, i + 0x8000));
    return btoa(s);
  }, id);
  return Buffer.from(b64, "base64");
}

const workbooks = [];
for (const c of cases) {
  await convert(c.list, c.name + ".dat");
  const csv = await download("#csv");
  expect(csv.equals(nativeCsv(c.list)), `${c.name}: vocout.csv differs from the console program's`);
  const sheet = await download("#utf8");
  expect(sheet.equals(nativeSheet(c.list)), `${c.name}: vocout-sheet.csv differs from vocout-sheet's`);
  expect(sheet.subarray(0, 3).equals(Buffer.from([0xef, 0xbb, 0xbf])), `${c.name}: no byte-order mark`);
  const rows = pythonRows(sheet.subarray(3));
  const want = await page.evaluate((recs) => {
    const dec = new TextDecoder("shift_jis");
    const bytes = (b64) => Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0));
    return recs.map((r) => r.map((t) => dec.decode(bytes(t))));
  }, texts(c.list));
  expect(JSON.stringify(rows) === JSON.stringify([["tag", "word", "reading", "meaning"], ...want]),
    `${c.name}: the spreadsheet file's records differ: ${JSON.stringify(rows).slice(0, 300)}`);
  const status = await page.$eval("#status", (e) => e.textContent);
  expect(c.status.test(status), `${c.name}: status "${status}"`);
  // The workbook has the console program's cells, and LibreOffice reads
  // each as text (checked for all the lists at once below).
  const xlsx = await makeXlsx(c.name);
  if (!xlsx.file) {
    expect(false, `${c.name}: no vocout-sheet.xlsx: ${xlsx.said}`);
  } else {
    expect(cellsOf(xlsx.file) === cellsOf(nativeXlsx(c.list, c.name)),
      `${c.name}: vocout-sheet.xlsx's cells differ from vocout-sheet's`);
    workbooks.push(xlsx.file);
  }
  // The flashcard package is vocout-sheet's byte for byte but for its
  // times, its deck named after the list's file.
  const apkg = await makeBook(c.name, "apkg");
  if (!apkg.file) {
    expect(false, `${c.name}: no vocout-cards.apkg: ${apkg.said}`);
  } else {
    const same = samePackage(apkg.file, nativeApkg(c.list, c.name, c.name));
    expect(same === "same", `${c.name}: vocout-cards.apkg differs from vocout-sheet's: ${same}`);
  }
  if (c.name === "sample") {
    const preview = await page.$$eval("#preview tbody tr", (trs) => trs.length);
    expect(preview === 6, `sample: ${preview} rows in the preview`);
    if (screenshot) await page.screenshot({ path: screenshot, fullPage: true });
  }
}

try {
  execFileSync("/usr/bin/python3", [path.join(testsDir, "xlsx_calc.py"), ...workbooks]);
} catch (e) {
  expect(false, `LibreOffice does not read the page's workbooks as text: ${e.stdout || e.message}`);
}

// The package made last, given back: the page's packages are vocout-sheet's
// with --since and --changes for the same list, and the words that did not
// change keep their notes' times; a changes package or a file of another
// kind given instead is refused, and nothing is offered. The earlier
// package is larger than the page's slice, which goes into the work
// storage in one write across several of its chunks.
{
  const before = numbered(20000);
  const now = Buffer.concat([before.subarray(0, 2 * REC_LEN),
    record("t2", "word2", "reading2", "a meaning changed"), before.subarray(4 * REC_LEN),
    record("t9", "word9", "reading9", "meaning 9")]);
  const d = fs.mkdtempSync(path.join(os.tmpdir(), "vocout-web-"));
  fs.writeFileSync(path.join(d, "before.dat"), before);
  fs.writeFileSync(path.join(d, "now.dat"), now);
  const sheet = (...args) => {
    try {
      execFileSync(nativeSheetProgram, args, { cwd: d, stdio: ["ignore", "ignore", "ignore"] });
    } catch (e) {
      // The files are what count.
    }
  };
  sheet("-f", "apkg", "--deck", "updated", "-o", "before.apkg", "before.dat");
  sheet("-f", "apkg", "--deck", "updated", "--since", "before.apkg", "--changes", "-o", "now.apkg",
    "now.dat");
  const given = async (earlier, changes) => {
    await convert(now, "updated.dat");
    await (await page.$("#apkg-earlier")).uploadFile(path.join(d, earlier));
    if (changes) await page.click("#apkg-changes-too");
    return makeBook(`updated-${earlier}`, "apkg");
  };
  const full = await given("before.apkg", true);
  if (!full.file) {
    expect(false, `updated: no vocout-cards.apkg beside the earlier one: ${full.said}`);
  } else {
    const same = samePackage(full.file, path.join(d, "now.apkg"));
    expect(same === "same", `updated: vocout-cards.apkg differs from vocout-sheet's: ${same}`);
    const changes = path.join(work, "updated-changes.apkg");
    fs.writeFileSync(changes, await download("#apkg-changes"));
    const sameChanges = samePackage(changes, path.join(d, "now-changes.apkg"));
    expect(sameChanges === "same",
      `updated: vocout-cards-changes.apkg differs from vocout-sheet's: ${sameChanges}`);
    expect(/1 new, 1 changed, 19,?998 unchanged; 1 note of the earlier package is no longer/.test(full.said),
      `updated: the page said "${full.said}"`);
    const kept = execFileSync("/usr/bin/python3", ["-c",
      "import sqlite3, sys, tempfile, zipfile\n" +
      "def notes(p):\n" +
      "    with tempfile.NamedTemporaryFile() as f:\n" +
      "        f.write(zipfile.ZipFile(p).read('collection.anki2')); f.flush()\n" +
      "        return set(sqlite3.connect(f.name).execute('select id, mod from notes'))\n" +
      "print(len(notes(sys.argv[1]) & notes(sys.argv[2])))",
      full.file, path.join(d, "before.apkg")]).toString().trim();
    expect(kept === "19998", `updated: ${kept} notes kept their id and time, not 19998`);
  }
  for (const [earlier, said] of [["now-changes.apkg", /is a changes package/],
    ["now.dat", /is no package of vocout-sheet's/]]) {
    const r = await given(earlier, false);
    expect(!r.file && said.test(r.said), `updated: ${earlier} given as the earlier package: "${r.said}"`);
  }
  fs.rmSync(d, { recursive: true });
}

// A list of over 300 MB: the page's heaps stay bounded, the downloads are
// compared by a digest taken in the page, and the workbook has a second
// sheet (a sheet holds 1,048,575 records).
{
  const n = 1100000;
  const recs = [];
  for (let i = 0; i < n; i++) {
    recs.push(record(`L${i % 100}`, sj("944c"), sj("82cb 82b1"), `a meaning, number ${i}`));
  }
  const list = Buffer.concat(recs);
  const wantCsv = createHash("sha256").update(nativeCsv(list)).digest("hex");
  let sheet = "\ufefftag,word,reading,meaning\r\n";
  for (let i = 0; i < n; i++) sheet += `"L${i % 100}","猫","ねこ","a meaning, number ${i}"\r\n`;
  const wantSheet = createHash("sha256").update(sheet, "utf8").digest("hex");
  expect(createHash("sha256").update(nativeSheet(list)).digest("hex") === wantSheet,
    "large list: vocout-sheet's CSV file differs from the page's");
  await convert(list, "big.dat");
  const got = await page.evaluate(async () => {
    const digest = async (sel) => {
      const buf = await (await fetch(document.querySelector(sel).href)).arrayBuffer();
      return Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", buf)),
        (b) => b.toString(16).padStart(2, "0")).join("");
    };
    // Chromium's own: its heap, measured after a collection.
    const heapAfter = typeof gc === "function" && performance.memory ? await (async () => {
      gc();
      await new Promise((resolve) => setTimeout(resolve, 100));
      gc();
      return performance.memory.usedJSHeapSize;
    })() : null;
    const wasm = wasmMemoryBytes;
    const limit = wasmMemoryLimit;
    const second = document.querySelector("#progress").dataset.secondReading;
    return { csv: await digest("#csv"), sheet: await digest("#utf8"), heapAfter, wasm, limit,
      second };
  });
  if (got.second !== undefined) {
    console.log(`${browserName}: large list: read a second time to compare, in ` +
      `${Number(got.second).toFixed(2)} s`);
  }
  expect(got.csv === wantCsv, "large list: vocout.csv's digest differs from the console program's");
  expect(got.sheet === wantSheet, "large list: the spreadsheet file's digest differs");
  // Far below what the two files come to (over 340 MB), which the heap
  // would hold if they were kept in it; seen here: 20 to 83 MiB.
  expect(got.heapAfter === null || got.heapAfter < 128 * 1024 * 1024,
    `large list: ${got.heapAfter} bytes of JavaScript heap after the conversion`);
  // The conversion's memory cannot grow, so no list can take more: what
  // the workers may ever take is what they started with.
  expect(got.limit > 0 && got.limit <= 8 * 64 * 1024 * 1024,
    `WebAssembly memory may grow to ${got.limit} bytes in all`);
  expect(got.wasm <= 128 * 1024 * 1024, `large list: ${got.wasm} bytes of WebAssembly memory`);
  const heap = got.heapAfter === null ? "not measured here" : `${(got.heapAfter / 1048576).toFixed(1)} MiB`;
  // The workbook of the whole list: the same parts as vocout-sheet's.
  const xlsx = await makeXlsx("big");
  expect(xlsx.file && sameParts(xlsx.file, nativeXlsx(list, "big")),
    `large list: vocout-sheet.xlsx differs from vocout-sheet's: ${xlsx.said}`);
  if (xlsx.file) {
    console.log(`${browserName}: large list: vocout-sheet.xlsx${xlsx.said}`);
    fs.rmSync(xlsx.file);
  }
  console.log(`${browserName}${served ? " (served)" : ""}: large list: JavaScript heap ${heap}, ` +
    `WebAssembly memory ${(got.wasm / 1048576).toFixed(0)} MiB in all the workers, ` +
    `at most ${(got.limit / 1048576).toFixed(0)} MiB in all`);
}

// The status once it matches `re`, or "" when it does not within `timeout`.
async function statusMatching(re, timeout = 120000) {
  try {
    await page.waitForFunction((src) => new RegExp(src).test(document.querySelector("#status").textContent),
      { timeout }, re.source);
  } catch (e) {
    return "";
  }
  return page.$eval("#status", (e) => e.textContent);
}

async function choose(file) {
  const input = await page.$("#glossa");
  await input.uploadFile(file);
}

// Drops `paths` on a freshly loaded page as Chromium's own drag and drop
// gives them (Firefox's automation cannot drop files).
async function dropPaths(paths) {
  await page.goto(pageUrl);
  await page.waitForFunction(() => document.body.dataset.ready === "true");
  const cdp = await page.createCDPSession();
  for (const type of ["dragEnter", "dragOver", "drop"]) {
    await cdp.send("Input.dispatchDragEvent", { type, x: 100, y: 100,
      data: { items: [], files: paths, dragOperationsMask: 1 } });
  }
}

// Writes `list` as `name`, chooses it on a freshly loaded page and waits
// until its conversion has begun; gives the file's path.
async function startConverting(name, list) {
  const file = path.join(work, name);
  fs.writeFileSync(file, list);
  await page.goto(pageUrl);
  await choose(file);
  await page.waitForFunction(() => document.querySelector("#progress").value > 0,
    { polling: "mutation", timeout: 60000 });
  return file;
}

// Loads the page afresh and keeps every value its progress bar is given,
// in order, in window.barValues; with window.cancelAtFirst set, Cancel is
// pressed as the first slice is in: the conversion is then surely still
// running, however fast the browser reads.
async function watchBar() {
  await page.goto(pageUrl);
  await page.waitForFunction(() => document.body.dataset.ready === "true");
  await page.evaluate(() => {
    const bar = document.querySelector("#progress");
    const own = Object.getOwnPropertyDescriptor(HTMLProgressElement.prototype, "value");
    window.barValues = [];
    Object.defineProperty(bar, "value", {
      get() { return own.get.call(this); },
      set(v) {
        window.barValues.push(v);
        own.set.call(this, v);
        if (v > 0 && window.cancelAtFirst) {
          window.cancelAtFirst = false;
          document.querySelector("#cancel").click();
        }
      },
      configurable: true,
    });
  });
}

// How many folders of the page's private storage have names that begin
// with `prefix`; -1 where the page has no such storage.
function storageFolders(prefix) {
  return page.evaluate(async (start) => {
    const names = [];
    let dir;
    try {
      dir = await navigator.storage.getDirectory();
    } catch {
      return -1;
    }
    for await (const name of dir.keys()) names.push(name);
    return names.filter((n) => n.startsWith(start)).length;
  }, prefix);
}

// What `count()` gives once it is at most `most`, or after 10 s.
async function settledAt(count, most) {
  let n = await count();
  for (let i = 0; i < 40 && n > most; i++) {
    await new Promise((resolve) => setTimeout(resolve, 250));
    n = await count();
  }
  return n;
}

// What a user runs into: each of these failed on the page before.
{
  // The same file chosen again after it changed on disk converts anew.
  await page.goto(pageUrl);
  const file = path.join(work, "again.dat");
  fs.writeFileSync(file, sample());
  await choose(file);
  expect(await statusMatching(/^again.dat: 6 records converted/, 60000) !== "",
    "the status does not name the file");
  fs.writeFileSync(file, numbered(3));
  await choose(file);
  const again = await statusMatching(/^again.dat: 3 records converted/, 20000);
  expect(again !== "", "choosing the same file again did not convert it again");
  if (again) {
    const csv = await download("#csv");
    expect(csv.equals(nativeCsv(numbered(3))), "the same file chosen again: the old downloads");
    const from = await page.$eval("#from", (e) => e.textContent);
    expect(from === "From again.dat:", `the downloads do not name the file: "${from}"`);
  }
}
if (browserName === "chromium") {
  // A folder dropped on the page: not a word list.
  const dir = path.join(work, "words");
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, "glossa.dat"), sample());
  await dropPaths([dir]);
  const said = await statusMatching(/folder/, 20000);
  expect(/^words is a folder, not a word list/.test(said), `a folder dropped: "${said}"`);
  const hidden = await page.$eval("#downloads", (e) => e.hidden);
  expect(hidden, "a folder dropped: downloads offered");
}
if (browserName === "chromium") {
  // A folder and a file dropped together: the file is converted, and the
  // folder named as left alone.
  const dir = path.join(work, "folder-too");
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(work, "beside.dat");
  fs.writeFileSync(file, sample());
  await dropPaths([dir, file]);
  const said = await statusMatching(/^beside.dat: /, 20000);
  expect(/folder-too is a folder, not a word list; it was left alone/.test(said),
    `a folder and a file dropped: "${said}"`);
  const chosen = await page.$eval("#chosen", (e) => e.textContent);
  expect(chosen === "beside.dat", `the input does not say which file: "${chosen}"`);
}
{
  // Two files dropped at once: one is converted, and the page says so.
  await page.goto(pageUrl);
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(0)], "first.dat"));
    dt.items.add(new File([new Uint8Array(0)], "second.dat"));
    document.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  const said = await statusMatching(/^first.dat: /);
  expect(/Only one list is converted at a time: this is first.dat; 1 other file was left alone: second\.dat\./
    .test(said), `two files dropped: "${said}"`);
}
{
  // Not a word list: the conversion is exact, and the page says what it sees.
  await page.goto(pageUrl);
  const file = path.join(work, "picture.png");
  const bytes = Buffer.alloc(REC_LEN * 40);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7919) % 251;
  fs.writeFileSync(file, bytes);
  await choose(file);
  const said = await statusMatching(/^picture.png: 40 records converted/);
  expect(/This may not be a word list: 40 records of the first 40 do not end in CR LF/.test(said),
    `not a word list: "${said}"`);
  const csv = await download("#csv");
  expect(csv.equals(nativeCsv(bytes)), "not a word list: vocout.csv differs from the console's");
}
{
  // A new choice stops the conversion that runs and takes its place; the
  // progress bar moves from the first slices; Cancel stops and offers nothing.
  const big = numbered(400000);
  const bigFile = path.join(work, "big-replaced.dat");
  fs.writeFileSync(bigFile, big);
  const small = path.join(work, "small.dat");
  fs.writeFileSync(small, numbered(5));
  await watchBar();
  await choose(bigFile);
  await page.waitForFunction(() => window.barValues.some((v) => v > 0), { timeout: 60000 });
  const first = await page.evaluate(() => window.barValues.find((v) => v > 0));
  expect(first === 1024, `the progress bar first moved to ${first}, not after the first 1,024 records`);
  await choose(small);
  const said = await statusMatching(/^small.dat: 5 records converted/, 60000);
  expect(said !== "" && !/big-replaced/.test(said), `a new choice: "${said}"`);
  if (said) {
    const csv = await download("#csv");
    expect(csv.equals(nativeCsv(numbered(5))), "a new choice: the downloads are not its own");
  }
  await page.evaluate(() => { window.cancelAtFirst = !!document.querySelector("#cancel"); });
  await choose(bigFile);
  const stopped = await statusMatching(/^Stopped converting big-replaced.dat after/, 60000);
  expect(stopped !== "", "Cancel did not stop the conversion");
  const after = await page.evaluate(() => ({
    hidden: document.querySelector("#downloads").hidden,
    preview: document.querySelector("#preview-area").hidden,
    bar: document.querySelector("#progress").value,
    focused: document.activeElement && document.activeElement.id,
  }));
  expect(after.hidden, "a cancelled conversion offers downloads");
  expect(after.preview && after.bar === 0,
    `a cancelled conversion keeps its preview or its bar at ${after.bar}`);
  expect(after.focused === "glossa", `the focus after Cancel: "${after.focused}"`);
}
// The file changed while it is read, as users' tools change files: the
// downloads never mix old and new records, a change is said and never
// called a clean conversion, only records that a second reading confirmed
// are offered, and none at all when none could be confirmed.
const changes = [
  {
    // An editor or a sync tool saving it in place, at the same size.
    name: "rewritten",
    change(file, other) {
      const fd = fs.openSync(file, "r+");
      fs.writeSync(fd, other, 0, other.length, 0);
      fs.closeSync(fd);
    },
  },
  {
    // A copy put in place by rename with its time kept (cp -p, rsync):
    // Chromium, which refuses a file whose size or time changed, reads on.
    name: "replaced",
    change(file, other) {
      const st = fs.statSync(file);
      fs.writeFileSync(`${file}.new`, other);
      fs.utimesSync(`${file}.new`, st.atime, st.mtime);
      fs.renameSync(`${file}.new`, file);
    },
  },
  {
    // Overwritten in place by a shorter list (rsync --inplace).
    name: "shortened",
    change(file, other) {
      fs.writeFileSync(file, other.subarray(0, other.length / 2));
    },
  },
  {
    // Cut short.
    name: "truncated",
    change(file) {
      fs.truncateSync(file, REC_LEN * 10);
    },
  },
];
for (const c of changes) {
  const n = 400000;
  const list = numbered(n);
  const other = Buffer.from(list);
  for (let i = 0; i < other.length; i += REC_LEN) other[i] = 0x4e; // every tag's first byte
  const file = await startConverting(`${c.name}.dat`, list);
  c.change(file, other);
  const re = new RegExp(`^${c.name}.dat: [\\d,]+ records? converted`);
  const said = await statusMatching(re, 180000);
  const done = said ? Number(said.match(/: ([\d,]+) records?/)[1].replace(/,/g, "")) : -1;
  const offered = !(await page.$eval("#downloads", (e) => e.hidden));
  const csv = offered ? await download("#csv") : Buffer.alloc(0);
  const fromOld = csv.equals(nativeCsv(list.subarray(0, done * REC_LEN)));
  const fromNew = csv.equals(nativeCsv(other.subarray(0, done * REC_LEN)));
  if (done < 0) {
    expect(false, `${c.name}: the status does not name the file`);
  } else if (/changed (or went away )?while it was read/.test(said)) {
    expect(done > 0 ? offered && (fromOld || fromNew) : !offered && /nothing to download/.test(said),
      `${c.name}: ${offered ? "the downloads mix old and new records" : "nothing offered"}: "${said}"`);
    const value = await page.$eval("#progress", (e) => e.value);
    expect(value === done, `${c.name}: the progress bar at ${value}, ${done} records kept`);
  } else {
    // Only a reading wholly before or wholly after the change is clean.
    expect(done === n && offered && (fromOld || fromNew),
      `${c.name}, called clean, the downloads mixed: "${said}"`);
    console.log(`note: ${c.name}: the change was not met while the list was read: "${said.split("\n")[1]}"`);
  }
}
{
  // The workers' memory together stays the same, however many there are.
  const file = path.join(work, "memory.dat");
  fs.writeFileSync(file, numbered(80000));
  const taken = [];
  for (const cores of [3, 9]) {
    const p = await browser.newPage();
    await p.evaluateOnNewDocument((n) => {
      Object.defineProperty(navigator, "hardwareConcurrency", { get: () => n });
    }, cores);
    await p.goto(pageUrl);
    await (await p.$("#glossa")).uploadFile(file);
    await p.waitForFunction(() => document.querySelector("#csv").href, { timeout: 60000 });
    taken.push(await p.evaluate(() => wasmMemoryBytes));
    await p.close();
  }
  expect(taken.every((m) => m > 0 && m <= 128 * 1024 * 1024),
    `the workers' memory for 2 and 8 workers: ${taken.join(" and ")} bytes`);
  console.log(`${browserName}: WebAssembly memory of 2 workers ` +
    `${(taken[0] / 1048576).toFixed(0)} MiB, of 8 workers ${(taken[1] / 1048576).toFixed(0)} MiB`);
}
{
  // The workbook is made only when asked for, from the list the downloads
  // came from; a new choice withdraws it, and a list that changed since it
  // was converted is not taken for it.
  await page.goto(pageUrl);
  const file = path.join(work, "book.dat");
  fs.writeFileSync(file, sample());
  const before = requests.length;
  await choose(file);
  await statusMatching(/^book.dat: 6 records converted/, 60000);
  const loaded = requests.slice(before).filter((u) => /vocout-(xlsx|apkg)\.js/.test(u));
  expect(loaded.length === 0, "the workbook's or the package's code was loaded before it was asked for");
  const first = await makeXlsx("book");
  expect(first.file && /6 records/.test(first.said), `the workbook: "${first.said}"`);
  fs.writeFileSync(file, numbered(3));
  await choose(file);
  await statusMatching(/^book.dat: 3 records converted/, 60000);
  const offered = await page.$eval("#xlsx", (e) => !e.hidden || e.hasAttribute("href"));
  expect(!offered, "a new choice left the workbook of the list before");
  const second = await makeXlsx("book-again");
  expect(second.file && cellsOf(second.file) === cellsOf(nativeXlsx(numbered(3), "book-again")),
    `the workbook after a new choice is not the new list's: "${second.said}"`);
  fs.writeFileSync(file, numbered(2));
  await choose(file);
  await statusMatching(/^book.dat: 2 records converted/, 60000);
  // The same size, another text in the first record.
  const other = numbered(2);
  other[1] = 0x5a;
  fs.writeFileSync(file, other);
  const changed = await makeXlsx("book-changed");
  expect(!changed.file && /book.dat changed (or went away )?since it was converted/.test(changed.said),
    `a workbook asked for after the list changed: "${changed.said}"`);
  // Cancel stops the workbook being made: none is offered, and it can be
  // asked for again.
  fs.writeFileSync(file, numbered(60000));
  await choose(file);
  await statusMatching(/^book.dat: 60,000 records converted/, 60000);
  await page.evaluate(() => {
    const bar = document.querySelector("#xlsx-progress");
    const own = Object.getOwnPropertyDescriptor(HTMLProgressElement.prototype, "value");
    Object.defineProperty(bar, "value", {
      get() { return own.get.call(this); },
      set(v) {
        own.set.call(this, v);
        if (v > 0 && !window.xlsxCancelled) {
          window.xlsxCancelled = true;
          document.querySelector("#cancel-xlsx").click();
        }
      },
      configurable: true,
    });
  });
  await page.click("#make-xlsx");
  await page.waitForFunction(() => /Stopped making/.test(document.querySelector("#xlsx-status").textContent),
    { timeout: 60000 }).catch(() => {});
  const cancelled = await page.evaluate(() => ({
    said: document.querySelector("#xlsx-status").textContent,
    offered: document.querySelector("#xlsx").hasAttribute("href"),
    again: !document.querySelector("#make-xlsx").disabled && !document.querySelector("#make-xlsx").hidden,
  }));
  expect(cancelled.said === "Stopped making vocout-sheet.xlsx." && !cancelled.offered && cancelled.again,
    `Cancel while the workbook is made: ${JSON.stringify(cancelled)}`);
  // The workbook's files are kept on disk in the page's own storage while
  // it is offered, and are gone once it is not.
  // Chromium gives a page from the file system no such storage: -1.
  const folders = () => storageFolders("vocout-xlsx-");
  // Where there is none, its chunks are kept in a database of IndexedDB.
  const databases = () => page.evaluate(async () =>
    (await indexedDB.databases()).filter((d) => d.name.startsWith("vocout-xlsx-")).length);
  const hasFolders = (await folders()) !== -1;
  const stores = hasFolders ? folders : databases;
  fs.writeFileSync(file, numbered(2));
  await choose(file);
  await statusMatching(/^book.dat: 2 records converted/, 60000);
  const kept = await makeXlsx("book-kept");
  expect(kept.file && cellsOf(kept.file) === cellsOf(nativeXlsx(numbered(2), "book-kept")),
    `the workbook kept in the page's storage: "${kept.said}"`);
  // The stores of the workbooks before go as their workers let go of them.
  const held = await settledAt(stores, 1);
  await page.goto(pageUrl);
  await page.waitForFunction(() => document.body.dataset.ready === "true");
  const left = await settledAt(stores, 0);
  if (!hasFolders) {
    console.log(`${browserName}: no private storage for a page from the file system: the ` +
      "workbook's chunks are kept in IndexedDB");
  }
  expect(held === 1 && left === 0, `the workbook's ${hasFolders ? "folders in the page's " +
    "storage" : "databases in IndexedDB"}: ${held} while offered, ${left} after a reload`);
}
{
  // Chromium from a server keeps the downloads' parts in files in the
  // page's own storage: a folder for the list whose downloads are offered
  // (and for a while the one before, whose download may still run), none
  // for a list whose conversion was stopped, none after a reload. Other
  // browsers, and a page from the file system, keep none.
  const partFolders = async () => Math.max(0, await storageFolders("vocout-csv-"));
  const settled = (most) => settledAt(partFolders, most);
  const kept = browserName === "chromium" && served ? 1 : 0;
  const file = path.join(work, "parts.dat");
  await page.goto(pageUrl);
  await page.waitForFunction(() => document.body.dataset.ready === "true");
  for (const n of [3, 5, 7]) {
    fs.writeFileSync(file, numbered(n));
    await choose(file);
    await statusMatching(new RegExp(`^parts.dat: ${n} records converted`), 60000);
    const csv = await download("#csv");
    expect(csv.equals(nativeCsv(numbered(n))), `parts: the downloads of ${n} records are not its own`);
  }
  const offered = await settled(kept);
  const big = path.join(work, "parts-big.dat");
  fs.writeFileSync(big, numbered(200000));
  await watchBar();
  await page.evaluate(() => { window.cancelAtFirst = true; });
  await choose(big);
  const stopped = await statusMatching(/^Stopped converting parts-big.dat after/, 60000);
  const afterStop = await settled(0);
  fs.rmSync(big);
  await page.goto(pageUrl);
  await page.waitForFunction(() => document.body.dataset.ready === "true");
  const left = await settled(0);
  expect(offered === kept && stopped !== "" && afterStop === 0 && left === 0,
    `the downloads' folders in the page's storage: ${offered} while offered (${kept} wanted), ` +
    `${afterStop} after a stopped conversion, ${left} after a reload`);
}
{
  // Nothing leaves the page by the browser's own rule: a request that a
  // script makes is refused, and the browser says why.
  await page.goto(pageUrl);
  const refused = await page.evaluate(async () => {
    let violation = "";
    document.addEventListener("securitypolicyviolation", (e) => { violation = e.violatedDirective; });
    try {
      await fetch("http://127.0.0.1:9/");
      return "sent";
    } catch (e) {
      await new Promise((resolve) => setTimeout(resolve, 200));
      return violation || "failed without a violation";
    }
  });
  expect(/^connect-src/.test(refused), `a request from the page: ${refused}`);
}

expect(refusals.length === 0, "the security policy refused: " + refusals.slice(0, 3).join(" | "));
const foreign = requests.filter((u) => !/^(file|blob|data):/.test(u) && !(origin && u.startsWith(origin + "/")));
expect(foreign.length === 0, "requests beyond the page's own files: " + foreign.join(", "));
const asked = requests.filter((u) => /favicon/.test(u));
expect(asked.length === 0, "the page asked for an icon: " + asked.join(", "));

await browser.close();
if (server) server.close();
fs.rmSync(work, { recursive: true });
if (failures > 0) {
  console.log(`${failures} failures`);
  process.exit(1);
}
console.log(`browser edition in ${browserName}${served ? ", served" : ", from the file system"}: ` +
  `${cases.length} lists exact, the large list bounded, no request left the page`);
