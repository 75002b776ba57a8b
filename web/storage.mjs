// The workbook's files in the page's private storage: a folder for each
// workbook, named WORK_PREFIX and more, held by a Web Lock while its
// workbook is made or offered, and removed once let go.
export const WORK_PREFIX = "vocout-xlsx-";

// Removes the page's folders of workbook files but those locked: the
// workbook offered and the one being made (in this tab or another); the
// others were let go, or left by a page that was closed or reloaded.
export async function clearWork() {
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

// A job's folder is let go, and removed once its worker has let go of it
// (a worker that is stopped closes its files a little later).
export function dropWork(job) {
  job.release();
  for (const ms of [500, 2000, 8000]) setTimeout(() => clearWork(), ms);
}
