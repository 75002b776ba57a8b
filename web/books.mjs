// The files made when they are asked for from the list the downloads come
// from: vocout-sheet.xlsx and vocout-cards.apkg, each by a worker of its
// own (book-worker.mjs) with the console program's writer, whose module is
// loaded with the first request.
import { bookWorker } from "./book-worker.mjs";
import { $ } from "./dom.mjs";
import { withdraw } from "./downloads.mjs";
import { workerOf } from "./pool.mjs";
import { plural, readFailure } from "./status.mjs";
import { WORK_PREFIX, dropWork, holdWork, workName } from "./storage.mjs";

// Each file: its kind (the page's element ids are "make-" and more before
// it), its name, the writer's script and the function the script gives.
const BOOKS = [
  { kind: "xlsx", name: "vocout-sheet.xlsx", script: "vocout-xlsx.js", factory: "createVocoutXlsx",
    what: "the workbook" },
  { kind: "apkg", name: "vocout-cards.apkg", script: "vocout-apkg.js", factory: "createVocoutApkg",
    what: "the flashcard package" },
];

// The list the downloads come from (its file, records and their check),
// and for each file the one being made and the one offered.
let list = null;
const state = new Map(BOOKS.map((b) => [b.kind, { job: null, offered: null, script: null }]));

export function offerBooksOf(l) {
  list = l;
}

// The links a file is offered by: the package's changes package too.
const linksOf = (book) => [$(book.kind), ...(book.kind === "apkg" ? [$("apkg-changes")] : [])];

function loadScript(book) {
  const s = state.get(book.kind);
  if (!s.script) {
    s.script = new Promise((resolve, reject) => {
      const script = document.createElement("script");
      script.src = book.script;
      script.onload = resolve;
      script.onerror = () => {
        s.script = null;
        reject(new Error(`${book.script}, which makes ${book.what}, could not be loaded: ` +
          "keep it beside this page"));
      };
      document.head.append(script);
    });
  }
  return s.script;
}

function idle(book) {
  state.get(book.kind).job = null;
  $(`${book.kind}-progress`).hidden = true;
  $(`cancel-${book.kind}`).hidden = true;
  $(`make-${book.kind}`).disabled = false;
}

// Stops the file being made, if one is.
function stop(book) {
  const job = state.get(book.kind).job;
  if (job) {
    if (job.worker) job.worker.terminate();
    dropWork(job);
  }
  idle(book);
}

// The files are let go with the downloads they go with, and their own
// files; none can be asked for until a list is converted again.
export function withdrawBooks() {
  list = null;
  for (const book of BOOKS) {
    const s = state.get(book.kind);
    stop(book);
    if (s.offered) {
      dropWork(s.offered);
      s.offered = null;
    }
    for (const link of linksOf(book)) {
      withdraw(link);
      link.hidden = true;
    }
    $(`make-${book.kind}`).hidden = false;
    $(`${book.kind}-status`).textContent = "";
  }
}

async function make(book) {
  const from = list;
  if (!from) return;
  const s = state.get(book.kind);
  stop(book);
  // The package the user made last, and whether the changes alone are
  // asked for too: the console program's --since and --changes.
  const earlier = book.kind === "apkg" ? $("apkg-earlier").files[0] || null : null;
  const changes = book.kind === "apkg" && $("apkg-changes-too").checked;
  for (const link of linksOf(book).slice(1)) {
    withdraw(link);
    link.hidden = true;
  }
  const name = workName(WORK_PREFIX);
  // The folder of its files is this page's while the file is offered.
  const job = { worker: null, release: holdWork(name) };
  s.job = job;
  const status = $(`${book.kind}-status`);
  const bar = $(`${book.kind}-progress`);
  $(`make-${book.kind}`).disabled = true;
  bar.max = Math.max(from.records, 1);
  bar.value = 0;
  bar.hidden = false;
  $(`cancel-${book.kind}`).hidden = false;
  // The button pressed is now disabled: the focus goes where the user can
  // go on, not to the page's body.
  $(`cancel-${book.kind}`).focus();
  status.textContent = `Making ${book.name} from ${from.file.name}\u2026`;
  const began = performance.now();
  try {
    await loadScript(book);
  } catch (e) {
    if (s.job === job) {
      stop(book);
      status.textContent = e.message;
      $(`make-${book.kind}`).focus();
    }
    return;
  }
  if (s.job !== job) return;
  job.worker = workerOf(book.factory, globalThis[book.factory], bookWorker);
  const end = (text) => {
    job.worker.terminate();
    idle(book);
    status.textContent = text;
  };
  // A failure takes the Cancel button away: the keyboard goes on from the
  // button that makes the file again.
  const failed = (text) => {
    const onCancel = document.activeElement === $(`cancel-${book.kind}`);
    end(text);
    dropWork(job);
    if (onCancel || document.activeElement === document.body) $(`make-${book.kind}`).focus();
  };
  job.worker.onerror = (e) => {
    e.preventDefault();
    if (s.job !== job) return;
    const said = e.message || "the worker failed";
    failed(/\bOOM\b|out of memory/i.test(said)
      ? `${book.name} could not be made: the browser gave this page too little memory for ` +
        `${plural(from.records, "record", "records")}; close other tabs and try again, or ` +
        "make it with the console program, vocout-sheet -f " + book.kind + "."
      : `${book.name} could not be made: ${said}.`);
  };
  job.worker.onmessage = ({ data }) => {
    if (s.job !== job) return;
    if (data.done !== undefined) {
      bar.value = data.done;
    } else if (data.changed) {
      failed(`${book.name} could not be made: ${from.file.name} changed since it was ` +
        "converted (its records now are not the ones in the downloads). Choose the file again.");
    } else if (data.earlier) {
      failed(`${book.name} could not be made: ${earlier.name}, the package made last, ` +
        `${data.earlier}.`);
    } else if (data.error) {
      failed(data.reading
        ? `${book.name} could not be made: ${from.file.name} changed or went away since ` +
          `it was converted (${readFailure(data.error)}). Choose the file again.`
        : `${book.name} could not be made: ${data.error}.`);
    } else {
      const seconds = (performance.now() - began) / 1000;
      end("");
      s.offered = job;
      const link = $(book.kind);
      link.href = URL.createObjectURL(data.made);
      link.dataset.seconds = seconds.toFixed(3);
      link.hidden = false;
      if (data.changes) {
        const more = $("apkg-changes");
        more.href = URL.createObjectURL(data.changes);
        more.hidden = false;
      }
      const hadFocus = document.activeElement === $(`cancel-${book.kind}`) ||
        document.activeElement === document.body;
      $(`make-${book.kind}`).hidden = true;
      if (hadFocus) link.focus();
      status.textContent = ` (${plural(from.records, "record", "records")}, made in ` +
        `${seconds.toFixed(1)} s)` + (data.news ? `\n${data.news.trimEnd()}` : "");
    }
  };
  job.worker.postMessage({ kind: book.kind, factory: book.factory, out: `/work/${book.name}`,
    file: from.file, records: from.records, check: from.check, workName: name, earlier, changes });
}

function cancel(book) {
  if (!state.get(book.kind).job) return;
  stop(book);
  $(`${book.kind}-status`).textContent = `Stopped making ${book.name}.`;
  $(`make-${book.kind}`).focus();
}

// The page's buttons for each file.
export function wireBooks() {
  for (const book of BOOKS) {
    $(`make-${book.kind}`).addEventListener("click", () => make(book));
    $(`cancel-${book.kind}`).addEventListener("click", () => cancel(book));
  }
}
