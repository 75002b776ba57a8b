// The spreadsheet file: each record as a row of four quoted UTF-8 fields,
// decoded from Shift JIS as browsers decode it.
#ifndef VOCOUT_SHEET_H
#define VOCOUT_SHEET_H

#include <cstddef>
#include <cstdint>

#include "record.h"

// Shift JIS as the browser decodes it (Windows code page 932), filled by
// the page from the browser's own decoder. Pair[lead * 256 + trail] is the
// code point of a double-byte character, Single[b] that of a byte on its
// own, NO_CHAR where there is none.
constexpr std::uint32_t NO_CHAR = 0xffffffff;
extern std::uint32_t Pair[256 * 256];
extern std::uint32_t Single[256];

// The longest row: every byte of the texts a quote (doubled) or three
// bytes in UTF-8, the quotes, three commas and CR LF.
constexpr std::size_t ROW_MAX = 3 * (LINE_MAX - 6) + 8 + 3 + 2;

// Writes the row of `rec` at `dst` (room for ROW_MAX bytes) and returns
// its end; `bad` counts the characters that became U+FFFD.
char *put_row(char *dst, const ImiDataRec &rec, std::size_t &bad);

#endif
