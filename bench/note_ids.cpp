// What the card file's note ids cost apart from the rest of its run: the
// ids of a list of 1,000,000 records as the card form makes them (a block
// of records hashed ahead, each count taken from the table), by the
// processor's SHA instructions and by the plain SHA-1. Each block is
// first copied, untimed, where the form finds it, as a read leaves it in
// the caches: taken from the whole list instead, most of the time went to
// waiting for each record to come in from memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "generated.h"
#include "notes.h"
#include "sha1.h"

namespace {

constexpr std::size_t RECORDS = 1000000;
constexpr std::size_t BLOCK = 4096;

const std::vector<ImiDataRec> &list() {
    static const std::vector<ImiDataRec> recs = generated_records(RECORDS, "bench_note_ids.dat");
    return recs;
}

void note_ids(benchmark::State &state, bool instructions) {
    const std::vector<ImiDataRec> &recs = list();
    if (sha1_instructions(instructions) != instructions) {
        state.SkipWithError("this processor has no SHA instructions");
        return;
    }
    std::vector<ImiDataRec> block(BLOCK);
    for (auto _ : state) {
        Occurrences seen;
        seen.expect(recs.size());
        Lookahead ahead;
        std::uint64_t sum = 0;
        for (std::size_t at = 0; at < recs.size(); at += BLOCK) {
            const std::size_t n = std::min(BLOCK, recs.size() - at);
            // The block as a read leaves it, in the caches, untimed.
            state.PauseTiming();
            std::copy(recs.begin() + static_cast<std::ptrdiff_t>(at),
                      recs.begin() + static_cast<std::ptrdiff_t>(at + n), block.begin());
            state.ResumeTiming();
            ahead.take(block.data(), n, seen);
            for (std::size_t i = 0; i < n; ++i) {
                const Lookahead::Note *made = ahead.next_of(block[i]);
                sum += static_cast<std::uint64_t>(note_id(block[i], made->texts, made->count).id);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    (void)sha1_instructions(true);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * recs.size()));
}

void BM_note_ids(benchmark::State &state) { note_ids(state, true); }
void BM_note_ids_plain_sha1(benchmark::State &state) { note_ids(state, false); }
BENCHMARK(BM_note_ids)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_note_ids_plain_sha1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
