// Writes src/sjis_table.cpp: Shift JIS as a browser engine decodes it
// (Chromium's TextDecoder("shift_jis"), the WHATWG Encoding Standard's
// decoder), for every byte alone and every lead byte with every second
// byte. tools/dev.sh web makes it again and compares, so the table in the
// source is always what Chromium says.
//
//   node tools/sjis_table.mjs NODE_MODULES_DIR OUT_FILE
import fs from "node:fs";

import { launchChromium } from "./browser.mjs";

const [modulesDir, out] = process.argv.slice(2);
const browser = await launchChromium(modulesDir);
const page = await browser.newPage();
const table = await page.evaluate(() => {
  const decoder = new TextDecoder("shift_jis");
  // A character, or 0xFFFF (no character of the table is U+FFFF).
  const char = (bytes) => {
    const s = decoder.decode(new Uint8Array(bytes));
    return s.length === 1 && s !== "\uFFFD" ? s.codePointAt(0) : 0xffff;
  };
  const singles = [];
  const pairs = [];
  for (let b = 0; b < 256; b++) singles.push(char([b]));
  for (let b = 0x81; b <= 0xfc; b++) {
    if (b > 0x9f && b < 0xe0) continue;
    for (let t = 0; t < 256; t++) pairs.push(char([b, t]));
  }
  return { singles, pairs };
});
await browser.close();

const rows = (values) => {
  const lines = [];
  for (let i = 0; i < values.length; i += 12) {
    lines.push("    " + values.slice(i, i + 12).map((v) => "0x" + v.toString(16).padStart(4, "0"))
      .join(", ") + ",");
  }
  return lines.join("\n");
};
fs.writeFileSync(out, `// Shift JIS as browsers decode it (Windows code page 932, the WHATWG
// Encoding Standard's decoder), made by tools/sjis_table.mjs from
// Chromium's TextDecoder: do not edit. 0xffff: no character.
#include "sheet.h"

// clang-format off
const std::uint16_t SjisSingle[256] = {
${rows(table.singles)}
};

const std::uint16_t SjisPair[SJIS_LEADS * 256] = {
${rows(table.pairs)}
};
// clang-format on
`);
