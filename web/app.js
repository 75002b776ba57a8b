// The page: hands the chosen word list out to workers a slice of whole
// records at a time; each reads its slices and has the WebAssembly
// conversion (the console program's own code) turn them into lines of
// vocout.csv and rows of the spreadsheet file; the page offers both files.
// Nothing leaves the page.
"use strict";

const REC_LEN = 307;
const PREVIEW_RECS = 100;
// The records of each worker's first slice.
const FIRST_SLICE_RECS = 1024;

const $ = (id) => document.getElementById(id);

// The conversion's side, run in workers of their own: each reads the
// slices of whole records that it is given straight into the conversion's
// memory, one at a time, and gives back their part of each file as a
// Blob, and the texts of the first records for the preview. The page's
// own thread only hands out the slices.
function conversionWorker() {
  const ready = createVocout();
  const decoder = new TextDecoder("shift_jis");
  // Slices of a conversion that was stopped or replaced are not read.
  let stoppedBelow = 0;
  const slice = async ({ hello, sliceRecs, job, file, first, nrec, preview, checkOnly }) => {
    const vocout = await ready;
    const heap = () => vocout.HEAPU8;
    if (job < stoppedBelow) {
      self.postMessage({ skipped: true });
      return;
    }
    if (hello) {
      if (vocout._slice_setup(sliceRecs) !== sliceRecs) {
        self.postMessage({ error: "no memory for the conversion" });
        return;
      }
      const head = vocout._sheet_head();
      self.postMessage({
        heapLimit: vocout._heap_limit(),
        memory: heap().length,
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
    const check = vocout._slice_check(first, nrec) >>> 0;
    // The second reading of a list only compares the records with the first.
    if (checkOnly) {
      self.postMessage({ check });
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
    let looks = null;
    if (preview > 0) {
      const t = vocout._texts_of_slice(preview);
      const texts = vocout._slice_texts();
      fields = decoder.decode(heap().subarray(texts, texts + t)).split("\0");
      // How many of the slice's records end in CR LF, as a word list's do.
      const h = heap();
      const base = vocout._slice_in();
      let crlf = 0;
      for (let i = 0; i < nrec; i++) {
        const end = base + i * REC_LEN + REC_LEN - 2;
        if (h[end] === 13 && h[end + 1] === 10) crlf++;
      }
      looks = { checked: nrec, crlf };
    }
    self.postMessage({ csv, sheet: new Blob(rows), fffd, fields, looks, check,
      memory: heap().length });
  };
  // One slice after the other, in the order given; a stop is taken at once.
  let queue = Promise.resolve();
  self.onmessage = ({ data }) => {
    if (data.stopBelow) {
      stoppedBelow = Math.max(stoppedBelow, data.stopBelow);
      return;
    }
    queue = queue.then(() => slice(data));
  };
}

// A worker cannot be loaded from a file:// address, so it is made from
// the code this page has already loaded: a WebAssembly module's factory
// (`name`) and the function that the worker runs.
function workerOf(name, factory, run) {
  const source = [
    "var _scriptDir;",
    `var ${name} = ${factory.toString()};`,
    `const REC_LEN = ${REC_LEN};`,
    `(${run.toString()})();`,
  ].join("\n");
  return new Worker(URL.createObjectURL(new Blob([source], { type: "text/javascript" })));
}

function startWorker() {
  const worker = workerOf("createVocout", createVocout, conversionWorker);
  // Replies come in the order of the slices sent.
  const waiting = [];
  worker.onmessage = ({ data }) => waiting.shift().resolve(data);
  worker.onerror = (e) => {
    e.preventDefault();
    while (waiting.length) waiting.shift().reject(new Error(e.message || "the conversion failed"));
  };
  const send = (message) => new Promise((resolve, reject) => {
    waiting.push({ resolve, reject });
    worker.postMessage(message);
  });
  // No reply comes to a stop.
  send.stop = (job) => worker.postMessage({ stopBelow: job + 1 });
  send.terminate = () => worker.terminate();
  return send;
}

// Several workers read and convert slices side by side, each its own in
// turn (reading is what takes the time, and the browser reads several
// slices at once faster than one); the page takes their replies in the
// order of the slices.
const WORKERS = Math.max(2, Math.min(8, (navigator.hardwareConcurrency || 2) - 1));
// The records of a slice: a fixed number shared out among the workers, so
// that the memory they take together does not grow with their number.
const SLICE_RECS = Math.min(32768,
  Math.max(FIRST_SLICE_RECS, Math.floor(131072 / WORKERS / 1024) * 1024));
let workers = null;
// The spreadsheet file's first bytes, as the conversion writes them.
let sheetHead = null;
// The WebAssembly memory of all the workers' conversions, as each last
// said; the tests read these two.
/* exported wasmMemoryBytes, wasmMemoryLimit */
let wasmMemoryBytes = 0;
let memories = [];
const memoryTaken = () => memories.reduce((sum, m) => sum + m, 0);
// What all the workers' conversions may ever take together.
let wasmMemoryLimit = 0;

function say(text) {
  $("status").textContent = text;
}

function plural(n, one, many) {
  return `${n.toLocaleString("en")} ${n === 1 ? one : many}`;
}

// What a failed read of a local file means: Chromium says "network error"
// for a file changed, moved or removed since it was chosen, although the
// page sends nothing anywhere.
function readFailure(said) {
  return "the browser could not read it any more: it was changed, moved or removed after " +
    `it was chosen (the browser said: ${said})`;
}

// What the status says once a conversion has ended, in the user's words.
function describe(name, records, size, fffd, readError, looks, changed) {
  const lines = [`${name}: ${plural(records, "record", "records")} converted.`];
  const tail = size % REC_LEN;
  if (changed) {
    lines.push(`The file changed while it was read (${readError}). The downloads hold only ` +
      `the ${plural(records, "record", "records")} known to be as it was when chosen; choose ` +
      "the file again to convert it as it is now.");
  } else if (readError) {
    lines.push(`The file changed or went away while it was read (${readFailure(readError)}). ` +
      `The downloads hold the ${plural(records, "record", "records")} read ` +
      "before that, exactly; choose the file again to convert all of it. (The console " +
      "program would end with exit status 1.)");
  } else if (size === 0) {
    lines.push("The file is empty: it holds no records.");
  } else if (tail !== 0) {
    lines.push(`The list ends in a partial record of ${plural(tail, "byte", "bytes")}, which ` +
      "gives no line (the console program would end with exit status 1).");
  } else {
    lines.push("Every byte of the list became part of a line (exit status 0).");
  }
  if (size > 0 && size < REC_LEN) {
    lines.push(`This may not be a word list: it is shorter than one record (${REC_LEN} bytes).`);
  } else if (looks && looks.checked > 0 && looks.crlf * 2 < looks.checked) {
    lines.push(`This may not be a word list: ${plural(looks.checked - looks.crlf, "record",
      "records")} of the first ${looks.checked.toLocaleString("en")} do not end in CR LF, as ` +
      "the records of a word list do. The conversion is exact all the same.");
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

// vocout-sheet.xlsx is made when it is asked for, by a worker of its own
// that reads the list again a slice at a time and hands each to the
// console program's workbook writer. The writer's files are kept on disk
// in the browser's storage for the page (a folder of its own, named
// WORK_PREFIX and more), or where there is none in Blobs, so the worker's
// memory stays as it started, whatever the list's size. The writer's
// module is loaded with the first request.
const WORK_PREFIX = "vocout-xlsx-";

function xlsxWorker() {
  const read = (file, first, nrec) =>
    file.slice(first * REC_LEN, (first + nrec) * REC_LEN).arrayBuffer().then(
      (b) => {
        if (b.byteLength !== nrec * REC_LEN) throw new Error("the file is shorter than it was");
        return new Uint8Array(b);
      },
      (e) => { throw new Error(e.message || String(e)); });
  // Access handles to files in a folder of the page's storage, opened now:
  // the writer opens its files as it goes, and these can only be opened
  // asynchronously. None where the browser gives no such storage.
  const openWork = async (name, count) => {
    const work = { dir: null, files: [] };
    try {
      const root = await navigator.storage.getDirectory();
      work.dir = await root.getDirectoryHandle(name, { create: true });
      // Gone with all its files when the workbook is not made.
      work.drop = async () => {
        for (const f of work.files) f.handle.close();
        await root.removeEntry(name, { recursive: true });
      };
      for (let i = 0; i < count; i++) {
        const file = await work.dir.getFileHandle(`f${i}`, { create: true });
        work.files.push({ name: `f${i}`, file, handle: await file.createSyncAccessHandle() });
      }
    } catch (e) {
      if (work.drop) await work.drop().catch(() => {});
      return { dir: null, files: [] };
    }
    return work;
  };
  self.onmessage = async ({ data: { file, records, check, workName } }) => {
    // Whether a failure is the list's (its read) or the writer's.
    let reading = false;
    // The temporary files: a sheet's rows, each part of the workbook in
    // turn, the workbook itself, and a few more.
    const work = await openWork(workName, Math.ceil(records / 1e6) + 8);
    const say = async (message) => {
      if (work.drop) await work.drop().catch(() => {});
      self.postMessage(message);
    };
    try {
      const x = await createVocoutXlsx({ workHandles: work.files });
      const failed = () => {
        throw new Error(x.UTF8ToString(x._xlsx_error()));
      };
      if (!x._xlsx_open(records * 307)) failed();
      const per = x._xlsx_slice_records();
      let sum = 0;
      // The next slice is read while this one is written.
      let next = records > 0 ? read(file, 0, Math.min(per, records)) : null;
      for (let first = 0; first < records; first += per) {
        const nrec = Math.min(per, records - first);
        reading = true;
        const bytes = await next;
        reading = false;
        if (first + nrec < records) {
          next = read(file, first + nrec, Math.min(per, records - first - nrec));
          next.catch(() => {});
        }
        x.HEAPU8.set(bytes, x._xlsx_in());
        sum = (sum + (x._xlsx_check(first, nrec) >>> 0)) >>> 0;
        if (!x._xlsx_add(nrec)) failed();
        self.postMessage({ done: first + nrec });
      }
      if (sum !== check) {
        await say({ changed: true });
        return;
      }
      if (!x._xlsx_close()) failed();
      const out = x.fileOf("/work/vocout-sheet.xlsx");
      if (out.blob) {
        self.postMessage({ xlsx: out.blob });
        return;
      }
      // The workbook's file is read once its handle is closed; the others
      // are removed.
      for (const f of work.files) f.handle.close();
      for (const f of work.files) if (f.name !== out.name) await work.dir.removeEntry(f.name);
      const done = work.files.find((f) => f.name === out.name);
      self.postMessage({ xlsx: await done.file.getFile() });
    } catch (e) {
      await say({ error: e.message || String(e), reading });
    }
  };
}

// Removes the page's folders of workbook files but those locked: the
// workbook offered and the one being made (in this tab or another); the
// others were let go, or left by a page that was closed or reloaded.
async function clearWork() {
  try {
    const root = await navigator.storage.getDirectory();
    const held = navigator.locks ? ((await navigator.locks.query()).held || []).map((l) => l.name) : [];
    for await (const name of root.keys()) {
      if (name.startsWith(WORK_PREFIX) && !held.includes(name)) {
        await root.removeEntry(name, { recursive: true }).catch(() => {});
      }
    }
  } catch (e) {
    // No such storage here: nothing was kept in it.
  }
}

let xlsxScript = null;
function loadXlsxScript() {
  if (!xlsxScript) {
    xlsxScript = new Promise((resolve, reject) => {
      const script = document.createElement("script");
      script.src = "vocout-xlsx.js";
      script.onload = resolve;
      script.onerror = () => {
        xlsxScript = null;
        reject(new Error("vocout-xlsx.js, which makes the workbook, could not be loaded: " +
          "keep it beside this page"));
      };
      document.head.append(script);
    });
  }
  return xlsxScript;
}

// The list the downloads come from, and the workbook being made.
let converted = null;
let xlsxJob = null;

function xlsxIdle() {
  xlsxJob = null;
  $("xlsx-progress").hidden = true;
  $("cancel-xlsx").hidden = true;
  $("make-xlsx").disabled = false;
}

// A job's folder is let go, and removed once its worker has let go of it
// (a worker that is stopped closes its files a little later).
function dropWork(job) {
  job.release();
  for (const ms of [500, 2000, 8000]) setTimeout(() => clearWork(), ms);
}

// Stops the workbook being made, if one is.
function stopXlsx() {
  if (xlsxJob) {
    if (xlsxJob.worker) xlsxJob.worker.terminate();
    dropWork(xlsxJob);
  }
  xlsxIdle();
}

// The workbook is let go with the downloads it goes with, and its files;
// none can be asked for until a list is converted again.
let xlsxOffered = null;
function withdrawXlsx() {
  converted = null;
  stopXlsx();
  if (xlsxOffered) {
    dropWork(xlsxOffered);
    xlsxOffered = null;
  }
  withdraw($("xlsx"));
  $("xlsx").hidden = true;
  $("make-xlsx").hidden = false;
  $("xlsx-status").textContent = "";
}

async function makeXlsx() {
  const list = converted;
  if (!list) return;
  stopXlsx();
  const workName = `${WORK_PREFIX}${Date.now()}-${Math.random().toString(36).slice(2)}`;
  const job = { worker: null, release: () => {} };
  xlsxJob = job;
  // The folder of its files is this page's while the workbook is offered.
  if (navigator.locks) {
    navigator.locks.request(workName, () => new Promise((resolve) => { job.release = resolve; }))
      .catch(() => {});
  }
  const status = $("xlsx-status");
  const bar = $("xlsx-progress");
  $("make-xlsx").disabled = true;
  bar.max = Math.max(list.records, 1);
  bar.value = 0;
  bar.hidden = false;
  $("cancel-xlsx").hidden = false;
  // The button pressed is now disabled: the focus goes where the user can
  // go on, not to the page's body.
  $("cancel-xlsx").focus();
  status.textContent = `Making vocout-sheet.xlsx from ${list.file.name}\u2026`;
  const began = performance.now();
  try {
    await loadXlsxScript();
  } catch (e) {
    if (xlsxJob === job) {
      stopXlsx();
      $("xlsx-status").textContent = e.message;
    }
    return;
  }
  if (xlsxJob !== job) return;
  job.worker = workerOf("createVocoutXlsx", createVocoutXlsx, xlsxWorker);
  const end = (text) => {
    job.worker.terminate();
    xlsxIdle();
    status.textContent = text;
  };
  const failed = (text) => {
    end(text);
    dropWork(job);
  };
  job.worker.onerror = (e) => {
    e.preventDefault();
    if (xlsxJob === job) failed(`vocout-sheet.xlsx could not be made: ${e.message || "the worker failed"}.`);
  };
  job.worker.onmessage = ({ data }) => {
    if (xlsxJob !== job) return;
    if (data.done !== undefined) {
      bar.value = data.done;
    } else if (data.changed) {
      failed(`vocout-sheet.xlsx could not be made: ${list.file.name} changed since it was ` +
        "converted (its records now are not the ones in the downloads). Choose the file again.");
    } else if (data.error) {
      failed(data.reading
        ? `vocout-sheet.xlsx could not be made: ${list.file.name} changed or went away since ` +
          `it was converted (${readFailure(data.error)}). Choose the file again.`
        : `vocout-sheet.xlsx could not be made: ${data.error}.`);
    } else {
      const seconds = (performance.now() - began) / 1000;
      end("");
      xlsxOffered = job;
      const link = $("xlsx");
      link.href = URL.createObjectURL(data.xlsx);
      link.dataset.seconds = seconds.toFixed(3);
      link.hidden = false;
      const hadFocus = document.activeElement === $("cancel-xlsx") ||
        document.activeElement === document.body;
      $("make-xlsx").hidden = true;
      if (hadFocus) link.focus();
      status.textContent = ` (${plural(list.records, "record", "records")}, made in ` +
        `${seconds.toFixed(1)} s)`;
    }
  };
  job.worker.postMessage({ file: list.file, records: list.records, check: list.check,
    workName });
}

$("make-xlsx").addEventListener("click", () => makeXlsx());
$("cancel-xlsx").addEventListener("click", () => {
  if (!xlsxJob) return;
  stopXlsx();
  $("xlsx-status").textContent = "Stopped making vocout-sheet.xlsx.";
  $("make-xlsx").focus();
});
// What a page closed before left in the storage.
clearWork();

let running = null;

// The workers start with the page, so that compiling the conversion and
// filling its Shift JIS table are done while the file is being chosen.
const workersReady = (async () => {
  // A worker that the browser cannot give its memory to (many tabs, a
  // page loaded again and again before the last one's memory is free)
  // fails as it starts: the others do the work; when none starts, the
  // page tries again a little later, and then says so instead of waiting
  // forever.
  let said = [];
  for (let attempt = 0; attempt < 4 && said.length === 0; attempt++) {
    if (attempt > 0) await new Promise((resolve) => setTimeout(resolve, 500 * attempt));
    const started = Array.from({ length: WORKERS }, startWorker);
    const hellos = await Promise.allSettled(started.map((w) =>
      w({ hello: true, sliceRecs: SLICE_RECS })));
    const up = hellos.map((h) => h.status === "fulfilled" && !h.value.error);
    workers = started.filter((w, i) => up[i]);
    started.forEach((w, i) => { if (!up[i]) w.terminate(); });
    said = hellos.filter((h, i) => up[i]).map((h) => h.value);
  }
  if (said.length === 0) {
    say("This page could not start its conversion: the browser gave it no memory for it. " +
      "Close other tabs, or reload the page.");
    throw new Error("no conversion could start");
  }
  memories = said.map((h) => h.memory);
  wasmMemoryBytes = memoryTaken();
  sheetHead = said[0].sheetHead;
  wasmMemoryLimit = said.reduce((sum, h) => sum + h.heapLimit, 0);
  document.body.dataset.ready = "true";
})();
// Said on the page already; a conversion asked for then says it again.
workersReady.catch(() => {});

// The conversion that runs, or null. A new choice stops it at once, and
// so does the Cancel button; a stopped conversion offers nothing.
let current = null;
let jobs = 0;

function stopCurrent() {
  if (!current) return;
  current.stopped = true;
  if (workers) for (const w of workers) w.stop(current.id);
}

// Chromium (its user agent says Chrome/, or HeadlessChrome/) refuses to
// read a file that changed after it was chosen; other browsers read it as
// it now is (Firefox), so there the list is read twice.
const REFUSES_CHANGED_FILES = /Chrome\//.test(navigator.userAgent);

// Reads the slices of the first reading again, only to compare their
// records; returns how many slices from the first are the same.
async function readAgain(job, file, slices) {
  const inFlight = [];
  let same = 0;
  let differs = false;
  const settle = async () => {
    const { reply, s } = inFlight.shift();
    let r;
    try {
      r = await reply;
    } catch (e) {
      r = { error: e.message || String(e) };
    }
    if (!differs && !r.error && !r.skipped && r.check === s.check) {
      same += 1;
      $("progress").value = s.first + s.nrec;
    } else {
      differs = true;
    }
  };
  for (let i = 0; i < slices.length && !differs && !job.stopped; i++) {
    const s = slices[i];
    const reply = workers[i % workers.length]({ job: job.id, file, first: s.first, nrec: s.nrec,
      checkOnly: true });
    reply.catch(() => {});
    inFlight.push({ reply, s });
    if (inFlight.length >= 2 * workers.length) await settle();
  }
  while (inFlight.length) await settle();
  return same;
}

async function convertFile(job) {
  const { file } = job;
  await workersReady;
  if (job.stopped) return;
  const csvParts = [];
  const sheetParts = [sheetHead];
  const whole = Math.floor(file.size / REC_LEN);
  let done = 0;
  let fffd = 0;
  let readError = null;
  let previewed = false;
  let looks = null;
  let check = 0;

  $("downloads").hidden = true;
  withdraw($("csv"));
  withdraw($("utf8"));
  $("progress").max = Math.max(whole, 1);
  $("progress").value = 0;
  $("cancel").hidden = false;
  say(`Converting ${file.name}\u2026${job.note}`);

  // What the downloads held after each slice taken, so that the slices
  // read while the file may have been changing can be given up again.
  const states = [];
  const slices = [];
  const take = (reply, nrec, w, first) => {
    if (reply.error) throw new Error(reply.error);
    if (reply.skipped) return;
    states.push({ csv: csvParts.length, sheet: sheetParts.length, done, fffd, check });
    slices.push({ first, nrec, check: reply.check });
    csvParts.push(reply.csv);
    sheetParts.push(reply.sheet);
    fffd += reply.fffd;
    check = (check + reply.check) >>> 0;
    memories[w] = reply.memory;
    wasmMemoryBytes = memoryTaken();
    if (reply.fields) {
      showPreview(reply.fields, Math.min(nrec, PREVIEW_RECS));
      previewed = true;
    }
    if (reply.looks) looks = reply.looks;
    done += nrec;
    $("progress").value = done;
  };
  // Two slices for each worker are on their way at a time: one being
  // read or converted, one waiting. The first round is small, so that the
  // progress bar moves from the start.
  const inFlight = [];
  let sent = 0;
  let slice = 0;
  try {
    while (sent < whole && !job.stopped) {
      const size = slice < workers.length ? FIRST_SLICE_RECS : SLICE_RECS;
      const nrec = Math.min(size, whole - sent);
      const w = slice % workers.length;
      const convert = workers[w];
      const preview = sent === 0 ? Math.min(nrec, PREVIEW_RECS) : 0;
      const reply = convert({ job: job.id, file, first: sent, nrec, preview });
      // A failed read is taken where its turn comes.
      reply.catch(() => {});
      inFlight.push({ nrec, reply, w, first: sent });
      sent += nrec;
      slice += 1;
      if (inFlight.length >= 2 * workers.length) {
        const { nrec: n, reply: r, w: from, first: at } = inFlight.shift();
        take(await r, n, from, at);
      }
    }
    while (inFlight.length && !job.stopped) {
      const { nrec: n, reply, w: from, first: at } = inFlight.shift();
      take(await reply, n, from, at);
    }
  } catch (e) {
    readError = e.message || String(e);
    // The workers let the rest go.
    for (const w of workers) w.stop(job.id);
  }
  // A read fails (Chromium) once the file has changed since it was chosen;
  // the slices read at the same time, up to the window of those in
  // flight, may hold the new bytes or a mix, so they are given up too: the
  // downloads end where the file was certainly as chosen.
  let changed = false;
  const giveUp = (n) => {
    const keep = Math.max(0, states.length - n);
    if (keep >= states.length) return;
    const at = states[keep];
    csvParts.length = at.csv;
    sheetParts.length = at.sheet;
    ({ done, fffd, check } = at);
    states.length = keep;
    slices.length = keep;
  };
  if (readError && !job.stopped) giveUp(2 * workers.length);
  if (!readError && !job.stopped && whole > 0) {
    // Read once more: Chromium refuses it if the file changed meanwhile.
    try {
      await file.slice(0, 1).arrayBuffer();
    } catch (e) {
      readError = e.message || String(e);
      changed = true;
      giveUp(2 * workers.length);
    }
  }
  if (!readError && !job.stopped && whole > 0 && !REFUSES_CHANGED_FILES) {
    // Firefox reads a changed file as it now is, with no word: the list is
    // read a second time and each slice's records compared with the first
    // reading; only the slices before the first that differs are kept.
    $("progress").value = 0;
    say(`Checking that ${file.name} did not change while it was read\u2026${job.note}`);
    const began = performance.now();
    const same = await readAgain(job, file, slices);
    job.secondReading = (performance.now() - began) / 1000;
    if (same < slices.length && !job.stopped) {
      changed = true;
      readError = "its records read a second time differ from the first reading";
      giveUp(slices.length - same);
    }
  }
  $("cancel").hidden = true;
  if (job.stopped) {
    // Replaced by a new choice, which says what it does; or cancelled.
    if (current === job) {
      say(`Stopped converting ${file.name} after ${plural(done, "record", "records")}: ` +
        "nothing to download.");
      current = null;
    }
    return;
  }
  current = null;
  if (!previewed) showPreview([], 0);
  offer($("csv"), csvParts, "text/csv");
  offer($("utf8"), sheetParts, "text/csv;charset=utf-8");
  // The workbook holds the records the two files hold.
  converted = { file, records: done, check };
  $("from").textContent = `From ${file.name}:`;
  $("downloads").hidden = false;
  // Where it stopped, when a read failed.
  $("progress").value = readError ? done : $("progress").max;
  if (job.secondReading !== undefined) $("progress").dataset.secondReading = job.secondReading;
  say(describe(file.name, done, readError ? done * REC_LEN : file.size, fffd, readError, looks,
    changed) + job.note);
}

// Starts converting `file`, stopping any conversion that runs; `note`
// says what else was asked for and not done.
function start(file, note = "") {
  if (!file) return;
  // The input is cleared to take the same file again; this says which
  // file the status and the downloads are about.
  $("chosen").textContent = file.name;
  stopCurrent();
  withdrawXlsx();
  jobs += 1;
  const job = { id: jobs, file, note, stopped: false };
  current = job;
  // The one before has let go of the workers by the time this one starts.
  running = (running || Promise.resolve()).then(() => convertFile(job)).catch((e) => {
    say(`The conversion of ${file.name} failed: ${e.message || e}`);
  });
}

$("glossa").addEventListener("change", (e) => {
  const file = e.target.files[0];
  // Cleared, so that choosing the same file again converts it again.
  e.target.value = "";
  start(file);
});

$("cancel").addEventListener("click", () => stopCurrent());

// A file dropped anywhere on the page.
document.addEventListener("dragover", (e) => {
  e.preventDefault();
  document.body.classList.add("dragging");
});
document.addEventListener("dragleave", () => document.body.classList.remove("dragging"));
document.addEventListener("drop", (e) => {
  e.preventDefault();
  document.body.classList.remove("dragging");
  // The input would still show a file chosen before.
  $("glossa").value = "";
  const all = Array.from(e.dataTransfer.files);
  const items = Array.from(e.dataTransfer.items || []);
  // Folders come as files too; their entries tell them apart.
  const isFolder = all.map((f, i) => {
    const entry = items[i] && items[i].webkitGetAsEntry ? items[i].webkitGetAsEntry() : null;
    return Boolean(entry && entry.isDirectory);
  });
  const files = all.filter((f, i) => !isFolder[i]);
  const folders = all.filter((f, i) => isFolder[i]);
  if (!all.length) return;
  const folderNote = folders.length ? `${folders.map((f) => f.name).join(", ")} ` +
    `${folders.length === 1 ? "is a folder" : "are folders"}, not a word list: drop the word ` +
    "list itself (glossa.dat)." : "";
  if (!files.length) {
    stopCurrent();
    $("downloads").hidden = true;
    withdrawXlsx();
    say(folderNote);
    return;
  }
  const others = files.length - 1;
  let note = others > 0 ? `\nOnly one list is converted at a time: this is ` +
    `${files[0].name}; ${plural(others, "other file was", "other files were")} left alone.` : "";
  if (folderNote) note += `\n${folderNote.replace(/: drop .*$/, "; it was left alone.")}`;
  start(files[0], note);
});
