// Records per second and bytes per second of the record-to-line routine on
// a realistic block of records.
#include <benchmark/benchmark.h>

#include <vector>

#include "generated.h"
#include "vocout.h"

namespace {

void BM_put_line(benchmark::State &state) {
    // Static, because the library may call this function several times while it settles on an
    // iteration count; the generator then runs only once, outside the timed loop.
    static const std::vector<ImiDataRec> recs = generated_records(BLOCK_RECS, "bench_line.dat");
    // Room for every line at its longest, since put_line is given no limit.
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
    // Counts the bytes of records read, not of lines written; the counter below gives the latter
    // per record.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * recs.size() * REC_LEN));
    state.counters["out_bytes_per_rec"] =
        static_cast<double>(bytes) / static_cast<double>(state.iterations() * recs.size());
}
BENCHMARK(BM_put_line);

} // namespace

BENCHMARK_MAIN();
