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
  self.onmessage = async ({ data: { kind, factory, out, file, records, check, workName, earlier,
    changes } }) => {
    // Whether a failure is the list's (its read) or the writer's.
    let reading = false;
    // The temporary files: for a workbook a sheet's rows, each part of the
    // workbook in turn, the workbook itself, and a few more; for a package
    // its database, the database's temporary store and the package.
    // (With the earlier package: it and its database; with the changes
    // package: it and its database.)
    const work = await openWork(workName, Math.ceil(records / 1e6) + 12);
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
        // The package made last goes into the work storage first, as the
        // list does a slice at a time.
        const room = call("slice_records") * REC_LEN;
        for (let at = 0; earlier && at < earlier.size; at += room) {
          let b;
          try {
            b = new Uint8Array(await earlier.slice(at, at + room).arrayBuffer());
          } catch (e) {
            await say({ earlier: `could not be read (${e.message || String(e)})` });
            return;
          }
          x.HEAPU8.set(b, call("in"));
          if (!call("earlier_add", b.length)) failed();
          await x.spill();
        }
        const opened = call("open", records, Math.floor(Date.now() / 1000), earlier ? 1 : 0,
          changes ? 1 : 0);
        if (opened === 2) {
          await say({ earlier: "is a changes package, which holds only the notes that changed: " +
            "choose the full package" });
          return;
        }
        if (opened === 3) {
          await say({ earlier: `is no package of vocout-sheet's (${x.UTF8ToString(call("error"))})` });
          return;
        }
        if (!opened) failed();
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
      const news = kind === "apkg" ? x.UTF8ToString(call("news")) : "";
      const outs = [out, ...(changes ? [out.replace(/\.apkg$/, "-changes.apkg")] : [])];
      const made = [];
      for (const o of outs) made.push(await x.fileOf(o));
      if (made[0].blob) {
        self.postMessage({ made: made[0].blob, changes: made[1] && made[1].blob, news });
        return;
      }
      // The files made are read once their handles are closed; the others
      // are removed.
      const kept = made.map((m) => m.name);
      for (const f of work.files) f.handle.close();
      for (const f of work.files) if (!kept.includes(f.name)) await work.dir.removeEntry(f.name);
      const files = [];
      for (const name of kept) files.push(await work.files.find((f) => f.name === name).file.getFile());
      self.postMessage({ made: files[0], changes: files[1], news });
    } catch (e) {
      await say({ error: e.message || String(e), reading });
    }
  };
}
