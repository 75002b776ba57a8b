// Builds word records byte by byte for tests, fixtures and the sample.
#ifndef VOCOUT_TEST_RECORDS_H
#define VOCOUT_TEST_RECORDS_H

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "vocout.h"

// The record's layout as the format defines it, written here apart from
// the program's own: records built from this table make a wrong offset in
// the program fail the tests, and a test compares the two.
struct FieldAt {
    const char *name;
    std::size_t off;
    std::size_t width;
};
inline constexpr FieldAt FORMAT[] = {
    {"LAST", 0, 8}, {"GO", 8, 21}, {"YOMI", 29, 21}, {"IMI", 50, 255}, {"CR", 305, 2},
};
inline constexpr std::size_t FORMAT_LEN = 307;

// One 307-byte record. Each text is copied into its field and the rest of
// the field is filled with NULs; a text as long as its field therefore has
// no NUL at all. `fill` lets a test put junk after the NUL.
inline std::string record(const std::string &last, const std::string &go, const std::string &yomi,
                          const std::string &imi, const std::string &cr = "\r\n",
                          char fill = '\0') {
    std::string r(FORMAT_LEN, fill);
    auto put = [&r](const FieldAt &f, const std::string &s) {
        const std::size_t n = s.size() < f.width ? s.size() : f.width;
        std::memcpy(&r[f.off], s.data(), n);
        if (n < f.width)
            r[f.off + n] = '\0';
    };
    put(FORMAT[0], last);
    put(FORMAT[1], go);
    put(FORMAT[2], yomi);
    put(FORMAT[3], imi);
    r.replace(FORMAT[4].off, FORMAT[4].width, cr.substr(0, FORMAT[4].width));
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
// is as long as a line can be, CSV_LINE_MAX bytes.
inline WordList full_list(std::size_t count) {
    WordList l;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string k = std::to_string(i) + ":";
        auto text = [&k](std::size_t width, char c) {
            std::string t = k + std::string(width, c);
            return t.substr(0, width);
        };
        const std::string t = text(FORMAT[0].width, 't'), g = text(FORMAT[1].width, 'g'),
                          y = text(FORMAT[2].width, 'y'), m = text(FORMAT[3].width, 'm');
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
    std::string rec(FORMAT_LEN, '\0');
    for (char &ch : rec)
        ch = static_cast<char>(rng() % 4 == 0 ? 0 : rng() % 256);
    want->clear();
    for (int f = 0; f < 4; ++f) {
        const std::size_t len = rng() % (FORMAT[f].width + 1);
        for (std::size_t i = 0; i < len; ++i)
            rec[FORMAT[f].off + i] = static_cast<char>(1 + rng() % 255);
        if (len < FORMAT[f].width)
            rec[FORMAT[f].off + len] = '\0';
        *want += rec.substr(FORMAT[f].off, len) + ",";
    }
    *want += "\r\n";
    return rec;
}

// Records with long meanings, so that each block is a large write.
inline WordList long_lines(std::size_t count) {
    WordList w;
    const std::string meaning(200, 'm');
    for (std::size_t i = 0; i < count; ++i) {
        const std::string k = std::to_string(i);
        w.in += record("t" + k, "word" + k, "reading" + k, meaning + k);
        w.csv += "t" + k + ",word" + k + ",reading" + k + "," + meaning + k + ",\r\n";
    }
    return w;
}

// True when `s` ends in a whole line, or is empty.
inline bool whole_lines(const std::string &s) {
    return s.empty() || (s.size() >= 2 && s.compare(s.size() - 2, 2, "\r\n") == 0);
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
