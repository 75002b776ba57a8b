// The page's way into the conversion: it puts a slice of whole records
// into `In`, and takes back the lines of vocout.csv and the records' texts
// for the spreadsheet file. Nothing here converts on its own.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emscripten/emscripten.h>
#include <emscripten/heap.h>

#include "vocout.h"

namespace {

// A slice of the word list, as the page reads it with File.slice.
constexpr std::size_t SLICE_RECS = 32768;
ImiDataRec In[SLICE_RECS];
char Lines[SLICE_RECS * LINE_MAX];
// The texts of the records that the page shows.
constexpr std::size_t SHOWN_RECS = 100;
char Texts[SHOWN_RECS * LINE_MAX];

// Shift JIS as the browser decodes it (Windows code page 932): the page
// fills these from the browser's own decoder. Pair[lead * 256 + trail] is
// the code point of a double-byte character, Single[b] that of a byte on
// its own, NO_CHAR where there is none.
constexpr std::uint32_t NO_CHAR = 0xffffffff;
std::uint32_t Pair[256 * 256];
std::uint32_t Single[256];

bool is_lead(unsigned char b) { return (b >= 0x81 && b <= 0x9f) || (b >= 0xe0 && b <= 0xfc); }

char *put_utf8(char *dst, std::uint32_t cp) {
    if (cp < 0x80) {
        *dst++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *dst++ = static_cast<char>(0xc0 | cp >> 6);
        *dst++ = static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        *dst++ = static_cast<char>(0xe0 | cp >> 12);
        *dst++ = static_cast<char>(0x80 | (cp >> 6 & 0x3f));
        *dst++ = static_cast<char>(0x80 | (cp & 0x3f));
    }
    return dst;
}

// True when none of the 8 bytes at `s` needs more than a copy into a
// quoted field: no byte of 0x80 or above, no quote. (The text's length is
// known, so a NUL never comes up here.)
bool plain8(const unsigned char *s) {
    std::uint64_t x;
    std::memcpy(&x, s, 8);
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    const std::uint64_t q = x ^ (ones * '"');
    return ((x | ((q - ones) & ~q)) & highs) == 0;
}

// One text of a row of the spreadsheet file, its `len` bytes at `s`:
// quoted as RFC 4180 says and decoded from Shift JIS to UTF-8 as the
// browser's decoder does: a lead byte whose second byte makes no character
// is U+FFFD, and that second byte is read again when it is ASCII; any
// other byte that is no character is U+FFFD too, and so is a lead byte at
// the end of the text, which the quote after it would have ended just the
// same. A quote is never the second byte of a Shift JIS character, so each
// one in a text stands for itself. `bad` counts the U+FFFD. Runs of plain
// ASCII, the most of most meanings, are copied 8 bytes at a time.
char *put_field(char *dst, const unsigned char *s, std::size_t len, std::size_t &bad) {
    *dst++ = '"';
    for (std::size_t i = 0; i < len;) {
        if (i + 8 <= len && plain8(s + i)) {
            std::memcpy(dst, s + i, 8);
            dst += 8;
            i += 8;
            continue;
        }
        const unsigned char b = s[i];
        if (b < 0x80) {
            if (b == '"')
                *dst++ = '"';
            *dst++ = static_cast<char>(b);
            ++i;
            continue;
        }
        std::uint32_t cp = NO_CHAR;
        std::size_t used = 1;
        if (is_lead(b) && i + 1 < len) {
            cp = Pair[b * 256 + s[i + 1]];
            used = cp != NO_CHAR || s[i + 1] >= 0x80 ? 2 : 1;
        } else if (!is_lead(b)) {
            cp = Single[b];
        }
        if (cp == NO_CHAR) {
            cp = 0xfffd;
            ++bad;
        }
        dst = put_utf8(dst, cp);
        i += used;
    }
    *dst++ = '"';
    return dst;
}

// A row of the spreadsheet file. At its longest: every byte of the texts
// a quote (doubled) or three bytes in UTF-8, the quotes, three commas and
// CR LF.
constexpr std::size_t ROW_MAX = 3 * (LINE_MAX - 6) + 8 + 3 + 2;
constexpr std::size_t ROWS_LEN = 8 << 20;
char Rows[ROWS_LEN];
std::size_t RowsLen = 0;
std::size_t RowsBad = 0;

char *put_row(char *dst, const ImiDataRec &rec) {
    const char *const fields[] = {rec.LAST, rec.GO, rec.YOMI, rec.IMI};
    const std::size_t widths[] = {LAST_LEN, GO_LEN, YOMI_LEN, IMI_LEN};
    for (int f = 0; f < 4; ++f) {
        if (f > 0)
            *dst++ = ',';
        const auto *t = reinterpret_cast<const unsigned char *>(fields[f]);
        dst = put_field(dst, t, text_len(fields[f], widths[f]), RowsBad);
    }
    *dst++ = '\r';
    *dst++ = '\n';
    return dst;
}

} // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE std::size_t slice_records() { return SLICE_RECS; }
// The most memory the conversion may ever take: built without growth, so
// that a list of any size keeps a worker to what it started with.
EMSCRIPTEN_KEEPALIVE std::size_t heap_limit() { return emscripten_get_heap_max(); }
EMSCRIPTEN_KEEPALIVE char *slice_in() { return reinterpret_cast<char *>(In); }
EMSCRIPTEN_KEEPALIVE char *slice_lines() { return Lines; }
EMSCRIPTEN_KEEPALIVE char *slice_texts() { return Texts; }
EMSCRIPTEN_KEEPALIVE char *slice_rows() { return Rows; }

// The lines of vocout.csv for the first `nrec` records of the slice;
// returns their length in bytes.
EMSCRIPTEN_KEEPALIVE std::size_t convert_slice(std::size_t nrec) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < nrec && i < SLICE_RECS; ++i)
        end += put_line(In[i], Lines + end);
    return end;
}

// The four texts of each of the first `nrec` records (at most
// SHOWN_RECS), each followed by a NUL; returns their length in bytes.
EMSCRIPTEN_KEEPALIVE std::size_t texts_of_slice(std::size_t nrec) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < nrec && i < SHOWN_RECS; ++i)
        end += put_texts(In[i], Texts + end);
    return end;
}

EMSCRIPTEN_KEEPALIVE std::uint32_t *sjis_pairs() { return Pair; }
EMSCRIPTEN_KEEPALIVE std::uint32_t *sjis_singles() { return Single; }

// The rows of the spreadsheet file, in UTF-8, for records `first` up to
// `nrec` of the slice, as many as `Rows` holds; returns the number of
// records done. rows_length() and rows_bad() then tell how many bytes
// that is and how many of its characters are U+FFFD.
EMSCRIPTEN_KEEPALIVE std::size_t sheet_rows(std::size_t first, std::size_t nrec) {
    char *p = Rows;
    std::size_t i = first;
    RowsBad = 0;
    for (; i < nrec && i < SLICE_RECS && static_cast<std::size_t>(Rows + ROWS_LEN - p) >= ROW_MAX;
         ++i)
        p = put_row(p, In[i]);
    RowsLen = static_cast<std::size_t>(p - Rows);
    return i - first;
}
EMSCRIPTEN_KEEPALIVE std::size_t rows_length() { return RowsLen; }
EMSCRIPTEN_KEEPALIVE std::size_t rows_bad() { return RowsBad; }
}
