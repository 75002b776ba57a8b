// The spreadsheet file: each record as a row of four quoted UTF-8 fields,
// decoded from Shift JIS as browsers decode it.
#ifndef VOCOUT_SHEET_H
#define VOCOUT_SHEET_H

#include <cstddef>
#include <cstdint>

#include "record.h"

// Shift JIS as browsers decode it (Windows code page 932, the WHATWG
// Encoding Standard's decoder), kept as data in sjis_table.cpp, which
// tools/sjis_table.mjs makes from Chromium's own decoder. SjisSingle[b] is
// the character of byte b alone, SjisPair[lead_index(b) * 256 + t] that of
// lead byte b with second byte t; 0xffff where there is none.
constexpr std::uint32_t NO_CHAR = 0xffffffff;
constexpr std::size_t SJIS_LEADS = 60;
extern const std::uint16_t SjisSingle[256];
extern const std::uint16_t SjisPair[SJIS_LEADS * 256];

// True for the bytes that begin a double-byte character.
constexpr bool is_lead(unsigned char b) {
    return (b >= 0x81 && b <= 0x9f) || (b >= 0xe0 && b <= 0xfc);
}

// The lead byte's row in SjisPair.
constexpr std::size_t lead_index(unsigned char b) {
    return b <= 0x9f ? b - 0x81u : b - 0xe0u + (0xa0u - 0x81u);
}

// The longest row: every byte of the texts a quote (doubled) or three
// bytes in UTF-8, the quotes, three commas and CR LF.
constexpr std::size_t ROW_MAX = 3 * (LINE_MAX - 6) + 8 + 3 + 2;

// Writes the row of `rec` at `dst` (room for ROW_MAX bytes) and returns
// its end; `bad` counts the characters that became U+FFFD.
char *put_row(char *dst, const ImiDataRec &rec, std::size_t &bad);

#endif
