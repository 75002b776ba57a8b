// The page: hands the chosen word list out to workers a slice of whole
// records at a time; each reads its slices and has the WebAssembly
// conversion (the console program's own code) turn them into lines of
// vocout.csv and rows of the spreadsheet file; the page offers both files,
// and the workbook when asked. Nothing leaves the page.
import { start, startWorkers, stopCurrent } from "./convert.mjs";
import { $, say } from "./dom.mjs";
import { pool } from "./pool.mjs";
import { plural } from "./status.mjs";
import { clearWork } from "./storage.mjs";
import { wireBooks, withdrawBooks } from "./books.mjs";

// The WebAssembly memory of all the workers' conversions, as each last
// said, and what they may ever take together: the tests read these two.
Object.defineProperty(globalThis, "wasmMemoryBytes", { get: () => pool.taken() });
Object.defineProperty(globalThis, "wasmMemoryLimit", { get: () => pool.limit });

wireBooks();
// What a page closed before left in the storage.
clearWork();
startWorkers();

$("glossa").addEventListener("change", (e) => {
  const file = e.target.files[0];
  // Cleared, so that choosing the same file again converts it again.
  e.target.value = "";
  start(file);
});

// The Cancel button goes away: the user goes on by choosing a list.
$("cancel").addEventListener("click", () => {
  stopCurrent();
  $("glossa").focus();
});

// A file dropped anywhere on the page.
document.addEventListener("dragover", (e) => {
  e.preventDefault();
  document.body.classList.add("dragging");
});
document.addEventListener("dragleave", () => document.body.classList.remove("dragging"));
document.addEventListener("drop", (e) => {
  e.preventDefault();
  document.body.classList.remove("dragging");
  // The input would still show a file chosen before.
  $("glossa").value = "";
  const all = Array.from(e.dataTransfer.files);
  const items = Array.from(e.dataTransfer.items || []);
  // Folders come as files too; their entries tell them apart.
  const isFolder = all.map((f, i) => {
    const entry = items[i] && items[i].webkitGetAsEntry ? items[i].webkitGetAsEntry() : null;
    return Boolean(entry && entry.isDirectory);
  });
  const files = all.filter((f, i) => !isFolder[i]);
  const folders = all.filter((f, i) => isFolder[i]);
  if (!all.length) return;
  const folderNote = folders.length ? `${folders.map((f) => f.name).join(", ")} ` +
    `${folders.length === 1 ? "is a folder" : "are folders"}, not a word list: drop the word ` +
    "list itself (glossa.dat)." : "";
  if (!files.length) {
    stopCurrent();
    $("downloads").hidden = true;
    withdrawBooks();
    say(folderNote);
    return;
  }
  const others = files.length - 1;
  let note = others > 0 ? `\nOnly one list is converted at a time: this is ` +
    `${files[0].name}; ${plural(others, "other file was", "other files were")} left alone: ` +
    `${files.slice(1).map((f) => f.name).join(", ")}.` : "";
  if (folderNote) note += `\n${folderNote.replace(/: drop .*$/, "; it was left alone.")}`;
  start(files[0], note);
});
