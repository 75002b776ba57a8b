// vocout-sheet.xlsx, made when it is asked for from the list the
// downloads come from, by a worker of its own (xlsx-worker.mjs); the
// writer's module is loaded with the first request.
import { $ } from "./dom.mjs";
import { withdraw } from "./downloads.mjs";
import { workerOf } from "./pool.mjs";
import { plural, readFailure } from "./status.mjs";
import { WORK_PREFIX, dropWork } from "./storage.mjs";
import { xlsxWorker } from "./xlsx-worker.mjs";

// The list the downloads come from (its file, records and their check),
// the workbook being made, and the one offered.
const book = { list: null, job: null, offered: null };

export function offerWorkbookOf(list) {
  book.list = list;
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

function idle() {
  book.job = null;
  $("xlsx-progress").hidden = true;
  $("cancel-xlsx").hidden = true;
  $("make-xlsx").disabled = false;
}

// Stops the workbook being made, if one is.
function stopXlsx() {
  if (book.job) {
    if (book.job.worker) book.job.worker.terminate();
    dropWork(book.job);
  }
  idle();
}

// The workbook is let go with the downloads it goes with, and its files;
// none can be asked for until a list is converted again.
export function withdrawXlsx() {
  book.list = null;
  stopXlsx();
  if (book.offered) {
    dropWork(book.offered);
    book.offered = null;
  }
  withdraw($("xlsx"));
  $("xlsx").hidden = true;
  $("make-xlsx").hidden = false;
  $("xlsx-status").textContent = "";
}

export async function makeXlsx() {
  const list = book.list;
  if (!list) return;
  stopXlsx();
  const workName = `${WORK_PREFIX}${Date.now()}-${Math.random().toString(36).slice(2)}`;
  const job = { worker: null, release: () => {} };
  book.job = job;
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
    if (book.job === job) {
      stopXlsx();
      $("xlsx-status").textContent = e.message;
    }
    return;
  }
  if (book.job !== job) return;
  job.worker = workerOf("createVocoutXlsx", createVocoutXlsx, xlsxWorker);
  const end = (text) => {
    job.worker.terminate();
    idle();
    status.textContent = text;
  };
  const failed = (text) => {
    end(text);
    dropWork(job);
  };
  job.worker.onerror = (e) => {
    e.preventDefault();
    if (book.job === job) failed(`vocout-sheet.xlsx could not be made: ${e.message || "the worker failed"}.`);
  };
  job.worker.onmessage = ({ data }) => {
    if (book.job !== job) return;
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
      book.offered = job;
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

export function cancelXlsx() {
  if (!book.job) return;
  stopXlsx();
  $("xlsx-status").textContent = "Stopped making vocout-sheet.xlsx.";
  $("make-xlsx").focus();
}
