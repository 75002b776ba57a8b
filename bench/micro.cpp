// Records per second and bytes per second of the record-to-line routine on
// a realistic block of records.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vocout.h"

namespace {

std::vector<ImiDataRec> realistic_block() {
    // The generator's own records, so that the text lengths are realistic.
    const std::string path = "bench_line.dat";
    const std::string cmd = "./bench_gen " + std::to_string(BLOCK_RECS) + " " + path;
    std::vector<ImiDataRec> recs(BLOCK_RECS);
    if (std::system(cmd.c_str()) != 0)
        std::abort();
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr || std::fread(recs.data(), sizeof(ImiDataRec), recs.size(), f) != recs.size())
        std::abort();
    std::fclose(f);
    std::remove(path.c_str());
    return recs;
}

void BM_put_line(benchmark::State &state) {
    static const std::vector<ImiDataRec> recs = realistic_block();
    static std::vector<char> out(BLOCK_RECS * CSV_LINE_MAX);
    std::size_t bytes = 0;
    for (auto _ : state) {
        char *p = out.data();
        for (const ImiDataRec &r : recs)
            p += put_line(r, p);
        bytes += static_cast<std::size_t>(p - out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * recs.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * recs.size() * REC_LEN));
    state.counters["out_bytes_per_rec"] =
        static_cast<double>(bytes) / static_cast<double>(state.iterations() * recs.size());
}
BENCHMARK(BM_put_line);

} // namespace

BENCHMARK_MAIN();
