// The page's way to vocout-sheet.xlsx: the console program's own writer,
// libxlsxwriter in its constant-memory mode, over a slice of whole
// records at a time. Its files live in /work, where the page keeps them
// outside this module's memory.
#include <cstddef>
#include <cstdint>
#include <string>

#include <emscripten/emscripten.h>

#include "check.h"
#include "sheet.h"
#include "xlsx.h"

namespace {

constexpr std::size_t SLICE_RECS = 8192;
ImiDataRec In[SLICE_RECS];
Xlsx *Book = nullptr;
TextCounts Counts;
std::string Error;

} // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE std::size_t xlsx_slice_records() { return SLICE_RECS; }
EMSCRIPTEN_KEEPALIVE char *xlsx_in() { return reinterpret_cast<char *>(In); }

// Starts the workbook at /work/vocout-sheet.xlsx for a list of
// `list_bytes` whole records (a double: the page's numbers).
EMSCRIPTEN_KEEPALIVE int xlsx_open(double list_bytes) {
    delete Book;
    Book = new Xlsx;
    Counts = TextCounts{};
    return Book->open("/work/vocout-sheet.xlsx", "/work", static_cast<std::uint64_t>(list_bytes))
               ? 1
               : 0;
}

// Adds the rows of the first `nrec` records of the slice.
EMSCRIPTEN_KEEPALIVE int xlsx_add(std::size_t nrec) {
    for (std::size_t i = 0; i < nrec && i < SLICE_RECS; ++i)
        if (!Book->add(In[i], Counts))
            return 0;
    return 1;
}

// The check of the slice's first `nrec` records, the list's `first` on.
EMSCRIPTEN_KEEPALIVE std::uint32_t xlsx_check(std::size_t first, std::size_t nrec) {
    return records_check(In, first, nrec < SLICE_RECS ? nrec : SLICE_RECS);
}

EMSCRIPTEN_KEEPALIVE int xlsx_close() { return Book->close() ? 1 : 0; }

// What failed, in words.
EMSCRIPTEN_KEEPALIVE const char *xlsx_error() {
    Error = Book != nullptr ? Book->error() : "no workbook";
    return Error.c_str();
}
}
