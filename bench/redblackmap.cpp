// Building, searching and updating the persistent red-black map with 10^6
// integer keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "foundation/RedBlackMap.h"

namespace {

using Map = foundation::RedBlackMap<int64_t, int64_t>;

// Returns 0 to n-1 in one order fixed by seed 1, so every run and every benchmark that calls it
// sees the same permutation.
std::vector<int64_t> shuffledKeys(int64_t n) {
    std::vector<int64_t> keys(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) keys[static_cast<size_t>(i)] = i;
    std::shuffle(keys.begin(), keys.end(), std::mt19937_64(1));
    return keys;
}

void BM_BuildAscending(benchmark::State &state) {
    for (auto _ : state) {
        Map m;
        // insert returns a new map and leaves m as it was, so each step assigns the result back;
        // ascending keys always land at the largest end.
        for (int64_t k = 0; k < state.range(0); ++k) m = m.insert(k, k);
        benchmark::DoNotOptimize(m.count());
    }
    // Reports keys inserted per second, n for each iteration of the loop.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BuildRandom(benchmark::State &state) {
    std::vector<int64_t> keys = shuffledKeys(state.range(0));
    for (auto _ : state) {
        Map m;
        for (int64_t k : keys) m = m.insert(k, k);
        benchmark::DoNotOptimize(m.count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FindRandom(benchmark::State &state) {
    std::vector<int64_t> keys = shuffledKeys(state.range(0));
    Map m;
    for (int64_t k : keys) m = m.insert(k, k);
    for (auto _ : state) {
        int64_t sum = 0;
        // Every key was inserted above, so find has a value to dereference; summing the values
        // keeps the lookups from being dropped by the optimiser.
        for (int64_t k : keys) sum += *m.find(k);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_RemoveAllRandom(benchmark::State &state) {
    std::vector<int64_t> keys = shuffledKeys(state.range(0));
    Map full;
    for (int64_t k : keys) full = full.insert(k, k);
    // A second shuffle with seed 2, so keys are removed in an order unrelated to the one they went
    // in.
    std::shuffle(keys.begin(), keys.end(), std::mt19937_64(2));
    for (auto _ : state) {
        // The removals below are assigned to this copy and never to full, so every iteration
        // starts again from all n keys.
        Map m = full;
        // remove returns a pair, and only its first member, the map without k, is kept.
        for (int64_t k : keys) m = m.remove(k).first;
        benchmark::DoNotOptimize(m.count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_BuildAscending)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildRandom)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindRandom)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveAllRandom)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
