// The worker that makes a file from the list when it is asked for: the
// workbook (vocout-sheet.xlsx) or the flashcard package
// (vocout-cards.apkg). Its function is the worker's whole source (books.mjs
// makes the worker from it, with REC_LEN and the writer's module before
// it), so it names nothing outside itself.
/* global REC_LEN */

// It reads the list again a slice at a time and hands each to the console
// program's writer of the file, whose functions are named after the file's
// kind (xlsx_open, apkg_open, ...). The writer's files are kept on disk in
// the browser's storage for the page (a folder of its own, named
// WORK_PREFIX and more), or where there is none in Blobs, so the worker's
// memory stays as it started, whatever the list's size. The writer's
// module is loaded with the first request.
export function bookWorker() {
  const read = (file, first, nrec) =>
    file.slice(first * REC_LEN, (first + nrec) * REC_LEN).arrayBuffer().then(
      (b) => {
        if (b.byteLength !== nrec * REC_LEN) throw new Error("the file is shorter than it was");
        return new Uint8Array(b);
      },
      (e) => { throw new Error(e.message || String(e)); });
  // A database of the same name for the writer's chunks, where the page
  // has no private file system; null where there is none either.
  const openDb = (name) => new Promise((resolve) => {
    let r;
    try {
      r = indexedDB.open(name, 1);
    } catch (e) {
      resolve(null);
      return;
    }
    r.onupgradeneeded = () => r.result.createObjectStore("chunks");
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => resolve(null);
  });
  // Access handles to files in a folder of the page's storage, opened now:
  // the writer opens its files as it goes, and these can only be opened
  // asynchronously. None where the browser gives no such storage: then a
  // database for its chunks (workfs.js).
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
      const db = await openDb(name);
      return {
        dir: null,
        files: [],
        db,
        drop: db && (async () => {
          db.close();
          indexedDB.deleteDatabase(name);
        }),
      };
    }
    return work;
  };
  self.onmessage = async ({ data: { kind, factory, out, file, records, check, workName } }) => {
    // Whether a failure is the list's (its read) or the writer's.
    let reading = false;
    // The temporary files: for a workbook a sheet's rows, each part of the
    // workbook in turn, the workbook itself, and a few more; for a package
    // its database, the database's temporary store and the package.
    const work = await openWork(workName, Math.ceil(records / 1e6) + 8);
    const say = async (message) => {
      if (work.drop) await work.drop().catch(() => {});
      self.postMessage(message);
    };
    try {
      const x = await self[factory]({ workHandles: work.files, workDb: work.db || null });
      const call = (name, ...args) => x[`_${kind}_${name}`](...args);
      const failed = () => {
        throw new Error(x.UTF8ToString(call("error")));
      };
      if (kind === "apkg") {
        // The deck is named after the list's file name.
        const name = new TextEncoder().encode(file.name);
        x.HEAPU8.set(name, call("name", name.length));
        if (!call("open", records, Math.floor(Date.now() / 1000))) failed();
      } else if (!call("open", records * REC_LEN)) {
        failed();
      }
      const per = call("slice_records");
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
        x.HEAPU8.set(bytes, call("in"));
        sum = (sum + (call("check", first, nrec) >>> 0)) >>> 0;
        if (!call("add", nrec)) failed();
        await x.spill();
        self.postMessage({ done: first + nrec });
      }
      if (sum !== check) {
        await say({ changed: true });
        return;
      }
      if (!call("close")) failed();
      const made = await x.fileOf(out);
      if (made.blob) {
        self.postMessage({ made: made.blob });
        return;
      }
      // The file made is read once its handle is closed; the others are
      // removed.
      for (const f of work.files) f.handle.close();
      for (const f of work.files) if (f.name !== made.name) await work.dir.removeEntry(f.name);
      const done = work.files.find((f) => f.name === made.name);
      self.postMessage({ made: await done.file.getFile() });
    } catch (e) {
      await say({ error: e.message || String(e), reading });
    }
  };
}
