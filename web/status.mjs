// What the page says, in the user's words: pure functions of what a
// conversion saw, so that they are tested without a browser.
import { REC_LEN } from "./constants.mjs";

export function plural(n, one, many) {
  return `${n.toLocaleString("en")} ${n === 1 ? one : many}`;
}

// What a failed read of a local file means: Chromium says "network error"
// for a file changed, moved or removed since it was chosen, although the
// page sends nothing anywhere.
export function readFailure(said) {
  return "the browser could not read it any more: it was changed, moved or removed after " +
    `it was chosen (the browser said: ${said})`;
}

// What the status says once a conversion has ended, in the user's words.
export function describe(name, records, size, fffd, readError, looks, changed) {
  const lines = [`${name}: ${plural(records, "record", "records")} converted.`];
  const tail = size % REC_LEN;
  if (changed && records === 0) {
    lines[0] = `${name}: 0 records converted: nothing to download.`;
    lines.push(`The file changed while it was read (${readError}), and no record of it could ` +
      "be confirmed by a second reading; choose the file again to convert it as it is now.");
    return lines.join("\n");
  }
  if (changed) {
    lines.push(`The file changed while it was read (${readError}). The downloads hold only ` +
      `the ${plural(records, "record", "records")} known to be as it was when chosen; choose ` +
      "the file again to convert it as it is now.");
  } else if (readError) {
    lines.push(`The file changed or went away while it was read (${readFailure(readError)}). ` +
      `The downloads hold the ${plural(records, "record", "records")} read ` +
      "before that, each the same when read a second time; choose the file again to " +
      "convert all of it. (The console program would end with exit status 1.)");
  } else if (size === 0) {
    lines.push("The file is empty: it holds no records.");
  } else if (tail !== 0) {
    lines.push(`The list ends in a partial record of ${plural(tail, "byte", "bytes")}, which ` +
      "gives no line (the console program would end with exit status 1).");
  } else {
    lines.push("Every byte of the list became part of a line (exit status 0).");
  }
  if (size > 0 && size < REC_LEN) {
    lines.push(`This may not be a word list: it is shorter than one record (${REC_LEN} bytes).`);
  } else if (looks && looks.checked > 0 && looks.crlf * 2 < looks.checked) {
    lines.push(`This may not be a word list: ${plural(looks.checked - looks.crlf, "record",
      "records")} of the first ${looks.checked.toLocaleString("en")} do not end in CR LF, as ` +
      "the records of a word list do. The conversion is exact all the same.");
  }
  if (fffd > 0) {
    lines.push(`${fffd.toLocaleString("en")} replacement characters (\uFFFD) in the ` +
      "spreadsheet file stand for bytes that are not part of a Shift JIS character; " +
      "vocout.csv keeps every byte.");
  }
  return lines.join("\n");
}
