// What the page offers: the files as links, and the preview of the first
// records.
import { $ } from "./dom.mjs";

export function offer(link, parts, type) {
  link.href = URL.createObjectURL(new Blob(parts, { type }));
}

// The files of the list before are let go, so that their memory is.
export function withdraw(link) {
  if (link.href) URL.revokeObjectURL(link.href);
  link.removeAttribute("href");
}

export function showPreview(fields, count) {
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
