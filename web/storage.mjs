// The workbook's files in the page's private storage (a folder for each
// workbook) or, where the page has none, its chunks in IndexedDB (a
// database for each), named WORK_PREFIX and more, held by a Web Lock
// while its workbook is made or offered, and removed once let go.
export const WORK_PREFIX = "vocout-xlsx-";

// Removes the page's folders and databases of workbook files but those
// locked: the workbook offered and the one being made (in this tab or
// another); the others were let go, or left by a page that was closed or
// reloaded.
export async function clearWork() {
  const held = navigator.locks
    ? ((await navigator.locks.query().catch(() => ({}))).held || []).map((l) => l.name) : [];
  const mine = (name) => name && name.startsWith(WORK_PREFIX) && !held.includes(name);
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
