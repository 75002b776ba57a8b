// What the page offers: the files as links, and the preview of the first
// records.
import { $ } from "./dom.mjs";

export function offer(link, parts, type) {
  link.href = URL.createObjectURL(new Blob(parts, { type }));
}

// Why the file of these parts cannot be read to its last byte, or null
// when it can: a part that the browser could not keep (its blob store
// full) is a Blob that no read gets anything from, and a link to it saves
// nothing. Each part's last byte is read, many at a time.
export async function unreadable(parts) {
  const blobs = parts.filter((p) => p instanceof Blob && p.size > 0);
  for (let i = 0; i < blobs.length; i += 64) {
    try {
      await Promise.all(blobs.slice(i, i + 64).map((b) => b.slice(b.size - 1).arrayBuffer()));
    } catch (e) {
      return e.message || String(e);
    }
  }
  return null;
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
