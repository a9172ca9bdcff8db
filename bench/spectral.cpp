// How fast our analysis streams run over audio already in memory. Every
// figure covers the whole stretch of audio; the CPU column is the thread's
// CPU time (the machine is shared).
// - Log magnitude: 1024-point frames, hop 256, stereo mixed down, 5 minutes
//   at 44.1 kHz from a source that hands out views of the audio; beside it
//   plain FFTW running the same number of 1024-point real transforms (with an
//   estimated plan and with a measured one, the faster), alternating round by
//   round; and plain FFTW doing the same framing, window and magnitudes once.
//   (Our real FFT runs FFTW's estimated 512-point complex plan and splits its
//   result, so neither of FFTW's real plans is the one it runs.)
// - Reassigning: one minute at 24 kHz with the server's component merge,
//   and the heap its in-memory columns hold.
// - Stereogram at hop 32: one minute of 44.1 kHz stereo (noise and tones, or
//   a plucked tune), with a digest of every column (compare it between
//   builds); and the column alone.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <malloc.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <vector>

#include "spectral/Reassigning.h"
#include "spectral/Spectrograms.h"
#include "spectral/Stereogram.h"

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

// Channel c (0 or 1) of a plucked tune: a note every 0.45 s, each its
// harmonics dying away and its own balance between the channels, with a
// little noise of its own in each channel. The harmonics of a note put runs
// of neighbouring bins at one balance, as music does.
std::vector<double> pluckedTune(int64_t frames, double rate, int c) {
    const double tune[][3] = {{196, 0.9, 0.2}, {220, 0.3, 0.7}, {247, 0.6, 0.5}, {262, 0.2, 0.9},
                              {294, 0.8, 0.4}, {330, 0.5, 0.5}, {349, 0.4, 0.8}, {392, 0.7, 0.3}};
    std::vector<double> x(static_cast<size_t>(frames));
    uint64_t s = 88172645463325252ull + uint64_t(c + 7);
    const auto noteFrames = int64_t(0.45 * rate);
    for (int64_t i = 0; i < frames; ++i) {
        const auto *note = tune[(i / noteFrames) % 8];
        const double t = double(i % noteFrames) / rate, gain = note[1 + c] * std::exp(-6.0 * t);
        double v = 0.0;
        for (int h = 1; h <= 12; ++h) v += std::sin(2 * M_PI * note[0] * h * t) / h;
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        x[size_t(i)] = 0.3 * gain * v + 0.02 * (double(s % 2001) / 1000.0 - 1.0);
    }
    return x;
}

// Audio held in memory: a read returns views of the channels (row-major
// slices), no copy.
streams::RandomAccess viewSource(std::vector<std::vector<double>> channels, double rate) {
    using foundation::RealMatrix;
    std::vector<foundation::SharedVector<double>> shared;
    for (auto &c : channels) shared.push_back(foundation::share(std::move(c)));
    const auto height = int64_t(shared.size());
    const auto frames = int64_t(shared.front()->size());
    return streams::RandomAccess{
        foundation::RealTime(), rate, height, [shared, height, frames](int64_t start, const streams::RenderMode &, int64_t count) {
            start = std::clamp<int64_t>(start, 0, frames);
            const int64_t n = std::clamp<int64_t>(count, 0, frames - start);
            if (n == 0) return streams::emptyResult(start, height, foundation::StorageOrder::RowMajor);
            std::vector<RealMatrix::Rep> rows;
            for (const auto &c : shared) rows.push_back(RealMatrix::Rep::slice({start, n, c}));
            RealMatrix m{foundation::StorageOrder::RowMajor, {RealMatrix::Rep::nested(std::move(rows)), {height, n}}};
            return streams::ReadResult{start, std::move(m), n, true};
        }};
}

const streams::RandomAccess &fiveMinutesStereo() {
    static const streams::RandomAccess source =
        viewSource({noiseAndTones(300 * 44100, 44100.0, 1), noiseAndTones(300 * 44100, 44100.0, 2)}, 44100.0);
    return source;
}

constexpr int64_t stageTransforms = 51682;

