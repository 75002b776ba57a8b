// What the page says once a conversion has ended (web/status.mjs), under
// Node: a table of what a conversion saw and the words the status gives.
import assert from "node:assert/strict";
import { test } from "node:test";

import { describe, plural, readFailure } from "../web/status.mjs";

const REC = 307;
const EXACT = "Every byte of the list became part of a line (exit status 0).";

const cases = [
  {
    name: "a whole list",
    args: ["l.dat", 2, 2 * REC, 0, null, { checked: 2, crlf: 2 }, false],
    says: ["l.dat: 2 records converted.", EXACT],
  },
  {
    name: "one record",
    args: ["l.dat", 1, REC, 0, null, { checked: 1, crlf: 1 }, false],
    says: ["l.dat: 1 record converted.", EXACT],
  },
  {
    name: "thousands are grouped",
    args: ["l.dat", 1234567, 1234567 * REC, 0, null, { checked: 100, crlf: 100 }, false],
    says: ["l.dat: 1,234,567 records converted.", EXACT],
  },
  {
    name: "an empty file",
    args: ["e.dat", 0, 0, 0, null, null, false],
    says: ["e.dat: 0 records converted.", "The file is empty: it holds no records."],
  },
  {
    name: "a partial record of one byte",
    args: ["p.dat", 1, REC + 1, 0, null, { checked: 1, crlf: 1 }, false],
    says: ["p.dat: 1 record converted.", "The list ends in a partial record of 1 byte, which " +
      "gives no line (the console program would end with exit status 1)."],
  },
  {
    name: "a file shorter than a record",
    args: ["x.png", 0, 69, 0, null, null, false],
    says: ["x.png: 0 records converted.", "The list ends in a partial record of 69 bytes, " +
      "which gives no line (the console program would end with exit status 1).",
    "This may not be a word list: it is shorter than one record (307 bytes)."],
  },
  {
    name: "records that do not end in CR LF",
    args: ["b.bin", 10, 10 * REC, 0, null, { checked: 10, crlf: 4 }, false],
    says: ["b.bin: 10 records converted.", EXACT, "This may not be a word list: 6 records of " +
      "the first 10 do not end in CR LF, as the records of a word list do. The conversion is " +
      "exact all the same."],
  },
  {
    // Half of them is as many as a word list may have otherwise.
    name: "half the records not ending in CR LF",
    args: ["h.bin", 10, 10 * REC, 0, null, { checked: 10, crlf: 5 }, false],
    says: ["h.bin: 10 records converted.", EXACT],
  },
  {
    name: "bytes that are no character",
    args: ["l.dat", 3, 3 * REC, 1500, null, { checked: 3, crlf: 3 }, false],
    says: ["l.dat: 3 records converted.", EXACT, "1,500 replacement characters (\uFFFD) in " +
      "the spreadsheet file stand for bytes that are not part of a Shift JIS character; " +
      "vocout.csv keeps every byte."],
  },
  {
    name: "a read that failed",
    args: ["l.dat", 5, 5 * REC, 0, "network error", { checked: 5, crlf: 5 }, false],
    says: ["l.dat: 5 records converted.", "The file changed or went away while it was read " +
      `(${readFailure("network error")}). The downloads hold the 5 records read before that, ` +
      "each the same when read a second time; choose the file again to convert all of it. " +
      "(The console program would end with exit status 1.)"],
  },
  {
    name: "a list changed while it was read, none of it confirmed",
    args: ["l.dat", 0, 0, 0, "its records differ", null, true],
    says: ["l.dat: 0 records converted: nothing to download.", "The file changed while it " +
      "was read (its records differ), and no record of it could be confirmed by a second " +
      "reading; choose the file again to convert it as it is now."],
  },
  {
    name: "a list changed while it was read",
    args: ["l.dat", 7, 7 * REC, 0, "its records differ", { checked: 7, crlf: 7 }, true],
    says: ["l.dat: 7 records converted.", "The file changed while it was read (its records " +
      "differ). The downloads hold only the 7 records known to be as it was when chosen; " +
      "choose the file again to convert it as it is now."],
  },
];

for (const c of cases) {
  test(`status: ${c.name}`, () => {
    assert.equal(describe(...c.args), c.says.join("\n"));
  });
}

test("plural: one and many", () => {
  assert.equal(plural(1, "byte", "bytes"), "1 byte");
  assert.equal(plural(0, "byte", "bytes"), "0 bytes");
  assert.equal(plural(2048, "byte", "bytes"), "2,048 bytes");
});

test("a failed read says what it means on a page that sends nothing", () => {
  assert.match(readFailure("network error"), /changed, moved or removed after it was chosen/);
  assert.match(readFailure("network error"), /\(the browser said: network error\)$/);
});
