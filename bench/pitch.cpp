// How fast the pitch track and the vectrogram run over audio in memory, and
// how fast their panes are drawn.
// - Pitch track (cepstral candidates, model and decoding, draining included)
//   over 5 minutes of a sung-like tone at 24 kHz.
// - Vectrogram analysis of one minute at 24 kHz, against plain FFTW
//   (r2c, FFTW_MEASURE) doing the same 11,250 transforms of 2048 points, the
//   two taking turns.
// - 800 x 500 panes, SVG text included: a vectrogram over 10 s (938 peak
//   sets) and a pitch track over 60 s.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "analysis/PitchTrack.h"
#include "analysis/Vectrogram.h"
#include "foundation/HeapTuning.h"
#include "render/SvgText.h"
#include "panes/PitchTrackPanes.h"
#include "panes/VectrogramPanes.h"
#include "tests/spectral/sources.h"

namespace {

constexpr double R = 24000.0;
using foundation::RealTime;

// A voice-like line: notes of half a second with vibrato, eight harmonics
// falling off, a little noise, and a short breath between notes.
std::vector<double> sungLine(int64_t seconds) {
    const int64_t n = seconds * int64_t(R);
    std::vector<double> x(static_cast<size_t>(n));
    const double notes[] = {57, 59, 60, 62, 64, 62, 60, 59};
    uint64_t s = 88172645463325252ull;
    double phase = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        const double t = double(i) / R;
        const int note = int(t * 2.0);
        const double within = t * 2.0 - note;
        const double pitch = notes[note % 8] + 0.2 * std::sin(2 * std::numbers::pi * 5.5 * t);
        phase += 2 * std::numbers::pi * 440.0 * std::pow(2.0, (pitch - 69.0) / 12.0) / R;
        double v = 0.0;
        if (within < 0.9)
            for (int h = 1; h <= 8; ++h) v += std::sin(h * phase) / h;
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        x[size_t(i)] = 0.2 * v + 0.01 * (double(s % 2001) / 1000.0 - 1.0);
    }
    return x;
}

const streams::RandomAccess &fiveMinutes() {
    static const streams::RandomAccess source = spectral_test::monoSource(sungLine(300), R);
    return source;
}
const streams::RandomAccess &oneMinute() {
    static const streams::RandomAccess source = spectral_test::monoSource(sungLine(60), R);
    return source;
}

void pitchTrack(benchmark::State &state) {
    int64_t columns = 0;
    for (auto _ : state) {
        analysis::PitchTrack::Track t = analysis::PitchTrack::create(fiveMinutes(), 1, foundation::Clock::now);
        columns = t.columns->read(0, streams::RenderMode::complete(), std::nullopt).count;
    }
    state.counters["columns"] = double(columns);
}

void vectrogram(benchmark::State &state) {
    int64_t columns = 0;
    for (auto _ : state) {
        auto v = analysis::Vectrogram::create(oneMinute(), analysis::Vectrogram::wiringTopHz,
                                              foundation::Rounding::Floor, 1, foundation::Clock::now);
        columns = v.columns->read(0, streams::RenderMode::complete(), std::nullopt).count;
    }
    state.counters["columns"] = double(columns);
}

// FFTW alone: two 2048-point transforms per frame of one minute.
void fftwAlone(benchmark::State &state) {
    const int n = 2048;
    double *in = fftw_alloc_real(n);
    fftw_complex *out = fftw_alloc_complex(n / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    // A measured plan's wisdom would serve every later estimated plan of this
    // size in the process, which the server never has.
    fftw_forget_wisdom();
    std::vector<double> x = sungLine(60);
    const int64_t frames = int64_t(x.size()) / 256;
    for (auto _ : state) {
        for (int64_t f = 0; f < frames; ++f) {
            for (int k = 0; k < 2; ++k) {
                const int64_t at = std::min<int64_t>(f * 256, int64_t(x.size()) - n);
                std::copy(x.begin() + at, x.begin() + at + n, in);
                fftw_execute(plan);
                benchmark::DoNotOptimize(out[1][0]);
            }
        }
    }
    state.counters["transforms"] = double(2 * frames);
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
}

panes::PaneValues pane(double seconds) {
    panes::PaneValues v;
    v.width = 800, v.height = 500;
    v.position = panes::Position{RealTime::fromSeconds(30.0), RealTime::fromSeconds(seconds / 800)};
    v.mode = streams::RenderMode::nonBlocking();
    return v;
}

void vectrogramPane(benchmark::State &state) {
    auto r = panes::VectrogramRenderer::create(oneMinute(), 1, foundation::Clock::now);
    r->analysis().columns->read(0, streams::RenderMode::complete(), std::nullopt);
    for (auto _ : state) {
        panes::PaneDrawing d = r->render(pane(10.0), foundation::Clock::now);
        benchmark::DoNotOptimize(render::Svg::toText(d.document));
    }
}

void pitchTrackPane(benchmark::State &state) {
    auto r = panes::PitchTrackRenderer::create(oneMinute(), 1, foundation::Clock::now);
    r->track().columns->read(0, streams::RenderMode::complete(), std::nullopt);
    for (auto _ : state) {
        panes::PaneDrawing d = r->render(pane(60.0), foundation::Clock::now);
        benchmark::DoNotOptimize(render::Svg::toText(d.document));
    }
}

}  // namespace

BENCHMARK(pitchTrack)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(vectrogram)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(fftwAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(vectrogramPane)->Unit(benchmark::kMillisecond);
BENCHMARK(pitchTrackPane)->Unit(benchmark::kMillisecond);


namespace {

void framePointsAlone(benchmark::State &state) {
    analysis::Vectrogram::Stage s = analysis::Vectrogram::stage(R, 12000.0, foundation::Rounding::Floor);
    std::vector<double> x = sungLine(1);
    for (auto _ : state) benchmark::DoNotOptimize(analysis::Vectrogram::framePoints(x.data(), 2048, RealTime(), s));
}

void nativeTransform(benchmark::State &state) {
    spectral::FFTHandle fft = spectral::FFTHandle::create(2048);
    std::vector<double> x = sungLine(1), out(2050);
    for (auto _ : state) {
        fft.forwardInterleaved(x.data(), out.data());
        benchmark::DoNotOptimize(out[1]);
    }
}

}  // namespace

BENCHMARK(framePointsAlone);
BENCHMARK(nativeTransform);

// The allocator is set up as the server sets it up at start.
int main(int argc, char **argv) {
    foundation::keepFreedMemoryForReuse();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
