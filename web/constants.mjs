// What the page's modules share: the record's length, which the console
// programs name in src/record.h, how much of a list is shown, and whether
// the browser is Chromium (its user agent says Chrome/, or
// HeadlessChrome/), which reads and keeps files its own way.
export const REC_LEN = 307;
export const PREVIEW_RECS = 100;
export const CHROMIUM = typeof navigator !== "undefined" && /Chrome\//.test(navigator.userAgent);
