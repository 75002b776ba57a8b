// The line builders: from a record to its line of vocout.csv, and to its
// texts alone.
#ifndef VOCOUT_LINE_H
#define VOCOUT_LINE_H

#include <cstddef>

#include "record.h"

// Writes the line for one record to `line` and returns its length. `line`
// needs room for CSV_LINE_MAX bytes; what lies past the returned length may be
// overwritten. A text ends at its first NUL or at the end of its field,
// whichever comes first.
std::size_t put_line(const ImiDataRec &rec, char *line);

// The length of a field's text: up to its first NUL, or the whole field
// when it holds none.
std::size_t text_len(const char *field, std::size_t width);

// Writes the four texts of one record to `out`, each followed by a NUL,
// and returns the bytes written (at most CSV_LINE_MAX). A NUL is the one byte
// that no text holds, and it ends a double-byte character that a text
// leaves open, so a reader can take the texts apart again after decoding
// them all at once.
std::size_t put_texts(const ImiDataRec &rec, char *out);

// Builds the lines of `n` records one after the other from `end` in
// `lines`, and puts where each one ends in `ends`; returns the last end.
// `lines` needs room for `n` lines of CSV_LINE_MAX bytes after `end`.
std::size_t put_lines(const ImiDataRec *recs, std::size_t n, char *lines, std::size_t end,
                      std::size_t *ends);

// The name of the line builder that runs here: "avx2", "sse2", "word" or
// "plain".
const char *line_builder();

#endif
