// How fast our analysis streams run over audio already in memory.
// - Log magnitude: 1024-point frames, hop 256, stereo mixed down, 5 minutes
//   at 44.1 kHz; compared with plain FFTW (r2c, FFTW_MEASURE) doing the same
//   frames, window and magnitudes, the two taking turns, three rounds each.
// - Reassigning: one minute at 24 kHz.
// - Stereogram at hop 32: one minute of 44.1 kHz stereo.
// Every figure covers the whole stretch of audio.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "spectral/Reassigning.h"
#include "spectral/Spectrograms.h"
#include "spectral/Stereogram.h"
#include "tests/spectral/sources.h"

namespace {

using namespace spectral;

std::vector<double> noiseAndTones(int64_t frames, double rate, double seed) {
    std::vector<double> x(static_cast<size_t>(frames));
    uint64_t s = 88172645463325252ull + uint64_t(seed);
    for (int64_t i = 0; i < frames; ++i) {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        double noise = double(s % 2001) / 1000.0 - 1.0;
        x[size_t(i)] = 0.1 * noise + 0.4 * std::sin(2 * M_PI * 440.0 * double(i) / rate) +
                       0.2 * std::sin(2 * M_PI * 1234.5 * double(i) / rate);
    }
    return x;
}

const streams::RandomAccess &fiveMinutesStereo() {
    static const streams::RandomAccess source = spectral_test::channelSource(
        {noiseAndTones(300 * 44100, 44100.0, 1), noiseAndTones(300 * 44100, 44100.0, 2)}, 44100.0);
    return source;
}

void magnitudeStage(benchmark::State &state) {
    const streams::RandomAccess &source = fiveMinutesStereo();
    MagnitudeSpectrogramArg arg = MagnitudeSpectrogramArg::create(source);
    arg.stream()->read();  // the FFT object plans at its first use
    int64_t columns = 0;
    for (auto _ : state) {
        auto stream = arg.stream();
        columns = 0;
        while (auto b = stream->read()) {
            benchmark::DoNotOptimize(b);
            ++columns;
        }
    }
    state.counters["columns"] = double(columns);
}

// FFTW alone: the same frames (already mixed), windowed, transformed and
// turned into scaled magnitudes; and the bare transforms alone.
void fftwAlone(benchmark::State &state) {
    const streams::RandomAccess &source = fiveMinutesStereo();
    foundation::RealMatrix all = streams::read(source, 0, 300 * 44100);
    auto rows = foundation::RealMatrix::disassemble(all, foundation::StorageOrder::RowMajor);
    const int64_t L = rows[0].length;
    std::vector<double> mono(size_t(L + 1024), 0.0);
    for (int64_t i = 0; i < L; ++i) mono[size_t(i + 512)] = (rows[0][i] + rows[1][i]) * 0.5;
    std::vector<double> window = Window::periodic(1024, Window::hann());
    double *in = fftw_alloc_real(1024);
    fftw_complex *out = fftw_alloc_complex(513);
    fftw_plan p = fftw_plan_dft_r2c_1d(1024, in, out, FFTW_MEASURE);
    std::vector<double> mags(513);
    const int64_t frames = (512 + L + 255) / 256;
    for (auto _ : state) {
        for (int64_t j = 0; j < frames; ++j) {
            const double *x = mono.data() + j * 256;
            int64_t avail = std::min<int64_t>(1024, int64_t(mono.size()) - j * 256);
            for (int64_t i = 0; i < 1024; ++i) in[i] = (i < avail ? x[i] : 0.0) * window[size_t(i)];
            fftw_execute(p);
            for (int k = 0; k < 513; ++k)
                mags[size_t(k)] = std::sqrt(out[k][0] * out[k][0] + out[k][1] * out[k][1]) / 32.0;
            benchmark::DoNotOptimize(mags.data());
        }
    }
    state.counters["columns"] = double(frames);
    fftw_destroy_plan(p);
    fftw_free(in);
    fftw_free(out);
}

void fftwTransformsOnly(benchmark::State &state) {
    double *in = fftw_alloc_real(1024);
    fftw_complex *out = fftw_alloc_complex(513);
    fftw_plan p = fftw_plan_dft_r2c_1d(1024, in, out, FFTW_MEASURE);
    for (int i = 0; i < 1024; ++i) in[i] = std::sin(0.1 * i);
    for (auto _ : state) {
        for (int64_t j = 0; j < 51682; ++j) {
            fftw_execute_dft_r2c(p, in, out);
            benchmark::DoNotOptimize(out);
        }
    }
    fftw_destroy_plan(p);
    fftw_free(in);
    fftw_free(out);
}

// Keeps the 80 heaviest components: a stand-in of the column clean-up of
// the same order of cost (sorting the frame's 1025 components).
std::vector<ComponentSummary> heaviest80(std::vector<ComponentSummary> &&c) {
    std::sort(c.begin(), c.end(), [](const auto &a, const auto &b) { return a.value < b.value; });
    std::sort(c.begin(), c.end(), [](const auto &a, const auto &b) { return a.weight > b.weight; });
    c.resize(80);
    return c;
}

// The first 80 components as they come: the stream without a clean-up's cost.
std::vector<ComponentSummary> first80(std::vector<ComponentSummary> &&c) {
    c.resize(80);
    return c;
}

void reassigning(benchmark::State &state, ReassigningSpectrogram::ColumnCleanUp cleanUp) {
    static const streams::RandomAccess source = spectral_test::monoSource(noiseAndTones(60 * 24000, 24000.0, 3), 24000.0);
    Window kind = Window::gaussian(Window::unitEnergyGaussianAmplitude());
    ReassigningSpectrogram::stream(source, kind, cleanUp)->read();  // plans of this size, once a process
    int64_t columns = 0;
    for (auto _ : state) {
        auto stream = ReassigningSpectrogram::stream(source, kind, cleanUp);
        columns = 0;
        while (auto b = stream->read()) {
            benchmark::DoNotOptimize(b);
            ++columns;
        }
    }
    state.counters["columns"] = double(columns);
    state.counters["MB"] = double(columns) * 80 * sizeof(ComponentSummary) / 1e6;
}

void stereogramHop32Minute(benchmark::State &state) {
    static const streams::RandomAccess source = spectral_test::channelSource(
        {noiseAndTones(60 * 44100, 44100.0, 4), noiseAndTones(60 * 44100, 44100.0, 5)}, 44100.0);
    StereogramStream::create(source, Stereogram::fineHop)->read();
    int64_t columns = 0;
    for (auto _ : state) {
        auto stream = StereogramStream::create(source, Stereogram::fineHop);
        columns = 0;
        while (auto b = stream->read()) {
            benchmark::DoNotOptimize(b);
            ++columns;
        }
    }
    state.counters["columns"] = double(columns);
}

}  // namespace

BENCHMARK(magnitudeStage)->Name("magnitudeStage/run1")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(fftwAlone)->Name("fftwAlone/run1")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(magnitudeStage)->Name("magnitudeStage/run2")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(fftwAlone)->Name("fftwAlone/run2")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(magnitudeStage)->Name("magnitudeStage/run3")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(fftwAlone)->Name("fftwAlone/run3")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(fftwTransformsOnly)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(reassigning, minuteSortingCleanUp, heaviest80)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(reassigning, minuteWithoutCleanUp, first80)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(stereogramHop32Minute)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