// FFTW's 1024-point r2c plans, made before anything else in the process
// plans: the estimated one first, so no measured plan's wisdom reaches it.
// The measured plan's wisdom is then discarded; otherwise FFTW would reuse it
// (and that of the sub-transforms it measured, 512-point complex ones among
// them) for later estimated plans, including the stage's, which the server
// never gets.
struct Plans {
    double *in = fftw_alloc_real(1024);
    fftw_complex *out = fftw_alloc_complex(513);
    fftw_plan estimated = fftw_plan_dft_r2c_1d(1024, in, out, FFTW_ESTIMATE);
    fftw_plan measured = measuredThenForgotten();

    fftw_plan measuredThenForgotten() {
        fftw_plan p = fftw_plan_dft_r2c_1d(1024, in, out, FFTW_MEASURE);
        fftw_forget_wisdom();
        return p;
    }
};

const Plans &plans() {
    static const Plans p;
    return p;
}

void magnitudeStage(benchmark::State &state) {
    plans();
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

// Only FFTW's transforms: as many as the magnitude stream runs over the
// five minutes.
void fftwTransforms(benchmark::State &state, bool measured) {
    const Plans &p = plans();
    for (int i = 0; i < 1024; ++i) p.in[i] = std::sin(0.1 * i);
    for (auto _ : state) {
        for (int64_t j = 0; j < stageTransforms; ++j) {
            fftw_execute_dft_r2c(measured ? p.measured : p.estimated, p.in, p.out);
            benchmark::DoNotOptimize(p.out);
        }
    }
}

// The same job written directly against FFTW, on audio mixed beforehand:
// copy each frame, window it, r2c with the measured plan, then the square
// roots scaled by 1/32.
void fftwSameWork(benchmark::State &state) {
    const Plans &p = plans();
    const streams::RandomAccess &source = fiveMinutesStereo();
    foundation::RealMatrix all = streams::read(source, 0, 300 * 44100);
    auto rows = foundation::RealMatrix::disassemble(all, foundation::StorageOrder::RowMajor);
    const int64_t L = rows[0].length;
    std::vector<double> mono(size_t(L + 1024), 0.0);
    for (int64_t i = 0; i < L; ++i) mono[size_t(i + 512)] = (rows[0][i] + rows[1][i]) * 0.5;
    std::vector<double> window = Window::periodic(1024, Window::hann());
    std::vector<double> mags(513);
    const int64_t frames = (512 + L + 255) / 256;
    for (auto _ : state) {
        for (int64_t j = 0; j < frames; ++j) {
            const double *x = mono.data() + j * 256;
            int64_t avail = std::min<int64_t>(1024, int64_t(mono.size()) - j * 256);
            for (int64_t i = 0; i < 1024; ++i) p.in[i] = (i < avail ? x[i] : 0.0) * window[size_t(i)];
            fftw_execute_dft_r2c(p.measured, p.in, p.out);
            for (int k = 0; k < 513; ++k)
                mags[size_t(k)] = std::sqrt(p.out[k][0] * p.out[k][0] + p.out[k][1] * p.out[k][1]) / 32.0;
            benchmark::DoNotOptimize(mags.data());
        }
    }
    state.counters["columns"] = double(frames);
}

const streams::RandomAccess &minuteAt24kHz() {
    static const streams::RandomAccess source = viewSource({noiseAndTones(60 * 24000, 24000.0, 3)}, 24000.0);
    return source;
}

// The reassigning stream configured as the server configures it (Gaussian
// window, component merge).
void reassigning(benchmark::State &state) {
    const streams::RandomAccess &source = minuteAt24kHz();
    Window kind = Window::gaussian(Window::unitEnergyGaussianAmplitude());
    auto cleanUp = ReassigningSpectrogram::combined(source.rate);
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
}

// The heap the in-memory reassigning columns of one minute keep, once all
// are made.
void reassigningColumnsHeap(benchmark::State &state) {
    const streams::RandomAccess &source = minuteAt24kHz();
    const foundation::ClockFn clock = [] {
        return int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count());
    };
    double megabytes = 0;
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        auto columns = ReassigningSpectrogram::columns(source, 1, clock, foundation::RealTime());
        {
            auto all = columns.source.read(0, streams::RenderMode::complete(), 1 << 20);
            state.counters["columns"] = double(all.count);
        }
        megabytes = double(mallinfo2().uordblks - before) / 1e6;
    }
    state.counters["MB"] = megabytes;
}

