// The conversion's worker. Its function is the worker's whole source
// (pool.mjs makes the worker from it, with REC_LEN and the conversion's
// module before it), so it names nothing outside itself.
/* global REC_LEN */

// The conversion's side, run in workers of their own: each reads the
// slices of whole records that it is given straight into the conversion's
// memory, one at a time, and gives back their part of each file as a
// Blob, and the texts of the first records for the preview. The page's
// own thread only hands out the slices.
export function conversionWorker() {
  const ready = createVocout();
  const decoder = new TextDecoder("shift_jis");
  // Slices of a conversion that was stopped or replaced are not read.
  let stoppedBelow = 0;
  const slice = async ({ hello, sliceRecs, job, file, first, nrec, preview, checkOnly }) => {
    const vocout = await ready;
    const heap = () => vocout.HEAPU8;
    if (job < stoppedBelow) {
      self.postMessage({ skipped: true });
      return;
    }
    if (hello) {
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
    let at = vocout._slice_in();
    const end = at + nrec * REC_LEN;
    try {
      const reader = file.slice(first * REC_LEN, (first + nrec) * REC_LEN).stream().getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        if (at + value.length > end) throw new Error("the file changed while it was read");
        heap().set(value, at);
        at += value.length;
      }
    } catch (e) {
      self.postMessage({ error: e.message || String(e) });
      return;
    }
    if (at !== end) {
      self.postMessage({ error: "the file changed while it was read" });
      return;
    }
    const check = vocout._slice_check(first, nrec) >>> 0;
    // The second reading of a list only compares the records with the first.
    if (checkOnly) {
      self.postMessage({ check });
      return;
    }
    const n = vocout._convert_slice(nrec);
    const lines = vocout._slice_lines();
    // A Blob copies what it is made of, so it is made from the heap itself.
    const csv = new Blob([heap().subarray(lines, lines + n)]);
    const rows = [];
    let fffd = 0;
    for (let i = 0; i < nrec;) {
      i += vocout._sheet_rows(i, nrec);
      const r = vocout._slice_rows();
      rows.push(new Blob([heap().subarray(r, r + vocout._rows_length())]));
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
    self.postMessage({ csv, sheet: new Blob(rows), fffd, fields, looks, check,
      memory: heap().length });
  };
  // One slice after the other, in the order given; a stop is taken at once.
  let queue = Promise.resolve();
  self.onmessage = ({ data }) => {
    if (data.stopBelow) {
      stoppedBelow = Math.max(stoppedBelow, data.stopBelow);
      return;
    }
    queue = queue.then(() => slice(data));
  };
}
