// The conversion of a chosen list: its slices handed out to the workers,
// their parts gathered into the two files, and what the status says.
// One list is converted at a time; a new choice stops the one that runs.
import { CHROMIUM, PREVIEW_RECS, REC_LEN } from "./constants.mjs";
import { $, say } from "./dom.mjs";
import { offer, showPreview, unreadable, withdraw } from "./downloads.mjs";
import { FIRST_SLICE_RECS, SLICE_RECS, pool, startPool } from "./pool.mjs";
import { describe, plural, readFailure } from "./status.mjs";
import { PARTS_PREFIX, dropWork, holdWork, workName } from "./storage.mjs";
import { offerBooksOf, withdrawBooks } from "./books.mjs";

// The workers' start, the conversion that runs (or null: a stopped
// conversion offers nothing), the one whose downloads are offered, how
// many were asked for, and the chain of them, each starting once the one
// before has let go of the workers.
const conversions = { ready: null, current: null, offered: null, jobs: 0,
  running: Promise.resolve() };

export function startWorkers() {
  conversions.ready = startPool();
  // Said on the page already; a conversion asked for then says it again.
  conversions.ready.catch(() => {});
}

export function stopCurrent() {
  if (!conversions.current) return;
  conversions.current.stopped = true;
  pool.stop(conversions.current.id);
}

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
    const reply = pool.workers[i % pool.workers.length]({ job: job.id, file, first: s.first,
      nrec: s.nrec, checkOnly: true });
    reply.catch(() => {});
    inFlight.push({ reply, s });
    if (inFlight.length >= 2 * pool.workers.length) await settle();
  }
  while (inFlight.length) await settle();
  return same;
}

// Chromium makes each Blob in its browser process, one at a time for all
// the workers, slower than a worker writes a file in the page's private
// storage; Firefox makes Blobs faster than it writes such files.
const PARTS_IN_FILES = CHROMIUM;

// Each worker's file of parts for this conversion, in a folder of its own
// that is this page's while the downloads are offered; the workers that
// have none (Chromium from the file system) keep their parts in a
// database of that name, where Chromium keeps Blobs on disk.
function openParts(job) {
  if (!PARTS_IN_FILES) return;
  const folder = workName(PARTS_PREFIX);
  job.release = holdWork(folder);
  // Each opens it before it reads its first slice; nothing waits for that.
  pool.workers.forEach((w, i) => w({ partsIn: { folder, name: `w${i}` } }).catch(() => {}));
}

// The parts as the downloads take them: the workers' files, closed, and a
// slice of one for each part kept in it.
async function partsOf(lists) {
  const files = await Promise.all(pool.workers.map((w) => w({ finish: true })));
  const lost = files.find((f) => f.error);
  if (lost) throw new Error(lost.error);
  const bytes = ({ part, w }) => (part.inFile ? files[w].file.slice(part.at, part.at + part.length) : part);
  return lists.map((list) => list.map(bytes));
}

