// The conversion's worker. Its function is the worker's whole source
// (pool.mjs makes the worker from it, with REC_LEN and the conversion's
// module before it), so it names nothing outside itself.
/* global REC_LEN */

// The conversion's side, run in workers of their own: each reads the
// slices of whole records that it is given (the next while it converts
// this one, where the page asks for that) and gives back their part of
// each file, and the texts of the first records for the preview. The
// parts go into a file of the worker's own in the browser's private
// storage for the page, given back as a File at the conversion's end, of
// which the page offers slices, where the page asks for that; where there
// is no such storage (Chromium opened from the file system), into
// IndexedDB, whose Blobs the browser keeps on disk: its blob store in
// memory refuses a list's worth of parts. Elsewhere, or where the storage
// refuses a write, a part is a Blob. The page's own thread only hands out
// the slices.
export function conversionWorker() {
  const ready = createVocout();
  const decoder = new TextDecoder("shift_jis");
  // Slices of a conversion that was stopped or replaced are not read.
  let stoppedBelow = 0;
  // Whether the next slice is read while this one is converted.
  let readAhead = false;
  // Where this conversion's parts go: a file (its handle, and where the
  // next part goes) or a database (and the next part's number); null
  // where there is neither.
  let parts = null;
  const closeParts = () => {
    try {
      if (parts && parts.access) parts.access.close();
      if (parts && parts.db) parts.db.close();
    } catch (e) {
      // Closed already.
    }
    const was = parts;
    parts = null;
    return was;
  };
  // The database is named as the folder would be, which the page holds
  // while the downloads are offered and removes once they are let go.
  const openDb = (name) => new Promise((resolve) => {
    let r;
    try {
      r = indexedDB.open(name, 1);
    } catch (e) {
      resolve(null);
      return;
    }
    r.onupgradeneeded = () => r.result.createObjectStore("parts");
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => resolve(null);
    r.onblocked = () => resolve(null);
  });
  const openParts = async (folder, name) => {
    closeParts();
    try {
      const root = await navigator.storage.getDirectory();
      const dir = await root.getDirectoryHandle(folder, { create: true });
      const handle = await dir.getFileHandle(name, { create: true });
      parts = { handle, access: await handle.createSyncAccessHandle(), at: 0 };
    } catch (e) {
      const db = await openDb(folder);
      parts = db ? { db, name, n: 0 } : null;
    }
    return parts !== null;
  };
  // A slice's Blobs put in the database and taken back from it, so that
  // they are the database's, on disk; as they were where it refuses them.
  const stored = async (blobs) => {
    if (!parts || !parts.db) return blobs;
    const done = (t) => new Promise((resolve, reject) => {
      t.oncomplete = resolve;
      t.onerror = () => reject(t.error);
      t.onabort = () => reject(t.error || new Error("aborted"));
    });
    const keys = blobs.map((b) => (b instanceof Blob ? `${parts.name}/${parts.n++}` : null));
    try {
      const put = parts.db.transaction("parts", "readwrite");
      blobs.forEach((b, i) => keys[i] && put.objectStore("parts").put(b, keys[i]));
      await done(put);
      const get = parts.db.transaction("parts", "readonly");
      const got = keys.map((k) => k && get.objectStore("parts").get(k));
      await done(get);
      return blobs.map((b, i) => (got[i] && got[i].result instanceof Blob ? got[i].result : b));
    } catch (e) {
      return blobs;
    }
  };
  // A part: where it is in the file, or a Blob (which copies what it is
  // made of, so it is made from the heap itself).
  const keep = (bytes) => {
    if (parts) {
      const at = parts.at;
      let written = -1;
      try {
        written = parts.access.write(bytes, { at });
      } catch (e) {
        written = -1;
      }
      if (written === bytes.length) {
        parts.at += written;
        return { inFile: true, at, length: written };
      }
    }
    return new Blob([bytes]);
  };
  // A slice's bytes as the browser gives them, or what went wrong.
  const readSlice = async ({ file, first, nrec }) => {
    const chunks = [];
    let length = 0;
    try {
      const reader = file.slice(first * REC_LEN, (first + nrec) * REC_LEN).stream().getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        length += value.length;
        if (length > nrec * REC_LEN) return { error: "the file changed while it was read" };
        chunks.push(value);
      }
    } catch (e) {
      return { error: e.message || String(e) };
    }
    if (length !== nrec * REC_LEN) return { error: "the file changed while it was read" };
    return { chunks };
  };
  // A slice, read before it came to its turn or not.
  const slice = async (data, read) => {
    const { hello, sliceRecs, job, first, nrec, preview, checkOnly, partsIn, finish } = data;
    const vocout = await ready;
    const heap = () => vocout.HEAPU8;
    if (finish) {
      const was = closeParts();
      try {
        self.postMessage({ file: was && was.handle ? await was.handle.getFile() : null });
      } catch (e) {
        self.postMessage({ error: `the browser's storage lost the converted records (${e.message || e})` });
      }
      return;
    }
    if (partsIn) {
      self.postMessage({ parts: await openParts(partsIn.folder, partsIn.name) });
      return;
    }
    if (job < stoppedBelow) {
      self.postMessage({ skipped: true });
      return;
    }
    if (hello) {
      readAhead = data.readAhead;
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
    const got = await (read || readSlice(data));
    if (got.error) {
      self.postMessage({ error: got.error });
      return;
    }
    let at = vocout._slice_in();
    for (const chunk of got.chunks) {
      heap().set(chunk, at);
      at += chunk.length;
    }
    const check = vocout._slice_check(first, nrec) >>> 0;
    // The second reading of a list only compares the records with the first.
    if (checkOnly) {
      self.postMessage({ check });
      return;
    }
    const n = vocout._convert_slice(nrec);
    const lines = vocout._slice_lines();
    const made = [keep(heap().subarray(lines, lines + n))];
    let fffd = 0;
    for (let i = 0; i < nrec;) {
      i += vocout._sheet_rows(i, nrec);
      const r = vocout._slice_rows();
      made.push(keep(heap().subarray(r, r + vocout._rows_length())));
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
    const [csv, ...sheet] = await stored(made);
    self.postMessage({ csv, sheet, fffd, fields, looks, check,
      memory: heap().length });
  };
  // One slice after the other, in the order given (each read while the one
  // before is converted, where asked); a stop is taken at once.
  let queue = Promise.resolve();
  let reading = Promise.resolve();
  self.onmessage = ({ data }) => {
    if (data.stopBelow) {
      stoppedBelow = Math.max(stoppedBelow, data.stopBelow);
      return;
    }
    let read = null;
    if (readAhead && data.file && !(data.job < stoppedBelow)) {
      read = reading.then(() => readSlice(data));
      reading = read;
    }
    // Whatever fails is this message's reply, and the next ones still come.
    queue = queue.then(() => slice(data, read)).catch((e) => {
      self.postMessage({ error: e.message || String(e) });
    });
  };
}
