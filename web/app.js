// The page: hands the chosen word list out to workers a slice of whole
// records at a time; each reads its slices and has the WebAssembly
// conversion (the console program's own code) turn them into lines of
// vocout.csv and rows of the spreadsheet file; the page offers both files.
// Nothing leaves the page.
"use strict";

const REC_LEN = 307;
const PREVIEW_RECS = 100;

const $ = (id) => document.getElementById(id);

// The conversion's side, run in workers of their own: each reads the
// slices of whole records that it is given straight into the conversion's
// memory, one at a time, and gives back their part of each file as a
// Blob, and the texts of the first records for the preview. The page's
// own thread only hands out the slices.
function conversionWorker() {
  const ready = createVocout();
  const decoder = new TextDecoder("shift_jis");
  const slice = async ({ hello, file, first, nrec, preview }) => {
    const vocout = await ready;
    const heap = () => vocout.HEAPU8;
    if (hello) {
      const head = vocout._sheet_head();
      self.postMessage({
        sliceRecs: vocout._slice_records(),
        heapLimit: vocout._heap_limit(),
        sheetHead: heap().slice(head, head + vocout._sheet_head_length()),
      });
      return;
    }
    let at = vocout._slice_in();
    const end = at + nrec * REC_LEN;
    try {
      const reader = file.slice(first * REC_LEN, (first + nrec) * REC_LEN).stream().getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        if (at + value.length > end) throw new Error("the file changed while it was read");
        heap().set(value, at);
        at += value.length;
      }
    } catch (e) {
      self.postMessage({ error: e.message || String(e) });
      return;
    }
    if (at !== end) {
      self.postMessage({ error: "the file changed while it was read" });
      return;
    }
    const n = vocout._convert_slice(nrec);
    const lines = vocout._slice_lines();
    // A Blob copies what it is made of, so it is made from the heap itself.
    const csv = new Blob([heap().subarray(lines, lines + n)]);
    const rows = [];
    let fffd = 0;
    for (let i = 0; i < nrec;) {
      i += vocout._sheet_rows(i, nrec);
      const r = vocout._slice_rows();
      rows.push(new Blob([heap().subarray(r, r + vocout._rows_length())]));
      fffd += vocout._rows_bad();
    }
    let fields = null;
    if (preview > 0) {
      const t = vocout._texts_of_slice(preview);
      const texts = vocout._slice_texts();
      fields = decoder.decode(heap().subarray(texts, texts + t)).split("\0");
    }
    self.postMessage({ csv, sheet: new Blob(rows), fffd, fields, memory: heap().length });
  };
  // One slice after the other, in the order given.
  let queue = Promise.resolve();
  self.onmessage = ({ data }) => {
    queue = queue.then(() => slice(data));
  };
}

// A worker cannot be loaded from a file:// address, so it is made from
// the code this page has already loaded: the conversion's module and the
// functions above.
function startWorker() {
  const source = [
    "var _scriptDir;",
    `var createVocout = ${createVocout.toString()};`,
    `const REC_LEN = ${REC_LEN};`,
    `(${conversionWorker.toString()})();`,
  ].join("\n");
  const worker = new Worker(URL.createObjectURL(new Blob([source], { type: "text/javascript" })));
  // Replies come in the order of the slices sent.
  const waiting = [];
  worker.onmessage = ({ data }) => waiting.shift().resolve(data);
  worker.onerror = (e) => {
    e.preventDefault();
    while (waiting.length) waiting.shift().reject(new Error(e.message || "the conversion failed"));
  };
  return (message) => new Promise((resolve, reject) => {
    waiting.push({ resolve, reject });
    worker.postMessage(message);
  });
}

// Several workers read and convert slices side by side, each its own in
// turn (reading is what takes the time, and the browser reads several
// slices at once faster than one); the page takes their replies in the
// order of the slices.
const WORKERS = Math.max(2, Math.min(8, (navigator.hardwareConcurrency || 2) - 1));
let workers = null;
let sliceRecs = 0;
// The spreadsheet file's first bytes, as the conversion writes them.
let sheetHead = null;
// The WebAssembly memory of the conversion, as it last said; the tests
// read these two.
/* exported wasmMemoryBytes, wasmMemoryLimit */
let wasmMemoryBytes = 0;
// What all the workers' conversions may ever take together.
let wasmMemoryLimit = 0;

function say(text) {
  $("status").textContent = text;
}

function describe(records, size, fffd, readError) {
  const lines = [`${records.toLocaleString("en")} records converted.`];
  const tail = size % REC_LEN;
  if (readError) {
    lines.push(`Reading the file failed after ${records.toLocaleString("en")} records ` +
      `(${readError}): the files hold those records only, as the console program's ` +
      "exit status 1 would say.");
  } else if (tail !== 0) {
    lines.push(`The list ends in a partial record of ${tail} bytes, which gives no line ` +
      "(the console program would end with exit status 1).");
  } else {
    lines.push("Every byte of the list became part of a line (exit status 0).");
  }
  if (fffd > 0) {
    lines.push(`${fffd.toLocaleString("en")} replacement characters (\uFFFD) in the ` +
      "spreadsheet file stand for bytes that are not part of a Shift JIS character; " +
      "vocout.csv keeps every byte.");
  }
  return lines.join("\n");
}

