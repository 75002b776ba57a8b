// The page's way to vocout-cards.apkg: the console program's own package
// writer (SQLite and the zip writer libxlsxwriter carries) over a slice of
// whole records at a time. Its files live in /work, where the page keeps
// them outside this module's memory.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <emscripten/emscripten.h>
#include <sys/stat.h>

#include "apkg.h"
#include "check.h"
#include "notes.h"
#include "output.h"
#include "platform.h"
#include "sheet.h"

// What the writer takes from the console program's platform layer: names
// are UTF-8 here as there.
std::FILE *open_file(const char *name, const char *mode) { return std::fopen(name, mode); }

std::size_t write_out(std::FILE *f, const char *buf, std::size_t len) {
    return std::fwrite(buf, 1, len, f);
}

bool file_size(std::FILE *f, std::uint64_t &size) {
    struct stat st {};
    if (::fstat(fileno(f), &st) != 0)
        return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

namespace {

constexpr std::size_t SLICE_RECS = 8192;
ImiDataRec In[SLICE_RECS];
Apkg *Package = nullptr;
TextCounts Counts;
std::string Error;
std::string Deck;

} // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE std::size_t apkg_slice_records() { return SLICE_RECS; }
EMSCRIPTEN_KEEPALIVE char *apkg_in() { return reinterpret_cast<char *>(In); }

// Room for the list's file name (UTF-8), which names the deck.
EMSCRIPTEN_KEEPALIVE char *apkg_name(std::size_t len) {
    Deck.assign(len, '\0');
    return Deck.data();
}

// Starts the package at /work/vocout-cards.apkg for a list of `records`
// records, its deck named after the list's file name, its notes dated
// `now` (seconds since 1970); doubles, the page's numbers.
EMSCRIPTEN_KEEPALIVE int apkg_open(double records, double now) {
    delete Package;
    Package = new Apkg;
    Counts = TextCounts{};
    // The page sees no folder: a list called glossa.dat gives "vocout".
    const std::string deck = deck_for_list(Deck, "");
    ApkgPlace place;
    place.zip = "/work/vocout-cards.apkg";
    place.db = "/work/collection.anki2";
    return Package->open(place, deck, static_cast<std::int64_t>(now),
                         static_cast<std::uint64_t>(records))
               ? 1
               : 0;
}

// Adds the notes of the first `nrec` records of the slice.
EMSCRIPTEN_KEEPALIVE int apkg_add(std::size_t nrec) {
    for (std::size_t i = 0; i < nrec && i < SLICE_RECS; ++i)
        if (!Package->add(In[i], Counts))
            return 0;
    return 1;
}

// The check of the slice's first `nrec` records, the list's `first` on.
EMSCRIPTEN_KEEPALIVE std::uint32_t apkg_check(std::size_t first, std::size_t nrec) {
    return records_check(In, first, nrec < SLICE_RECS ? nrec : SLICE_RECS);
}

EMSCRIPTEN_KEEPALIVE int apkg_close() { return Package->close() ? 1 : 0; }

// What failed, in words.
EMSCRIPTEN_KEEPALIVE const char *apkg_error() {
    Error = Package != nullptr ? Package->error() : "no package";
    return Error.c_str();
}
}
