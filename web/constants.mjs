// What the page's modules share: the record's length, which the console
// programs name in src/record.h, and how much of a list is shown.
export const REC_LEN = 307;
export const PREVIEW_RECS = 100;
