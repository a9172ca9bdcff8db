// The forward transform of the analysis code's FFT object
// (spectral::FFTHandle) beside FFTW's r2c run directly on aligned arrays with
// a measured (FFTW_MEASURE) plan. The object is given ordinary heap arrays,
// as the analysis code holds them, and plans with FFTW_ESTIMATE. The two
// sides alternate round by round inside one benchmark, so load on the
// machine falls on both alike, and each side is timed in the thread's CPU
// time, which a busy machine's preemption does not inflate; the counters
// give the CPU nanoseconds per transform of each side and their ratio.
#include "spectral/FFT.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <ctime>
#include <vector>

namespace {

double threadCpuNanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1e9 * static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec);
}

void fill(double *x, int n) {
    for (int i = 0; i < n; ++i) x[i] = std::sin(0.1 * i) + 0.25 * std::cos(0.37 * i);
}

template <typename F>
double nanosecondsPerRun(int runs, F &&f) {
    const double start = threadCpuNanoseconds();
    for (int i = 0; i < runs; ++i) f();
    return (threadCpuNanoseconds() - start) / runs;
}

struct FftwSide {
    explicit FftwSide(int n)
        : in(fftw_alloc_real(static_cast<size_t>(n))), out(fftw_alloc_complex(static_cast<size_t>(n / 2 + 1))) {
        plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
        fill(in, n);
    }
    ~FftwSide() {
        fftw_destroy_plan(plan);
        fftw_free(in);
        fftw_free(out);
    }
    double *in;
    fftw_complex *out;
    fftw_plan plan;
};

void forwardAlternated(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    constexpr int runsPerRound = 200;
    // The facade plans first: a measured plan of the same size made earlier
    // would reach its estimate through FFTW's wisdom.
    const spectral::FFTHandle h = spectral::FFTHandle::create(n);
    std::vector<double> in(static_cast<size_t>(n)), out(2 * static_cast<size_t>(n / 2 + 1));
    fill(in.data(), n);
    h.forwardInterleaved(in.data(), out.data());
    FftwSide fftw(n);
    double facadeNs = 0, fftwNs = 0;
    for (auto _ : state) {
        facadeNs += nanosecondsPerRun(runsPerRound, [&] {
            h.forwardInterleaved(in.data(), out.data());
            benchmark::ClobberMemory();
        });
        fftwNs += nanosecondsPerRun(runsPerRound, [&] {
            fftw_execute(fftw.plan);
            benchmark::ClobberMemory();
        });
    }
    const auto rounds = static_cast<double>(state.iterations());
    state.counters["facade_ns"] = facadeNs / rounds;
    state.counters["fftw_ns"] = fftwNs / rounds;
    state.counters["ratio"] = facadeNs / fftwNs;
}

// The first transform of a size the process has not planned before: FFTW's
// remembered plans are forgotten before each round.
void firstTransformOfNewSize(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<double> in(static_cast<size_t>(n)), out(2 * static_cast<size_t>(n / 2 + 1));
    fill(in.data(), n);
    for (auto _ : state) {
        state.PauseTiming();
        fftw_forget_wisdom();
        state.ResumeTiming();
        const spectral::FFTHandle h = spectral::FFTHandle::create(n);
        h.forwardInterleaved(in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}

}  // namespace

BENCHMARK(forwardAlternated)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(firstTransformOfNewSize)->Arg(1024)->Arg(4096)->Arg(65536)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