function showPreview(fields, count) {
  const body = $("preview").tBodies[0];
  body.replaceChildren();
  for (let r = 0; r < count; r++) {
    const tr = document.createElement("tr");
    for (let f = 0; f < 4; f++) {
      const td = document.createElement("td");
      td.textContent = fields[r * 4 + f];
      tr.append(td);
    }
    body.append(tr);
  }
  $("preview-area").hidden = count === 0;
}

function offer(link, parts, type) {
  link.href = URL.createObjectURL(new Blob(parts, { type }));
}

// The files of the list before are let go, so that their memory is.
function withdraw(link) {
  if (link.href) URL.revokeObjectURL(link.href);
  link.removeAttribute("href");
}

let running = null;

// The workers start with the page, so that compiling the conversion and
// filling its Shift JIS table are done while the file is being chosen.
const workersReady = (async () => {
  workers = Array.from({ length: WORKERS }, startWorker);
  // As many records as the conversion's buffers hold.
  const hellos = await Promise.all(workers.map((w) => w({ hello: true })));
  sliceRecs = hellos[0].sliceRecs;
  sheetHead = hellos[0].sheetHead;
  wasmMemoryLimit = hellos.reduce((sum, h) => sum + h.heapLimit, 0);
  document.body.dataset.ready = "true";
})();

async function convertFile(file) {
  await workersReady;
  const csvParts = [];
  const sheetParts = [sheetHead];
  const whole = Math.floor(file.size / REC_LEN);
  let done = 0;
  let fffd = 0;
  let readError = null;
  let previewed = false;

  $("downloads").hidden = true;
  withdraw($("csv"));
  withdraw($("utf8"));
  $("progress").max = Math.max(whole, 1);
  $("progress").value = 0;
  say(`Converting ${file.name}\u2026`);

  const take = (reply, nrec) => {
    if (reply.error) throw new Error(reply.error);
    csvParts.push(reply.csv);
    sheetParts.push(reply.sheet);
    fffd += reply.fffd;
    wasmMemoryBytes = reply.memory;
    if (reply.fields) {
      showPreview(reply.fields, Math.min(nrec, PREVIEW_RECS));
      previewed = true;
    }
    done += nrec;
    $("progress").value = done;
  };
  // Two slices for each worker are on their way at a time: one being
  // read or converted, one waiting.
  const inFlight = [];
  let sent = 0;
  let slice = 0;
  try {
    while (sent < whole) {
      const nrec = Math.min(sliceRecs, whole - sent);
      const convert = workers[slice % WORKERS];
      const preview = sent === 0 ? Math.min(nrec, PREVIEW_RECS) : 0;
      const reply = convert({ file, first: sent, nrec, preview });
      // A failed read is taken where its turn comes.
      reply.catch(() => {});
      inFlight.push({ nrec, reply });
      sent += nrec;
      slice += 1;
      if (inFlight.length >= 2 * WORKERS) {
        const { nrec: n, reply: r } = inFlight.shift();
        take(await r, n);
      }
    }
    while (inFlight.length) {
      const { nrec: n, reply } = inFlight.shift();
      take(await reply, n);
    }
  } catch (e) {
    readError = e.message || String(e);
    // What was sent before the failure still counts, in order.
    for (const { nrec: n, reply } of inFlight) {
      try {
        take(await reply, n);
      } catch (ignored) {
        break;
      }
    }
  }
  if (!previewed) showPreview([], 0);
  offer($("csv"), csvParts, "text/csv");
  offer($("utf8"), sheetParts, "text/csv;charset=utf-8");
  $("downloads").hidden = false;
  $("progress").value = $("progress").max;
  say(describe(done, readError ? done * REC_LEN : file.size, fffd, readError));
}

function start(file) {
  if (!file) return;
  // One conversion at a time; a new file waits for the one before.
  running = (running || Promise.resolve()).then(() => convertFile(file)).catch((e) => {
    say(`The conversion failed: ${e.message || e}`);
  });
}

$("glossa").addEventListener("change", (e) => start(e.target.files[0]));

// A file dropped anywhere on the page.
document.addEventListener("dragover", (e) => {
  e.preventDefault();
  document.body.classList.add("dragging");
});
document.addEventListener("dragleave", () => document.body.classList.remove("dragging"));
document.addEventListener("drop", (e) => {
  e.preventDefault();
  document.body.classList.remove("dragging");
  start(e.dataTransfer.files[0]);
});
