// Times the read-back of a finished workbook on its own, as vocout-sheet
// makes it at the end of every xlsx run: bench_xlsx_check FILE ROWS...,
// ROWS the rows of each sheet, the header's included.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "xlsx_check.h"

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_xlsx_check FILE ROWS...\n");
        return 2;
    }
    std::vector<std::uint64_t> rows;
    for (int i = 2; i < argc; ++i)
        rows.push_back(std::strtoull(argv[i], nullptr, 10));
    const auto t0 = std::chrono::steady_clock::now();
    std::string why;
    const bool whole = workbook_whole(argv[1], rows, why);
    const std::chrono::duration<double> s = std::chrono::steady_clock::now() - t0;
    std::printf("%s %.3f s\n", whole ? "whole" : why.c_str(), s.count());
    return whole ? 0 : 1;
}