void stereogramHop32Minute(benchmark::State &state, bool tune) {
    const streams::RandomAccess source =
        tune ? viewSource({pluckedTune(60 * 44100, 44100.0, 0), pluckedTune(60 * 44100, 44100.0, 1)}, 44100.0)
             : viewSource({noiseAndTones(60 * 44100, 44100.0, 4), noiseAndTones(60 * 44100, 44100.0, 5)}, 44100.0);
    StereogramStream::create(source, Stereogram::fineHop)->read();
    int64_t columns = 0;
    uint64_t digest = 0;
    for (auto _ : state) {
        auto stream = StereogramStream::create(source, Stereogram::fineHop);
        columns = 0;
        digest = 1469598103934665603ull;
        while (auto b = stream->read()) {
            benchmark::DoNotOptimize(b);
            ++columns;
            // FNV-1a over every component's bits, to compare builds.
            for (const ComponentSummary &c : *ComponentMatrix::vectorAt(0, *b, foundation::StorageOrder::ColumnMajor))
                for (uint64_t word : {std::bit_cast<uint64_t>(c.value), uint64_t(c.position), std::bit_cast<uint64_t>(c.weight)})
                    digest = (digest ^ word) * 1099511628211ull;
        }
    }
    state.counters["columns"] = double(columns);
    // The low 48 bits, exact in the counter's double.
    state.counters["digest"] = double(digest & 0xFFFFFFFFFFFFull);
}

// The column alone, over the magnitudes of the 12 frames of one second of
// audio (in the cache, as in the stream, where each column follows its
// transforms): the noise and tones above, or the plucked tune.
void stereogramColumn(benchmark::State &state, bool tune) {
    static const streams::RandomAccess noisy =
        viewSource({noiseAndTones(44100, 44100.0, 4), noiseAndTones(44100, 44100.0, 5)}, 44100.0);
    static const streams::RandomAccess plucked = viewSource({pluckedTune(44100, 44100.0, 0), pluckedTune(44100, 44100.0, 1)}, 44100.0);
    std::vector<foundation::RealMatrix> blocks;
    auto stream = Stereogram::magnitudes(Stereogram::stage(tune ? plucked : noisy, 4096));
    while (auto m = stream->read()) blocks.push_back(*m);
    for (auto _ : state)
        for (const auto &m : blocks) benchmark::DoNotOptimize(Stereogram::column(m, RealTime()));
    state.counters["columns"] = benchmark::Counter(double(blocks.size()), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK_CAPTURE(stereogramColumn, noise, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(stereogramColumn, tune, true)->Unit(benchmark::kMillisecond);

// Rounds: the stage, then FFTW alone with each plan.
BENCHMARK(magnitudeStage)->Name("magnitudeStage/round1")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(fftwTransforms, estimated, false)->Name("fftwTransforms/estimated/round1")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(fftwTransforms, measured, true)->Name("fftwTransforms/measured/round1")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(magnitudeStage)->Name("magnitudeStage/round2")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(fftwTransforms, estimated, false)->Name("fftwTransforms/estimated/round2")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(fftwTransforms, measured, true)->Name("fftwTransforms/measured/round2")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(magnitudeStage)->Name("magnitudeStage/round3")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(fftwTransforms, estimated, false)->Name("fftwTransforms/estimated/round3")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(fftwTransforms, measured, true)->Name("fftwTransforms/measured/round3")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(magnitudeStage)->Name("magnitudeStage/round4")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(fftwTransforms, estimated, false)->Name("fftwTransforms/estimated/round4")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(fftwTransforms, measured, true)->Name("fftwTransforms/measured/round4")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(magnitudeStage)->Name("magnitudeStage/round5")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(fftwTransforms, estimated, false)->Name("fftwTransforms/estimated/round5")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(fftwTransforms, measured, true)->Name("fftwTransforms/measured/round5")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(fftwSameWork)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(reassigning)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(reassigningColumnsHeap)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(stereogramHop32Minute, noise, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(stereogramHop32Minute, tune, true)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
