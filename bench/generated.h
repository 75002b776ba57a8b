// Records for the micro-benchmarks: the generator's own, so that the text
// lengths are realistic.
#ifndef VOCOUT_BENCH_GENERATED_H
#define VOCOUT_BENCH_GENERATED_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "record.h"

// `n` records made by ./bench_gen through the scratch file `path`.
inline std::vector<ImiDataRec> generated_records(std::size_t n, const std::string &path) {
    const std::string cmd = "./bench_gen " + std::to_string(n) + " " + path;
    std::vector<ImiDataRec> recs(n);
    if (std::system(cmd.c_str()) != 0)
        std::abort();
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr || std::fread(recs.data(), sizeof(ImiDataRec), recs.size(), f) != recs.size())
        std::abort();
    std::fclose(f);
    std::remove(path.c_str());
    return recs;
}

#endif