async function convertFile(job) {
  const { file } = job;
  await conversions.ready;
  if (job.stopped) return;
  openParts(job);
  const csvParts = [];
  const sheetParts = [{ part: pool.sheetHead }];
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
    csvParts.push({ part: reply.csv, w });
    for (const part of reply.sheet) sheetParts.push({ part, w });
    fffd += reply.fffd;
    check = (check + reply.check) >>> 0;
    pool.memories[w] = reply.memory;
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
      const size = slice < pool.workers.length ? FIRST_SLICE_RECS : SLICE_RECS;
      const nrec = Math.min(size, whole - sent);
      const w = slice % pool.workers.length;
      const convert = pool.workers[w];
      const preview = sent === 0 ? Math.min(nrec, PREVIEW_RECS) : 0;
      const reply = convert({ job: job.id, file, first: sent, nrec, preview });
      // A failed read is taken where its turn comes.
      reply.catch(() => {});
      inFlight.push({ nrec, reply, w, first: sent });
      sent += nrec;
      slice += 1;
      if (inFlight.length >= 2 * pool.workers.length) {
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
    pool.stop(job.id);
  }
  // A file changed while it was read may be read without a word: Firefox
  // reads it as it now is, Chromium too where its size and time stayed (a
  // copy put in place by rename keeps them), and a read that fails may
  // come after slices that already hold new records. So every reading is
  // confirmed by a second, and only the slices before the first that
  // differs are kept.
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
  if (!job.stopped && slices.length > 0) {
    $("progress").value = 0;
    say(`Checking that ${file.name} did not change while it was read\u2026${job.note}`);
    const began = performance.now();
    const same = await readAgain(job, file, slices);
    job.secondReading = (performance.now() - began) / 1000;
    if (same < slices.length && !job.stopped) {
      changed = true;
      readError = readError ? readFailure(readError)
        : "its records read a second time differ from the first reading";
      giveUp(slices.length - same);
    }
  }
  // Nothing that could be confirmed is nothing to offer.
  const nothing = changed && done === 0;
  // The keyboard goes on from where the user will: the downloads, or the
  // file input when there are none, not the page's body.
  const onCancel = document.activeElement === $("cancel");
  $("cancel").hidden = true;
  const [csvBytes, sheetBytes] = await partsOf([csvParts, sheetParts]);
  // A conversion that offers nothing: no preview, an empty bar, and why.
  const offerNothing = (text) => {
    dropWork(job);
    showPreview([], 0);
    $("progress").value = 0;
    say(text);
    if (onCancel) $("glossa").focus();
  };
  if (job.stopped) {
    // Replaced by a new choice, which says what it does; or cancelled.
    if (conversions.current !== job) {
      dropWork(job);
      return;
    }
    conversions.current = null;
    offerNothing(`Stopped converting ${file.name} after ${plural(done, "record", "records")}: ` +
      "nothing to download.");
    return;
  }
  conversions.current = null;
  // Nothing is offered that would save nothing.
  const lost = nothing ? null : (await unreadable(csvBytes)) || (await unreadable(sheetBytes));
  if (lost) {
    offerNothing(`${file.name}: ${plural(done, "record", "records")} converted, but the ` +
      `browser could not keep the files made of them (it said: ${lost}): nothing to ` +
      "download. Free some disk space or memory and choose the file again, or convert it " +
      `with the console programs.${job.note}`);
    return;
  }
  if (nothing) {
    offerNothing(describe(file.name, 0, 0, 0, readError, null, changed) + job.note);
    return;
  }
  if (!previewed) showPreview([], 0);
  offer($("csv"), csvBytes, "text/csv");
  offer($("utf8"), sheetBytes, "text/csv;charset=utf-8");
  // The downloads before were withdrawn when this list was chosen; their
  // files are kept until now, for a download of them that may still run.
  if (conversions.offered) dropWork(conversions.offered);
  conversions.offered = job;
  // The workbook holds the records the two files hold.
  offerBooksOf({ file, records: done, check });
  $("from").textContent = `From ${file.name}:`;
  $("downloads").hidden = false;
  if (onCancel) $("csv").focus();
  // Where it stopped, when a read failed.
  $("progress").value = readError ? done : $("progress").max;
  if (job.secondReading !== undefined) $("progress").dataset.secondReading = job.secondReading;
  say(describe(file.name, done, readError ? done * REC_LEN : file.size, fffd, readError, looks,
    changed) + job.note);
}

// Starts converting `file`, stopping any conversion that runs; `note`
// says what else was asked for and not done.
export function start(file, note = "") {
  if (!file) return;
  // The input is cleared to take the same file again; this says which
  // file the status and the downloads are about.
  $("chosen").textContent = file.name;
  stopCurrent();
  withdrawBooks();
  conversions.jobs += 1;
  const job = { id: conversions.jobs, file, note, stopped: false, release: () => {} };
  conversions.current = job;
  // The one before has let go of the workers by the time this one starts.
  conversions.running = conversions.running.then(() => convertFile(job)).catch((e) => {
    say(`The conversion of ${file.name} failed: ${e.message || e}`);
  });
}
