// The words as spreadsheets and flashcards take them: each record's texts
// decoded from Shift JIS as browsers decode it, as a row of the quoted
// UTF-8 CSV file, as the cells of an xlsx row, or as a line of a
// tab-separated card deck.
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

// What decoding a record's texts came across: the characters that became
// U+FFFD and the bytes they stand for (a lead byte and a second byte that
// make no character are one), and the line breaks that the form wrote
// otherwise than stored (CR LF or a lone CR as LF in a cell).
// A flashcard form also counts the unit separators (0x1F) that it left
// out, since flashcard programs split a note's fields on them, and the
// records that made no note, having no text at all.
struct TextCounts {
    std::size_t bad = 0;
    std::size_t bad_bytes = 0;
    std::size_t breaks = 0;
    std::size_t separators = 0;
    std::size_t empty = 0;
};

// The spreadsheet file begins with a byte-order mark, which tells
// spreadsheets that it is UTF-8, and the names of the columns.
constexpr const char SHEET_HEAD[] = "\xef\xbb\xbftag,word,reading,meaning\r\n";
constexpr std::size_t SHEET_HEAD_LEN = sizeof SHEET_HEAD - 1;

// The column names of the xlsx sheet, in the order of the record.
constexpr const char *SHEET_COLUMNS[4] = {"tag", "word", "reading", "meaning"};

// The texts are copied a few bytes at a time, which may write this many
// bytes past what a form then writes there: each of the lengths below
// leaves room for them.
constexpr std::size_t COPY_SLACK = 16;

// The longest row: every byte of the texts a quote (doubled) or three
// bytes in UTF-8, the quotes, three commas and CR LF.
constexpr std::size_t ROW_MAX = 3 * (CSV_LINE_MAX - 6) + 8 + 3 + 2 + COPY_SLACK;

// Writes the spreadsheet file's row of `rec` at `dst` (room for ROW_MAX
// bytes) and returns its end.
char *put_row(char *dst, const ImiDataRec &rec, TextCounts &n);

// The longest cell: three bytes of UTF-8 for each byte of the longest
// text, and its NUL.
constexpr std::size_t CELL_MAX = 3 * IMI_LEN + 1 + COPY_SLACK;

// Writes the four texts of `rec` as the cells of an xlsx row: `cells[f]`
// (room for CELL_MAX bytes each) gets text f in UTF-8 with a NUL after it,
// every line break a LF. A text that holds "_x" and four hex digits and
// "_" has its underscore written as "_x005F_", since a spreadsheet reads
// that pattern as a character's code. `wraps[f]` says whether the cell
// holds a line break.
void put_cells(const ImiDataRec &rec, char (*cells)[CELL_MAX], bool *wraps, TextCounts &n);

// The texts of a record, as the forms that take them one by one name them.
enum class Text { tag, word, reading, meaning };

// The longest text as HTML: every byte "&quot;" at worst, and its NUL.
constexpr std::size_t HTML_MAX = 6 * IMI_LEN + 1 + COPY_SLACK;

// Writes text `t` of `rec` at `dst` as the HTML of a flashcard's field
// (`& < > "` as entities, a line break `<br>`, a tab a space, no unit
// separator) with a NUL after it, and returns the end (the NUL).
char *put_html(char *dst, const ImiDataRec &rec, Text t, TextCounts &n);

// Writes text `t` of `rec` at `dst` in UTF-8 as it is decoded, every byte
// kept, with a NUL after it, and returns the end (the NUL).
char *put_plain(char *dst, const ImiDataRec &rec, Text t, TextCounts &n);

// The longest card line: the word, reading and meaning as HTML, the
// tags as long as the tag in UTF-8, the note's id, four tabs and the LF.
constexpr std::size_t CARD_MAX =
    6 * (GO_LEN + YOMI_LEN + IMI_LEN) + 3 * LAST_LEN + 32 + 4 + 1 + COPY_SLACK;

// Writes the card deck's line of `rec` at `dst` (room for CARD_MAX bytes)
// and returns its end: word, reading and meaning as HTML, then `tags`
// and `guid` as they are, separated by tabs.
char *put_card(char *dst, const ImiDataRec &rec, const char *tags, const char *guid, TextCounts &n);

#endif
