// Writes a realistic word list for benchmarks: bench_gen RECORDS FILE.
// Short tags, Shift JIS words of 1 to 5 characters, readings of 2 to 8
// kana, English meanings of 2 to 12 words; the same file for the same count.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "vocout.h"

namespace {

const char *const english[] = {
    "to",        "be",     "a",     "the",    "of",       "water",        "fire",    "mountain",
    "river",     "small",  "large", "person", "write",    "read",         "eat",     "drink",
    "see",       "go",     "come",  "time",   "day",      "year",         "moon",    "tree",
    "house",     "school", "study", "word",   "book",     "name",         "country", "language",
    "hand",      "heart",  "power", "strong", "quick",    "slow",         "long",    "short",
    "new",       "old",    "cold",  "warm",   "(formal)", "(colloquial)", "kind of", "used in",
    "compounds", "sense",  "with",  "and",    "or",       "to be"};

// A kanji from the first level of JIS X 0208, as Shift JIS.
void kanji(std::mt19937 &rng, std::string &s) {
    const int lead = 0x88 + static_cast<int>(rng() % (0x98 - 0x88));
    // The 188 trail bytes run from 0x40 to 0xfc without 0x7f: a draw of 62 gives 0x7e, 63 gives
    // 0x7f, which the step below moves to 0x80, and 187 ends at 0xfc.
    int trail = 0x40 + static_cast<int>(rng() % 188);
    if (trail >= 0x7f)
        ++trail;
    // Under lead 0x88 the kanji begin at trail 0x9f, so every lower draw becomes that first one,
    // which turns up more often than the rest.
    if (lead == 0x88 && trail < 0x9f)
        trail = 0x9f;
    s += static_cast<char>(lead);
    s += static_cast<char>(trail);
}

// A hiragana, as Shift JIS.
void kana(std::mt19937 &rng, std::string &s) {
    s += '\x82';
    s += static_cast<char>(0x9f + rng() % (0xf1 - 0x9f + 1));
}

// Clears the whole field first, so that nothing of the previous record stays behind a shorter
// text, then copies at most width - 1 bytes, so that a NUL ends it. The cut goes by bytes, not
// characters.
void put(char *field, std::size_t width, const std::string &text) {
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), text.size() < width - 1 ? text.size() : width - 1);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_gen RECORDS FILE\n");
        return 2;
    }
    const unsigned long long n = std::strtoull(argv[1], nullptr, 10);
    std::FILE *f = std::fopen(argv[2], "wb");
    if (f == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    // The fixed seed gives the same draws each run, and % keeps them independent of the library,
    // as its distributions may differ. Adding, dropping or reordering a draw changes the rest of
    // the file.
    std::mt19937 rng(20261220);
    ImiDataRec rec;
    for (unsigned long long i = 0; i < n; ++i) {
        std::string tag(1, static_cast<char>('A' + rng() % 26));
        tag += std::to_string(rng() % 100);
        std::string go;
        for (unsigned k = 1 + rng() % 5; k > 0; --k)
            (rng() % 4 == 0) ? kana(rng, go) : kanji(rng, go);
        std::string yomi;
        for (unsigned k = 2 + rng() % 7; k > 0; --k)
            kana(rng, yomi);
        std::string imi;
        for (unsigned k = 2 + rng() % 11; k > 0; --k) {
            if (!imi.empty())
                imi += ' ';
            imi += english[rng() % (sizeof english / sizeof english[0])];
        }
        put(rec.LAST, LAST_LEN, tag);
        put(rec.GO, GO_LEN, go);
        put(rec.YOMI, YOMI_LEN, yomi);
        put(rec.IMI, IMI_LEN, imi);
        rec.CR[0] = '\r';
        rec.CR[1] = '\n';
        std::fwrite(&rec, sizeof rec, 1, f);
    }
    // The writes are not checked one by one: a failure stays in the stream's error flag, and
    // fclose reports one met while flushing the last buffer.
    if (std::ferror(f) != 0 || std::fclose(f) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
