// The page: reads the chosen word list a slice of whole records at a
// time, has the WebAssembly conversion (the console program's own code)
// turn each slice into lines of vocout.csv and into the records' texts,
// and offers both files. Nothing leaves the page.
"use strict";

const REC_LEN = 307;
const PREVIEW_RECS = 100;

const $ = (id) => document.getElementById(id);
const ready = createVocout().then((vocout) => {
  fillShiftJis(vocout);
  return vocout;
});

// Hands the conversion the browser's own Shift JIS table (Windows code
// page 932), taken from its decoder one byte and one pair of bytes at a
// time, so that the spreadsheet file reads exactly as the browser reads
// the texts, at the conversion's speed.
function fillShiftJis(vocout) {
  const NO_CHAR = 0xffffffff;
  const decoder = new TextDecoder("shift_jis");
  const buf = vocout.HEAPU8.buffer;
  const singles = new Uint32Array(buf, vocout._sjis_singles(), 256);
  const pairs = new Uint32Array(buf, vocout._sjis_pairs(), 65536);
  const char = (bytes) => {
    const s = decoder.decode(new Uint8Array(bytes));
    return s.length === 1 && s !== "\uFFFD" ? s.codePointAt(0) : NO_CHAR;
  };
  pairs.fill(NO_CHAR);
  for (let b = 0; b < 256; b++) {
    singles[b] = char([b]);
    if ((b >= 0x81 && b <= 0x9f) || (b >= 0xe0 && b <= 0xfc)) {
      for (let t = 0; t < 256; t++) pairs[b * 256 + t] = char([b, t]);
    }
  }
}

function say(text) {
  $("status").textContent = text;
}

function describe(records, size, fffd, readError) {
  const lines = [`${records.toLocaleString("en")} records converted.`];
  const tail = size % REC_LEN;
  if (readError) {
    lines.push(`Reading the file failed after ${records.toLocaleString("en")} records ` +
      `(${readError}): the files hold those records only, as the console program's ` +
      "exit status 1 would say.");
  } else if (tail !== 0) {
    lines.push(`The list ends in a partial record of ${tail} bytes, which gives no line ` +
      "(the console program would end with exit status 1).");
  } else {
    lines.push("Every byte of the list became part of a line (exit status 0).");
  }
  if (fffd > 0) {
    lines.push(`${fffd.toLocaleString("en")} replacement characters (\uFFFD) in the ` +
      "spreadsheet file stand for bytes that are not part of a Shift JIS character; " +
      "vocout.csv keeps every byte.");
  }
  return lines.join("\n");
}

function showPreview(fields, count) {
  const body = $("preview").tBodies[0];
  body.replaceChildren();
  for (let r = 0; r < count; r++) {
    const tr = document.createElement("tr");
    for (let f = 0; f < 4; f++) {
      const td = document.createElement("td");
      td.textContent = fields[r * 4 + f];
      tr.append(td);
    }
    body.append(tr);
  }
  $("preview-area").hidden = count === 0;
}

function offer(link, parts, type) {
  link.href = URL.createObjectURL(new Blob(parts, { type }));
}

// The files of the list before are let go, so that their memory is.
function withdraw(link) {
  if (link.href) URL.revokeObjectURL(link.href);
  link.removeAttribute("href");
}

let running = null;

async function convertFile(file) {
  const vocout = await ready;
  const heap = () => vocout.HEAPU8;
  const sliceRecs = vocout._slice_records();
  const decoder = new TextDecoder("shift_jis");
  const csvParts = [];
  const sheetParts = [new Uint8Array([0xef, 0xbb, 0xbf]),
    new TextEncoder().encode("tag,word,reading,meaning\r\n")];
  const whole = Math.floor(file.size / REC_LEN);
  let done = 0;
  let fffd = 0;
  let readError = null;
  let previewed = false;

  $("downloads").hidden = true;
  withdraw($("csv"));
  withdraw($("utf8"));
  $("progress").max = Math.max(whole, 1);
  $("progress").value = 0;
  say(`Converting ${file.name}\u2026`);

  // A slice of whole records, read as a stream, the fastest way here; the
  // next slice is read while this one converts.
  const read = async (from) => {
    const nrec = Math.min(sliceRecs, whole - from);
    const reader = file.slice(from * REC_LEN, (from + nrec) * REC_LEN).stream().getReader();
    const chunks = [];
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return chunks;
      chunks.push(value);
    }
  };
  let next = whole > 0 ? read(0) : null;
  while (done < whole) {
    const nrec = Math.min(sliceRecs, whole - done);
    let chunks;
    try {
      chunks = await next;
    } catch (e) {
      readError = e.message || String(e);
      break;
    }
    next = done + nrec < whole ? read(done + nrec) : null;
    // A failed read ahead is reported when it is awaited.
    if (next) next.catch(() => {});
    let at = vocout._slice_in();
    for (const c of chunks) {
      heap().set(c, at);
      at += c.length;
    }
    if (at - vocout._slice_in() !== nrec * REC_LEN) {
      readError = "the file changed while it was read";
      break;
    }
    const n = vocout._convert_slice(nrec);
    const lines = vocout._slice_lines();
    // Blobs, not arrays, so that the output is not held in this page's heap.
    csvParts.push(new Blob([heap().slice(lines, lines + n)]));
    for (let i = 0; i < nrec;) {
      i += vocout._sheet_rows(i, nrec);
      const rows = vocout._slice_rows();
      sheetParts.push(new Blob([heap().slice(rows, rows + vocout._rows_length())]));
      fffd += vocout._rows_bad();
    }
    if (!previewed) {
      const shown = Math.min(nrec, PREVIEW_RECS);
      const t = vocout._texts_of_slice(shown);
      const texts = vocout._slice_texts();
      showPreview(decoder.decode(heap().subarray(texts, texts + t)).split("\0"), shown);
      previewed = true;
    }
    done += nrec;
    $("progress").value = done;
  }
  if (!previewed) showPreview([], 0);
  offer($("csv"), csvParts, "text/csv");
  offer($("utf8"), sheetParts, "text/csv;charset=utf-8");
  $("downloads").hidden = false;
  $("progress").value = $("progress").max;
  say(describe(done, readError ? done * REC_LEN : file.size, fffd, readError));
}

function start(file) {
  if (!file) return;
  // One conversion at a time; a new file waits for the one before.
  running = (running || Promise.resolve()).then(() => convertFile(file)).catch((e) => {
    say(`The conversion failed: ${e.message || e}`);
  });
}

$("glossa").addEventListener("change", (e) => start(e.target.files[0]));

// A file dropped anywhere on the page.
document.addEventListener("dragover", (e) => {
  e.preventDefault();
  document.body.classList.add("dragging");
});
document.addEventListener("dragleave", () => document.body.classList.remove("dragging"));
document.addEventListener("drop", (e) => {
  e.preventDefault();
  document.body.classList.remove("dragging");
  start(e.dataTransfer.files[0]);
});
