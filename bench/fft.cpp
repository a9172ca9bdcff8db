// The FFT facade's forward transform beside FFTW's r2c run directly on
// aligned arrays. Both sides use FFTW_MEASURE plans; the facade is given
// ordinary heap arrays, as the analysis code holds them.
#include "native/ks_native.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <vector>

namespace {

void fill(double *x, int n) {
    for (int i = 0; i < n; ++i) x[i] = std::sin(0.1 * i) + 0.25 * std::cos(0.37 * i);
}

void facadeForwardInterleaved(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    FFTHandle h = ks_fft_new(n);
    std::vector<double> in(static_cast<size_t>(n)), out(2 * static_cast<size_t>(n / 2 + 1));
    fill(in.data(), n);
    ks_fft_forward_interleaved(h, in.data(), 0, out.data());  // plans
    for (auto _ : state) {
        ks_fft_forward_interleaved(h, in.data(), 0, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    ks_fft_delete(h);
}

void fftwR2cDirect(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    double *in = fftw_alloc_real(static_cast<size_t>(n));
    fftw_complex *out = fftw_alloc_complex(static_cast<size_t>(n / 2 + 1));
    fftw_plan p = fftw_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    fill(in, n);
    for (auto _ : state) {
        fftw_execute(p);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftw_destroy_plan(p);
    fftw_free(in);
    fftw_free(out);
}

}  // namespace

BENCHMARK(facadeForwardInterleaved)->Arg(1024)->Arg(2048)->Arg(4096);
BENCHMARK(fftwR2cDirect)->Arg(1024)->Arg(2048)->Arg(4096);

BENCHMARK_MAIN();
