// A check of the records the page has read, so that the workbook, which
// reads the list again, can tell that it reads what was converted: Firefox
// reads a file changed on disk since it was chosen as it now is, without
// a word. A sum over the records, each hashed with its number, is the same
// whatever slices the list is read in.
#ifndef VOCOUT_WEB_CHECK_H
#define VOCOUT_WEB_CHECK_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "record.h"

inline std::uint32_t records_check(const ImiDataRec *recs, std::size_t first, std::size_t nrec) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < nrec; ++i) {
        const auto *p = reinterpret_cast<const unsigned char *>(&recs[i]);
        std::uint32_t h = static_cast<std::uint32_t>(first + i) * 0x85EBCA6Bu + 0x165667B1u;
        std::size_t at = 0;
        for (; at + 4 <= REC_LEN; at += 4) {
            std::uint32_t w;
            std::memcpy(&w, p + at, 4);
            h = (h ^ w) * 0x9E3779B1u;
            h ^= h >> 15;
        }
        for (; at < REC_LEN; ++at)
            h = (h ^ p[at]) * 0x01000193u;
        sum += h ^ (h >> 13);
    }
    return sum;
}

#endif
