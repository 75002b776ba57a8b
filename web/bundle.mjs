// Joins the page's ES modules into one classic script, since browsers
// refuse module files on a page opened from the file system:
//   node bundle.mjs OUT MODULE...
// The modules come in an order where each follows those it imports. Each
// module's import lines go (its names are then the ones in scope) and so
// does the word export; the whole runs in a function of its own, so that
// nothing but what main.mjs gives the page's window is seen from outside.
// Only what this takes is allowed: one import on a line, from a module
// given before it, and exports of declarations.
import fs from "node:fs";
import path from "node:path";

const [out, ...modules] = process.argv.slice(2);
const seen = new Set();
const parts = ["// Made from web/*.mjs by web/bundle.mjs: edit those.", "(() => {", "\"use strict\";"];
const fail = (text) => {
  console.error(`bundle.mjs: ${text}`);
  process.exit(1);
};
for (const file of modules) {
  const name = path.basename(file);
  parts.push("", `// ${name}`);
  for (const line of fs.readFileSync(file, "utf8").replace(/\n$/, "").split("\n")) {
    const imported = /^import \{ [\w$, ]+ \} from "\.\/([\w-]+\.mjs)";$/.exec(line);
    if (imported) {
      if (!seen.has(imported[1])) fail(`${name} imports ${imported[1]}, which does not come before it`);
    } else if (/^export (const|let|function|async function) /.test(line)) {
      parts.push(line.replace(/^export /, ""));
    } else if (/^(import|export)\b/.test(line) || /\bimport\(/.test(line)) {
      fail(`${name}: an import or export this cannot take: ${line}`);
    } else {
      parts.push(line);
    }
  }
  seen.add(name);
}
parts.push("})();", "");
fs.writeFileSync(out, parts.join("\n"));
