// The hand-written wide forms against the form that would run without them,
// each on the stage it serves: the split of the forward transform (4096,
// 2048 and 1024 points), the stereogram's column of 2049 magnitude pairs,
// the vectrogram's choice of bins in a 1025-bin spectrum, and the plain
// magnitude loop at each level. The two sides alternate round by round
// inside one benchmark, so load on the machine falls on both alike, and
// each is timed in the thread's CPU time; the counters give the CPU
// nanoseconds per call of each side and their ratio (wide / narrow). A
// level the process cannot run is skipped.
#include "analysis/Vectrogram.h"
#include "foundation/Simd.h"
#include "native/platform/RealFFT.h"
#include "spectral/Stereogram.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <random>
#include <vector>

namespace {

using foundation::simd::Level;
namespace simd = foundation::simd;

double threadCpuNanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1e9 * static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec);
}

// Rounds of `runs` calls of run(wide) and run(narrow) in turn, the first of
// the two swapped every round (a wide form's clock or register state then
// falls on both sides alike).
template <typename Run>
void alternate(benchmark::State &state, Level wide, Level narrow, int runs, Run &&run) {
    if (wide > simd::level()) {
        state.SkipWithError("the process cannot run this level");
        return;
    }
    double wideNs = 0, narrowNs = 0;
    int rounds = 0;
    for (auto _ : state) {
        const bool wideFirst = rounds % 2 == 0;
        for (Level l : {wideFirst ? wide : narrow, wideFirst ? narrow : wide}) {
            const double start = threadCpuNanoseconds();
            for (int i = 0; i < runs; ++i) run(l);
            (l == wide ? wideNs : narrowNs) += threadCpuNanoseconds() - start;
        }
        ++rounds;
    }
    state.counters[simd::name(wide)] = wideNs / (rounds * runs);
    state.counters[simd::name(narrow)] = narrowNs / (rounds * runs);
    state.counters["ratio"] = wideNs / narrowNs;
}

std::vector<double> noise(size_t n, uint64_t seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(n);
    for (double &x : v) x = u(gen);
    return v;
}

// The forward transform with the split at each level.
void split(benchmark::State &state, Level wide, Level narrow) {
    const int n = static_cast<int>(state.range(0));
    kestrum::platform::RealFFT<double> f(n);
    const std::vector<double> x = noise(size_t(n), 1);
    std::vector<double> out(2 * size_t(f.bins()));
    alternate(state, wide, narrow, 400, [&](Level l) {
        f.forward(x.data(), out.data(), l);
        benchmark::DoNotOptimize(out.data());
    });
}
BENCHMARK_CAPTURE(split, avx512_vs_avx2, Level::Avx512, Level::Avx2)->Arg(1024)->Arg(2048)->Arg(4096);
BENCHMARK_CAPTURE(split, avx2_vs_scalar, Level::Avx2, Level::Scalar)->Arg(1024)->Arg(2048)->Arg(4096);

// The magnitudes of a 4096-point spectrum, the plain loop at each level.
void magnitudes(benchmark::State &state, Level wide, Level narrow) {
    const std::vector<double> s = noise(2 * 2049, 2);
    std::vector<double> out(2049);
    alternate(state, wide, narrow, 2000, [&](Level l) {
        kestrum::platform::magnitudesIn(l, s.data(), 2049, 1.0 / 4096, out.data());
        benchmark::DoNotOptimize(out.data());
    });
}
BENCHMARK_CAPTURE(magnitudes, avx512_vs_avx2, Level::Avx512, Level::Avx2);
BENCHMARK_CAPTURE(magnitudes, avx2_vs_scalar, Level::Avx2, Level::Scalar);

// One stereogram column of music-like magnitudes (a falling spectrum with
// noise, the channels a little apart).
void stereogramColumn(benchmark::State &state, Level wide, Level narrow) {
    std::vector<double> left = noise(2049, 3), right = noise(2049, 4);
    for (size_t k = 0; k < left.size(); ++k) {
        const double fall = 1.0 / (1.0 + double(k) / 20.0);
        left[k] = fall * (1.2 + left[k]);
        right[k] = fall * (1.2 + right[k]);
    }
    std::vector<foundation::ComponentSummary> out(81);
    alternate(state, wide, narrow, 200, [&](Level l) {
        spectral::Stereogram::column(left.data(), right.data(), 2049, 0, out.data(), l);
        benchmark::DoNotOptimize(out.data());
    });
}
BENCHMARK_CAPTURE(stereogramColumn, avx512_vs_scalar, Level::Avx512, Level::Scalar);

// The vectrogram's bins of one noisy spectrum (more peaks than it keeps).
void vectrogramBins(benchmark::State &state, Level wide, Level narrow) {
    std::vector<double> m = noise(size_t(analysis::Vectrogram::bins), 5);
    for (double &v : m) v = std::fabs(v);
    const std::vector<analysis::Vectrogram::Segment> segments =
        analysis::Vectrogram::segments(44100.0, 22050.0, foundation::Rounding::Floor);
    alternate(state, wide, narrow, 400, [&](Level l) {
        benchmark::DoNotOptimize(analysis::Vectrogram::selectBins(l, m, segments));
    });
}
BENCHMARK_CAPTURE(vectrogramBins, avx2_vs_scalar, Level::Avx2, Level::Scalar);

}  // namespace

BENCHMARK_MAIN();
