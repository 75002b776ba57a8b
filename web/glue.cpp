// The page's way into the conversion: it puts a slice of whole records
// into `In`, and takes back the lines of vocout.csv and the records' texts
// for the spreadsheet file. Nothing here converts on its own.
#include <cstddef>

#include <emscripten/emscripten.h>

#include "vocout.h"

namespace {

// A slice of the word list, as the page reads it with File.slice.
constexpr std::size_t SLICE_RECS = 32768;
ImiDataRec In[SLICE_RECS];
char Lines[SLICE_RECS * LINE_MAX];
char Texts[SLICE_RECS * LINE_MAX];

} // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE std::size_t slice_records() { return SLICE_RECS; }
EMSCRIPTEN_KEEPALIVE char *slice_in() { return reinterpret_cast<char *>(In); }
EMSCRIPTEN_KEEPALIVE char *slice_lines() { return Lines; }
EMSCRIPTEN_KEEPALIVE char *slice_texts() { return Texts; }

// The lines of vocout.csv for the first `nrec` records of the slice;
// returns their length in bytes.
EMSCRIPTEN_KEEPALIVE std::size_t convert_slice(std::size_t nrec) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < nrec && i < SLICE_RECS; ++i)
        end += put_line(In[i], Lines + end);
    return end;
}

// The four texts of each of the first `nrec` records, each followed by a
// NUL; returns their length in bytes.
EMSCRIPTEN_KEEPALIVE std::size_t texts_of_slice(std::size_t nrec) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < nrec && i < SLICE_RECS; ++i)
        end += put_texts(In[i], Texts + end);
    return end;
}
}
