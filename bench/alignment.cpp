// The band-limited time warping at the sizes of a 300-s recording aligned to
// its 375-s version (notes 1.25 times longer), and the cost store's appends
// against dd writing as much to the same folder.
//
// Synthetic features: a slow random walk for the reference; the aligning
// recording's column y is the reference's column y / 1.25 with a little
// noise. Each benchmark checks the free space of its folder first and skips
// with the reason when there is too little. The folder is $KS_BENCH_TMP or
// the system's temporary folder.
#include "analysis/ConstrainedDTW.h"
#include "storage/DTWCostVectors.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::string makeDir() {
    const char *base = std::getenv("KS_BENCH_TMP");
    std::string pattern =
        ((base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) / "align-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) abort();
    return pattern;
}

bool enoughSpace(benchmark::State &state, const std::string &dir, double gigabytes) {
    const auto space = std::filesystem::space(dir);
    if (double(space.available) >= gigabytes * 1e9) return true;
    state.SkipWithError(("needs " + std::to_string(gigabytes) + " GB free in " + dir + ", has " +
                         std::to_string(double(space.available) / 1e9) + " GB")
                            .c_str());
    return false;
}

int64_t folderBytes(const std::string &dir) {
    int64_t total = 0;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) total += int64_t(e.file_size(ec));
    return total;
}

// Samples the folder's size every 100 ms while it lives.
class PeakSize {
public:
    explicit PeakSize(std::string dir) : dir_(std::move(dir)), thread_([this] { watch(); }) {}
    ~PeakSize() {
        stop_ = true;
        thread_.join();
    }
    int64_t peak() const { return peak_; }

private:
    void watch() {
        while (!stop_) {
            peak_ = std::max<int64_t>(peak_, folderBytes(dir_));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    std::string dir_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> peak_{0};
    std::thread thread_;
};

std::pair<analysis::SharedColumns, analysis::SharedColumns> melodyFeatures(int64_t n, int64_t height,
                                                                           const std::string &dir) {
    std::mt19937 rng(42);
    std::normal_distribution<double> step(0.0, 0.3), noise(0.0, 0.05);
    std::vector<std::vector<double>> x(n, std::vector<double>(height));
    std::vector<double> v(height, 1.0);
    for (int64_t i = 0; i < n; ++i) {
        for (auto &e : v) e = std::abs(e + step(rng));
        x[i] = v;
    }
    const int64_t m = n * 5 / 4;
    std::vector<std::vector<double>> y(m);
    for (int64_t j = 0; j < m; ++j) {
        y[j] = x[j * 4 / 5];
        for (auto &e : y[j]) e = std::abs(e + noise(rng));
    }
    const storage::TempFolder folder(dir);
    return {std::make_shared<const analysis::FeatureColumns>(height, x, folder),
            std::make_shared<const analysis::FeatureColumns>(height, y, folder)};
}

// Arguments: reference columns, feature height, W.
void BM_Warping(benchmark::State &state) {
    const std::string dir = makeDir();
    const int64_t n = state.range(0), height = state.range(1), w = state.range(2);
    const double gigabytes = 0.2 * double(n + n * 5 / 4) * double(w) * 1.1 / 1e9;
    if (!enoughSpace(state, dir, gigabytes)) {
        std::filesystem::remove_all(dir);
        return;
    }
    // The feature columns in a folder of their own: the peak and what is left
    // count the warping's store alone.
    const std::string featureDir = makeDir();
    auto [x, y] = melodyFeatures(n, height, featureDir);
    for (auto _ : state) {
        PeakSize peak(dir);
        const auto begun = Clock::now();
        analysis::CostMatrix run(x, y, w, 1.0f, storage::TempFolder(dir));
        std::optional<analysis::FinishedRun> finished;
        const auto never = std::numeric_limits<int64_t>::max();
        while (!(finished = run.advance(never, [] { return int64_t(0); }))) {
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
        state.counters["distances"] = double(run.computedCosts());
        state.counters["distances/s"] = double(run.computedCosts()) / seconds;
        state.counters["peakMB"] = double(peak.peak()) / 1e6;
        state.counters["bytes/cost"] = double(run.storeBytes()) / double(run.computedCosts());
        state.counters["recomputed/cost"] = double(run.recomputedCosts()) / double(run.computedCosts());
        state.counters["filesLeft"] = double(folderBytes(dir));
        state.counters["linesPerBatch"] = double(run.distanceLines()) / double(run.distanceBatches());
        // The same inputs must give the same bits: the total and a digest of the path.
        state.counters["totalCost"] = double(finished->totalCost);
        uint64_t digest = 1469598103934665603ull;
        for (int64_t x : finished->path) digest = (digest ^ uint64_t(x)) * 1099511628211ull;
        state.counters["pathDigest"] = double(digest % 1000000007ull);
        benchmark::DoNotOptimize(finished);
    }
    x.reset();
    y.reset();
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(featureDir);
}
// "timewarp": 20-ms hops, 84 values, W 2000. "timewarp-with-tuning": hops of
// 9,408,000 ticks, 72 values, W 7500.
BENCHMARK(BM_Warping)->Args({15000, 84, 2000})->Args({56250, 72, 7500})->Iterations(1)->Unit(benchmark::kSecond);

// The cost store appending 1 GB in vectors of 7501 costs, against dd writing
// 1 GB of zeros with 1-MiB blocks into the same folder, alternately, three
// rounds each. Reports both times and their ratio (store / dd).
void BM_FromVectorAgainstDd(benchmark::State &state) {
    const std::string dir = makeDir();
    if (!enoughSpace(state, dir, 2.2)) {
        std::filesystem::remove_all(dir);
        return;
    }
    constexpr int64_t perVector = 7501;
    const int64_t vectors = (int64_t{1} << 30) / (4 * perVector);
    const std::vector<float> costs(perVector, 1.5f);
    double store = 0, dd = 0;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            auto t0 = Clock::now();
            {
                auto container = storage::FileBackedDTWCostVectorFn::newContainer(storage::TempFolder(dir));
                for (int64_t i = 0; i < vectors; ++i) storage::FileBackedDTWCostVectorFn::fromVector(container, costs);
                storage::TempBackingFileFn::close(*container);
            }
            store += std::chrono::duration<double>(Clock::now() - t0).count();
            t0 = Clock::now();
            const std::string cmd = "dd if=/dev/zero of=" + dir + "/dd bs=1M count=1024 status=none && rm " + dir + "/dd";
            if (std::system(cmd.c_str()) != 0) state.SkipWithError("dd failed");
            dd += std::chrono::duration<double>(Clock::now() - t0).count();
        }
    }
    state.counters["storeSeconds"] = store / 3;
    state.counters["ddSeconds"] = dd / 3;
    state.counters["ratio"] = store / dd;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FromVectorAgainstDd)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
