// The conversion's workers: several read and convert slices side by side,
// each its own in turn (reading is what takes the time, and the browser
// reads several slices at once faster than one); the page takes their
// replies in the order of the slices.
import { CHROMIUM, REC_LEN } from "./constants.mjs";
import { conversionWorker } from "./conversion-worker.mjs";
import { say } from "./dom.mjs";

// The records of each worker's first slice.
export const FIRST_SLICE_RECS = 1024;
const WORKERS = Math.max(2, Math.min(8, (navigator.hardwareConcurrency || 2) - 1));
// The records of a slice: a fixed number shared out among the workers, so
// that the memory they take together does not grow with their number.
export const SLICE_RECS = Math.min(32768,
  Math.max(FIRST_SLICE_RECS, Math.floor(131072 / WORKERS / 1024) * 1024));

// Each worker reads a slice while it converts the one before in Chromium;
// in Firefox that made the conversion slower (1.37 times the read-only
// page against 1.22).
const READ_AHEAD = CHROMIUM;

// A worker cannot be loaded from a file:// address, so it is made from
// the code this page has already loaded: a WebAssembly module's factory
// (`name`) and the function that the worker runs.
export function workerOf(name, factory, run) {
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

// The workers that started, the spreadsheet file's first bytes as the
// conversion writes them, and the WebAssembly memory of each worker's
// conversion as it last said.
export const pool = {
  workers: null,
  sheetHead: null,
  memories: [],
  limit: 0, // what all the workers' conversions may ever take together
  taken() {
    return this.memories.reduce((sum, m) => sum + m, 0);
  },
  // Stops the slices of job `id` that are still to come.
  stop(id) {
    if (this.workers) for (const w of this.workers) w.stop(id);
  },
};

// Starts the workers, so that compiling the conversion and filling its
// Shift JIS table are done while the file is being chosen. A worker that
// the browser cannot give its memory to (many tabs, a page loaded again
// and again before the last one's memory is free) fails as it starts: the
// others do the work; when none starts, the page tries again a little
// later, and then says so instead of waiting forever.
export async function startPool() {
  let said = [];
  for (let attempt = 0; attempt < 4 && said.length === 0; attempt++) {
    if (attempt > 0) await new Promise((resolve) => setTimeout(resolve, 500 * attempt));
    const started = Array.from({ length: WORKERS }, startWorker);
    const hellos = await Promise.allSettled(started.map((w) =>
      w({ hello: true, sliceRecs: SLICE_RECS, readAhead: READ_AHEAD })));
    const up = hellos.map((h) => h.status === "fulfilled" && !h.value.error);
    pool.workers = started.filter((w, i) => up[i]);
    started.forEach((w, i) => { if (!up[i]) w.terminate(); });
    said = hellos.filter((h, i) => up[i]).map((h) => h.value);
  }
  if (said.length === 0) {
    say("This page could not start its conversion: the browser gave it no memory for it. " +
      "Close other tabs, or reload the page.");
    throw new Error("no conversion could start");
  }
  pool.memories = said.map((h) => h.memory);
  pool.sheetHead = said[0].sheetHead;
  pool.limit = said.reduce((sum, h) => sum + h.heapLimit, 0);
  document.body.dataset.ready = "true";
}
