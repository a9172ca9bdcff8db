// Throughput of the file-backed stores: columns written and read back by
// index, items appended to a growable file-backed vector and read back by
// ranges, and single cost reads from the cost-vector store.
#include "storage/ColumnarBacking.h"
#include "storage/DTWCostVectors.h"
#include "storage/FileBackedLinearBacking.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdlib.h>

namespace {

std::string makeDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "storage-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) abort();
    return pattern;
}

void cleanUp(const std::string &dir) {
    std::filesystem::remove_all(dir);
}

// Writes columns 0 .. N-1 of height 513, then reads them back in order.
void BM_ColumnStoreWriteThenRead(benchmark::State &state) {
    const std::string dir = makeDir();
    const int64_t columns = state.range(0);
    std::vector<float> column(513, 0.5f);
    for (auto _ : state) {
        storage::FloatColumnStore store(513, storage::TempFolder(dir));
        for (int64_t i = 0; i < columns; ++i) store.writeColumn(i, column);
        for (int64_t i = 0; i < columns; ++i) benchmark::DoNotOptimize(store.readColumn(i));
    }
    state.SetItemsProcessed(state.iterations() * columns);
    state.SetLabel("columns of 513 floats, written and read");
    cleanUp(dir);
}
BENCHMARK(BM_ColumnStoreWriteThenRead)->Arg(4096);

// Appends blocks of 1024 one-value items, then reads them back in 1024-item ranges.
void BM_FileBackedLinearAppendThenRead(benchmark::State &state) {
    const std::string dir = makeDir();
    const int64_t blocks = state.range(0);
    std::vector<float> block(1024, 0.25f);
    for (auto _ : state) {
        storage::FloatFileBackedLinearBacking store(storage::TempFolder(dir), 0, 1);
        for (int64_t b = 0; b < blocks; ++b) store.append(block, 1, 1024);
        for (int64_t b = 0; b < blocks; ++b) benchmark::DoNotOptimize(store.copyToVec(1024, b * 1024));
    }
    state.SetItemsProcessed(state.iterations() * blocks * 1024);
    state.SetLabel("items appended and read");
    cleanUp(dir);
}
BENCHMARK(BM_FileBackedLinearAppendThenRead)->Arg(1024);

// Reads every cost of a stored vector one element at a time (consecutive
// reads, so no seeks).
void BM_CostVectorSequentialSub(benchmark::State &state) {
    const std::string dir = makeDir();
    auto container = storage::FileBackedDTWCostVectorFn::newContainer(storage::TempFolder(dir));
    const std::vector<float> costs(static_cast<size_t>(state.range(0)), 1.0f);
    const auto v = storage::FileBackedDTWCostVectorFn::fromVector(container, costs);
    for (auto _ : state) {
        for (int64_t i = 0; i < v.length(); ++i) benchmark::DoNotOptimize(storage::BackedVectorFn::sub(v, i));
    }
    state.SetItemsProcessed(state.iterations() * v.length());
    cleanUp(dir);
}
BENCHMARK(BM_CostVectorSequentialSub)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
