// The page's way into the conversion: it puts a slice of whole records
// into `In`, and takes back the lines of vocout.csv, the rows of the
// spreadsheet file and the texts it shows. Nothing here converts on its
// own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <emscripten/emscripten.h>
#include <emscripten/heap.h>

#include "check.h"
#include "line.h"
#include "sheet.h"

namespace {

// A slice of the word list, as the page reads it with File.slice, and its
// lines: as many records as the page asks for. It shares a fixed number
// of records out among its workers, so that more workers take no more
// memory.
std::size_t SliceRecs = 0;
ImiDataRec *In = nullptr;
char *Lines = nullptr;
// The texts of the records that the page shows.
constexpr std::size_t SHOWN_RECS = 100;
char Texts[SHOWN_RECS * CSV_LINE_MAX];

// The slice's rows, most often in one go: a Blob made of fewer, larger
// parts is made faster.
constexpr std::size_t ROW_ROOM = 128;
std::size_t RowsRoom = 0;
char *Rows = nullptr;
std::size_t RowsLen = 0;
TextCounts RowsCounts;

} // namespace

extern "C" {

// Makes room for slices of `nrec` records; returns how many it has room
// for (0 when the memory is not there).
EMSCRIPTEN_KEEPALIVE std::size_t slice_setup(std::size_t nrec) {
    std::free(In);
    std::free(Lines);
    std::free(Rows);
    In = static_cast<ImiDataRec *>(std::malloc(nrec * sizeof(ImiDataRec)));
    Lines = static_cast<char *>(std::malloc(nrec * CSV_LINE_MAX));
    RowsRoom = nrec * ROW_ROOM > 4 * ROW_MAX ? nrec * ROW_ROOM : 4 * ROW_MAX;
    Rows = static_cast<char *>(std::malloc(RowsRoom));
    SliceRecs = In != nullptr && Lines != nullptr && Rows != nullptr ? nrec : 0;
    return SliceRecs;
}
// The most memory the conversion may ever take; it grows only when the
// slices' room is made, so a list of any size keeps a worker to that.
EMSCRIPTEN_KEEPALIVE std::size_t heap_limit() { return emscripten_get_heap_max(); }
EMSCRIPTEN_KEEPALIVE char *slice_in() { return reinterpret_cast<char *>(In); }
EMSCRIPTEN_KEEPALIVE char *slice_lines() { return Lines; }
EMSCRIPTEN_KEEPALIVE char *slice_texts() { return Texts; }
EMSCRIPTEN_KEEPALIVE char *slice_rows() { return Rows; }

// The lines of vocout.csv for the first `nrec` records of the slice;
// returns their length in bytes.
EMSCRIPTEN_KEEPALIVE std::size_t convert_slice(std::size_t nrec) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < nrec && i < SliceRecs; ++i)
        end += put_line(In[i], Lines + end);
    return end;
}

// The check of the first `nrec` records of the slice, the list's records
// `first` on.
EMSCRIPTEN_KEEPALIVE std::uint32_t slice_check(std::size_t first, std::size_t nrec) {
    return records_check(In, first, nrec < SliceRecs ? nrec : SliceRecs);
}

// The four texts of each of the first `nrec` records (at most
// SHOWN_RECS), each followed by a NUL; returns their length in bytes.
EMSCRIPTEN_KEEPALIVE std::size_t texts_of_slice(std::size_t nrec) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < nrec && i < SHOWN_RECS; ++i)
        end += put_texts(In[i], Texts + end);
    return end;
}

// The rows of the spreadsheet file, in UTF-8, for records `first` up to
// `nrec` of the slice, as many as `Rows` holds; returns the number of
// records done. rows_length() and rows_bad() then tell how many bytes
// that is and how many of its characters are U+FFFD.
EMSCRIPTEN_KEEPALIVE std::size_t sheet_rows(std::size_t first, std::size_t nrec) {
    char *p = Rows;
    std::size_t i = first;
    RowsCounts = TextCounts{};
    for (; i < nrec && i < SliceRecs && static_cast<std::size_t>(Rows + RowsRoom - p) >= ROW_MAX;
         ++i)
        p = put_row(p, In[i], RowsCounts);
    RowsLen = static_cast<std::size_t>(p - Rows);
    return i - first;
}
EMSCRIPTEN_KEEPALIVE std::size_t rows_length() { return RowsLen; }
EMSCRIPTEN_KEEPALIVE std::size_t rows_bad() { return RowsCounts.bad; }
// The first bytes of the spreadsheet file.
EMSCRIPTEN_KEEPALIVE const char *sheet_head() { return SHEET_HEAD; }
EMSCRIPTEN_KEEPALIVE std::size_t sheet_head_length() { return SHEET_HEAD_LEN; }
}
