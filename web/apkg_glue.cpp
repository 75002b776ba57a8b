// The page's way to vocout-cards.apkg: the console program's own package
// writer (SQLite and the zip writer libxlsxwriter carries) over a slice of
// whole records at a time, beside the package the user made last where one
// is given, as --since gives it. Its files live in /work, where the page
// keeps them outside this module's memory.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <emscripten/emscripten.h>

#include "anki_text.h"
#include "apkg.h"
#include "check.h"
#include "earlier.h"
#include "notes.h"
#include "say.h"
#include "sheet.h"

namespace {

constexpr std::size_t SLICE_RECS = 8192;
ImiDataRec In[SLICE_RECS];
Apkg *Package = nullptr;
TextCounts Counts;
std::string Error;
std::string Deck;
std::string News;
bool Changes = false;
std::FILE *EarlierFile = nullptr;

constexpr const char *EARLIER_APKG = "/work/earlier.apkg";

// What apkg_open says of the earlier package.
enum Opened { failed = 0, opened = 1, earlier_changes = 2, earlier_foreign = 3 };

} // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE std::size_t apkg_slice_records() { return SLICE_RECS; }
EMSCRIPTEN_KEEPALIVE char *apkg_in() { return reinterpret_cast<char *>(In); }

// Room for the list's file name (UTF-8), which names the deck.
EMSCRIPTEN_KEEPALIVE char *apkg_name(std::size_t len) {
    Deck.assign(len, '\0');
    return Deck.data();
}

// The earlier package comes in a slice at a time, through the slice's
// room, into a file of the page's storage.
EMSCRIPTEN_KEEPALIVE int apkg_earlier_add(std::size_t len) {
    if (EarlierFile == nullptr)
        EarlierFile = std::fopen(EARLIER_APKG, "wb");
    const std::size_t n = len < sizeof In ? len : sizeof In;
    return EarlierFile != nullptr && std::fwrite(In, 1, n, EarlierFile) == n ? 1 : 0;
}

// Starts the package at /work/vocout-cards.apkg for a list of `records`
// records, its deck named after the list's file name, its notes dated
// `now` (seconds since 1970); doubles, the page's numbers. With `earlier`
// it goes by the package given by apkg_earlier_add; with `changes` it
// makes /work/vocout-cards-changes.apkg too. An earlier package that is
// not one to go by is the user's to choose again (opened says which; for
// a foreign one apkg_error says why).
EMSCRIPTEN_KEEPALIVE int apkg_open(double records, double now, int earlier, int changes) {
    delete Package;
    Package = new Apkg;
    Counts = TextCounts{};
    Error.clear();
    // The page sees no folder: a list called glossa.dat gives "vocout".
    const std::string deck = deck_for_list(Deck, "");
    ApkgPlace place;
    place.zip = "/work/vocout-cards.apkg";
    place.db = "/work/collection.anki2";
    if (earlier != 0) {
        const bool kept = EarlierFile != nullptr && std::fclose(EarlierFile) == 0;
        EarlierFile = nullptr;
        if (!kept) {
            Error = reason(errno);
            return failed;
        }
        place.earlier = "/work/earlier.anki2";
        const EarlierRead e = read_earlier(EARLIER_APKG, place.earlier);
        (void)std::remove(EARLIER_APKG);
        if (e.kind == Earlier::changes)
            return earlier_changes;
        if (e.kind != Earlier::package) {
            Error = e.why;
            return earlier_foreign;
        }
    }
    Changes = changes != 0;
    if (Changes) {
        place.changes_zip = "/work/vocout-cards-changes.apkg";
        place.changes_db = "/work/changes.anki2";
    }
    return Package->open(place, deck, static_cast<std::int64_t>(now),
                         static_cast<std::uint64_t>(records))
               ? opened
               : failed;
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
    if (Error.empty())
        Error = Package != nullptr ? Package->error() : "no package";
    return Error.c_str();
}

// What the console program says of the package made, a line each.
EMSCRIPTEN_KEEPALIVE const char *apkg_news() {
    News.clear();
    if (Package != nullptr)
        for (const std::string &line :
             news_lines(Package->news(), Changes ? "vocout-cards-changes.apkg" : ""))
            News += line + "\n";
    return News.c_str();
}
}
