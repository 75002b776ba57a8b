// The page's elements, by their ids, and its status line.
export const $ = (id) => document.getElementById(id);

export function say(text) {
  $("status").textContent = text;
}
