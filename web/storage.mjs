// The workbook's files in the page's private storage (a folder for each
// workbook) or, where the page has none, its chunks in IndexedDB (a
// database for each), named WORK_PREFIX and more, and the two downloads'
// parts (a folder for each conversion, PARTS_PREFIX and more); each held
// by a Web Lock while it is made or offered, and removed once let go.
export const WORK_PREFIX = "vocout-xlsx-";
export const PARTS_PREFIX = "vocout-csv-";

// A name of its own for such a folder.
export const workName = (prefix) => `${prefix}${Date.now()}-${Math.random().toString(36).slice(2)}`;

// Holds the lock on `name` (where the browser has locks); returns what
// lets it go, also before the browser has granted it.
export function holdWork(name) {
  let released = false;
  let release = () => { released = true; };
  if (navigator.locks) {
    navigator.locks.request(name, () => (released ? undefined
      : new Promise((resolve) => { release = resolve; }))).catch(() => {});
  }
  return () => release();
}

// Removes the page's folders and databases of workbook files and of
// downloads' parts but those locked: those offered and being made (in
// this tab or another); the others were let go, or left by a page that
// was closed or reloaded.
export async function clearWork() {
  const held = navigator.locks
    ? ((await navigator.locks.query().catch(() => ({}))).held || []).map((l) => l.name) : [];
  const mine = (name) => name && (name.startsWith(WORK_PREFIX) || name.startsWith(PARTS_PREFIX)) &&
    !held.includes(name);
  try {
    const root = await navigator.storage.getDirectory();
    for await (const name of root.keys()) {
      if (mine(name)) await root.removeEntry(name, { recursive: true }).catch(() => {});
    }
  } catch (e) {
    // No such storage here: the workbooks' chunks went to IndexedDB.
  }
  try {
    for (const { name } of await indexedDB.databases()) if (mine(name)) indexedDB.deleteDatabase(name);
  } catch (e) {
    // No IndexedDB here either: nothing was kept.
  }
}

// A job's folder is let go, and removed once its worker has let go of it
// (a worker that is stopped closes its files a little later).
export function dropWork(job) {
  job.release();
  for (const ms of [500, 2000, 8000]) setTimeout(() => clearWork(), ms);
}
