// The page: reads the chosen word list a slice of whole records at a
// time, has the WebAssembly conversion (the console program's own code)
// turn each slice into lines of vocout.csv and into the records' texts,
// and offers both files. Nothing leaves the page.
"use strict";

const REC_LEN = 307;
const PREVIEW_RECS = 100;

const $ = (id) => document.getElementById(id);
const ready = createVocout();

// A field for the spreadsheet file, quoted as RFC 4180 says.
const quote = (text) => '"' + text.replaceAll('"', '""') + '"';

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
  if (link.href) URL.revokeObjectURL(link.href);
  link.href = URL.createObjectURL(new Blob(parts, { type }));
}

let running = null;

async function convertFile(file) {
  const vocout = await ready;
  const heap = () => vocout.HEAPU8;
  const sliceRecs = vocout._slice_records();
  const decoder = new TextDecoder("shift_jis");
  const encoder = new TextEncoder();
  const csvParts = [];
  const sheetParts = [new Uint8Array([0xef, 0xbb, 0xbf]),
    encoder.encode("tag,word,reading,meaning\r\n")];
  const whole = Math.floor(file.size / REC_LEN);
  let done = 0;
  let fffd = 0;
  let readError = null;
  let previewed = false;

  $("downloads").hidden = true;
  $("csv").removeAttribute("href");
  $("utf8").removeAttribute("href");
  $("progress").max = Math.max(whole, 1);
  $("progress").value = 0;
  say(`Converting ${file.name}\u2026`);

  while (done < whole) {
    const nrec = Math.min(sliceRecs, whole - done);
    let bytes;
    try {
      bytes = await file.slice(done * REC_LEN, (done + nrec) * REC_LEN).arrayBuffer();
    } catch (e) {
      readError = e.message || String(e);
      break;
    }
    heap().set(new Uint8Array(bytes), vocout._slice_in());
    const n = vocout._convert_slice(nrec);
    const lines = vocout._slice_lines();
    // Blobs, not arrays, so that the output is not held in this page's heap.
    csvParts.push(new Blob([heap().slice(lines, lines + n)]));

    const t = vocout._texts_of_slice(nrec);
    const at = vocout._slice_texts();
    const fields = decoder.decode(heap().subarray(at, at + t)).split("\0");
    let sheet = "";
    for (let i = 0; i < nrec * 4; i += 4) {
      sheet += quote(fields[i]) + "," + quote(fields[i + 1]) + "," +
        quote(fields[i + 2]) + "," + quote(fields[i + 3]) + "\r\n";
    }
    for (let i = sheet.indexOf("\uFFFD"); i >= 0; i = sheet.indexOf("\uFFFD", i + 1)) fffd++;
    sheetParts.push(new Blob([encoder.encode(sheet)]));
    if (!previewed) {
      showPreview(fields, Math.min(nrec, PREVIEW_RECS));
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
