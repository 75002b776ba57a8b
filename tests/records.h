// Builds word records byte by byte for tests, fixtures and the sample.
#ifndef VOCOUT_TEST_RECORDS_H
#define VOCOUT_TEST_RECORDS_H

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "vocout.h"

// One 307-byte record. Each text is copied into its field and the rest of
// the field is filled with NULs; a text as long as its field therefore has
// no NUL at all. `fill` lets a test put junk after the NUL.
inline std::string record(const std::string &last, const std::string &go, const std::string &yomi,
                          const std::string &imi, const std::string &cr = "\r\n",
                          char fill = '\0') {
    std::string r(REC_LEN, fill);
    auto put = [&r](std::size_t off, std::size_t width, const std::string &s) {
        const std::size_t n = s.size() < width ? s.size() : width;
        std::memcpy(&r[off], s.data(), n);
        if (n < width)
            r[off + n] = '\0';
    };
    put(LAST_OFF, LAST_LEN, last);
    put(GO_OFF, GO_LEN, go);
    put(YOMI_OFF, YOMI_LEN, yomi);
    put(IMI_OFF, IMI_LEN, imi);
    r.replace(CR_OFF, CR_LEN, cr.substr(0, CR_LEN));
    return r;
}

// A few real words in Shift JIS, as a DOS word list would hold them.
// 表 and ソ end in 0x5C, the byte that a careless tool takes for a
// backslash.
struct Word {
    const char *last, *go, *yomi, *imi;
};
inline const Word sample_words[] = {
    {"L01", "\x94\x4c", "\x82\xcb\x82\xb1", "cat"},                              // 猫 ねこ
    {"L01", "\x90\x85", "\x82\xdd\x82\xb8", "water"},                            // 水 みず
    {"L02", "\x95\x5c", "\x82\xd0\x82\xe5\x82\xa4", "table, list"},              // 表 ひょう
    {"L02", "\x83\x5c\x83\x74\x83\x67", "\x82\xbb\x82\xd3\x82\xc6", "software"}, // ソフト そふと
    {"L03", "\x93\xfa\x96\x7b\x8c\xea", "\x82\xc9\x82\xd9\x82\xf1\x82\xb2",
     "Japanese (language)"}, // 日本語 にほんご
    {"L03", "\x8a\xbf\x8e\x9a", "\x82\xa9\x82\xf1\x82\xb6", "Chinese characters"}, // 漢字 かんじ
};

// A word list and the vocout.csv it must give.
struct WordList {
    std::string in;
    std::string csv;
};

inline WordList sample_list() {
    WordList l;
    for (const Word &w : sample_words) {
        l.in += record(w.last, w.go, w.yomi, w.imi);
        l.csv += std::string(w.last) + "," + w.go + "," + w.yomi + "," + w.imi + ",\r\n";
    }
    return l;
}

// `count` records that differ from each other, so that order and count show.
inline WordList numbered_list(std::size_t count) {
    WordList l;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string k = std::to_string(i);
        l.in += record("t" + k, "word" + k, "reading" + k, "a meaning of record " + k);
        l.csv += "t" + k + ",word" + k + ",reading" + k + ",a meaning of record " + k + ",\r\n";
    }
    return l;
}

// `count` records whose texts fill their whole fields, so that every line
// is as long as a line can be, LINE_MAX bytes.
inline WordList full_list(std::size_t count) {
    WordList l;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string k = std::to_string(i) + ":";
        auto text = [&k](std::size_t width, char c) {
            std::string t = k + std::string(width, c);
            return t.substr(0, width);
        };
        const std::string t = text(LAST_LEN, 't'), g = text(GO_LEN, 'g'), y = text(YOMI_LEN, 'y'),
                          m = text(IMI_LEN, 'm');
        l.in += record(t, g, y, m);
        l.csv += t + "," + g + "," + y + "," + m + ",\r\n";
    }
    return l;
}

// A record of random bytes whose four texts have random lengths, from
// nothing to the whole field, with or without a NUL and with junk after
// it; `want` gets the line the format asks for (each text up to its first
// NUL or the end of its field, with a comma after it, then CR LF).
inline std::string random_record(std::mt19937 &rng, std::string *want) {
    const std::size_t widths[] = {LAST_LEN, GO_LEN, YOMI_LEN, IMI_LEN};
    const std::size_t offs[] = {LAST_OFF, GO_OFF, YOMI_OFF, IMI_OFF};
    std::string rec(REC_LEN, '\0');
    for (char &ch : rec)
        ch = static_cast<char>(rng() % 4 == 0 ? 0 : rng() % 256);
    want->clear();
    for (int f = 0; f < 4; ++f) {
        const std::size_t len = rng() % (widths[f] + 1);
        for (std::size_t i = 0; i < len; ++i)
            rec[offs[f] + i] = static_cast<char>(1 + rng() % 255);
        if (len < widths[f])
            rec[offs[f] + len] = '\0';
        *want += rec.substr(offs[f], len) + ",";
    }
    *want += "\r\n";
    return rec;
}

// Files made the ordinary way, so that the conversion meets a real stream.
inline std::FILE *file_with(const std::string &bytes) {
    std::FILE *f = std::tmpfile();
    if (f == nullptr)
        return nullptr;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

inline std::string contents(std::FILE *f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    return s;
}

#endif
