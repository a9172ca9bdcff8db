// Constant-Q analysis: the region's scaled stream over five minutes of mono
// 24 kHz audio held in memory (every column read), the same stream with the
// view's column store and tower worked to completion (what the view adds to
// the stream, decoding aside), its sparse kernel product alone, the tuning
// estimation's held stream over one minute, and the construction of each
// kernel layout. CPU times are the benchmark thread's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

#include "constantq/CQStreams.h"
#include "constantq/Kernel.h"
#include "constantq/KernelProduct.h"
#include "streams/FileColumns.h"
#include "summary/RegionWork.h"
#include "summary/Towers.h"

namespace {

// The kernel cache of the benchmark process, as the server's context keeps
// one for the server (never destroyed, as no context is at exit).
const std::shared_ptr<constantq::KernelCache> &benchKernels() {
    static const auto *cache = new std::shared_ptr<constantq::KernelCache>(std::make_shared<constantq::KernelCache>());
    return *cache;
}

constexpr double rate = 24000.0;

class MemorySource : public streams::SampleStream {
public:
    explicit MemorySource(std::shared_ptr<const std::vector<double>> v) : v_(std::move(v)) {}
    std::unique_ptr<streams::SampleStream> clone() const override { return std::make_unique<MemorySource>(*this); }
    int64_t channels() const override { return 1; }
    double rate() const override { return ::rate; }
    foundation::RealTime startTime() const override { return {}; }
    std::optional<foundation::RealTime> durationHint() const override { return std::nullopt; }
    foundation::RealTime time() const override { return foundation::RealTime::fromFrames(::rate, pos_); }
    foundation::RealMatrix read(int64_t n) override {
        const int64_t k = std::max<int64_t>(0, std::min<int64_t>(n, int64_t(v_->size()) - pos_));
        std::vector<double> out(v_->begin() + pos_, v_->begin() + pos_ + k);
        pos_ += k;
        return streams::blockFromChannels({out}, 1);
    }
    foundation::RealTime seek(foundation::RealTime t) override {
        pos_ = std::clamp<int64_t>(t.toFrames(::rate, foundation::Rounding::Nearest), 0, int64_t(v_->size()));
        return time();
    }
    foundation::RealTime seekableFrom() const override { return {}; }

private:
    std::shared_ptr<const std::vector<double>> v_;
    int64_t pos_ = 0;
};

std::shared_ptr<const std::vector<double>> music(int64_t minutes) {
    std::vector<double> v(static_cast<size_t>(minutes * 60 * int64_t(rate)));
    for (size_t i = 0; i < v.size(); ++i) {
        const double t = double(i) / rate;
        v[i] = 0.3 * std::sin(2 * M_PI * 220.0 * t) + 0.2 * std::sin(2 * M_PI * 1318.5 * t) +
               0.1 * std::sin(2 * M_PI * 97.0 * t * (1.0 + 0.001 * t));
    }
    return std::make_shared<const std::vector<double>>(std::move(v));
}

void BM_ScaledStreamFiveMinutes(benchmark::State &state) {
    auto audio = music(5);
    // The kernel is cached once per process, as in the server.
    constantq::CQSpectrogramArg::create(std::make_unique<MemorySource>(audio), constantq::regionMinFrequency(),
                                        constantq::regionMaxFrequency(), benchKernels());
    int64_t columns = 0;
    for (auto _ : state) {
        auto s = constantq::CQSpectrogramArg::create(std::make_unique<MemorySource>(audio),
                                                     constantq::regionMinFrequency(),
                                                     constantq::regionMaxFrequency(), benchKernels());
        columns = 0;
        while (auto b = s->read()) ++columns;
        benchmark::DoNotOptimize(columns);
    }
    state.counters["columns"] = double(columns);
    // CPU seconds per minute of audio ("163m" is 163 ms).
    state.counters["per_audio_minute"] =
        benchmark::Counter(5.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScaledStreamFiveMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);

// The stream stored in the view's column store (32-bit floats in a file of
// the temporary folder) and its tower of maxima (levels below 4096 in files)
// worked to completion in 40 ms passes, as the server's idle work does: the
// difference from the stream alone is what the store and the tower cost.
// The label carries a digest (FNV-1a) of the tower's coarsest level.
void BM_ViewColumnsAndTowerFiveMinutes(benchmark::State &state) {
    auto audio = music(5);
    std::string pattern = (std::filesystem::temp_directory_path() / "cq-view-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    const std::optional<std::string> dir = pattern;
    const auto hint = foundation::RealTime::fromSeconds(5 * 60);
    uint64_t digest = 14695981039346656037ull;
    for (auto _ : state) {
        auto stream = constantq::CQSpectrogramArg::create(std::make_unique<MemorySource>(audio),
                                                          constantq::regionMinFrequency(),
                                                          constantq::regionMaxFrequency(), benchKernels());
        streams::ColumnsSpec spec;
        spec.height = stream->height();
        spec.rate = stream->columnRate();
        spec.startTime = stream->startTime();
        spec.readAheadLimit = stream->readAheadLimit();
        spec.placeholder = std::vector<double>(size_t(spec.height), -std::numeric_limits<double>::infinity());
        auto columns = streams::makeCQColumnarRandomAccess(spec, std::move(stream), storage::TempFolder(dir));
        auto tower = summary::makeSpectrogramTower(
            "cq", streams::columnSourceOf(columns, spec.startTime, spec.rate, spec.height), summary::spectrogramSpans,
            summary::cqBound, hint, storage::TempFolder(dir), foundation::Clock::now);
        tower->setBaseCounts([columns](int64_t from, const streams::RenderMode &mode, int64_t count) {
            const auto e = columns->readExtent(from, mode, count);
            return summary::WorkRead{e.start, e.count, e.complete};
        });
        const summary::TowerWork work = summary::towerWork(tower, 1, true, hint);
        while (!summary::RegionWork::tower(work, 40'000'000, foundation::Clock::now).isComplete()) {
        }
        state.PauseTiming();
        const auto &top = tower->levels().back().source;
        const auto r = top.read(0, streams::RenderMode::nonBlocking(), std::numeric_limits<int32_t>::max());
        for (const auto &c : foundation::RealMatrix::disassemble(r.data, foundation::StorageOrder::ColumnMajor))
            for (int64_t k = 0; k < c.size(); ++k) {
                const double v = c[k];
                const auto *b = reinterpret_cast<const unsigned char *>(&v);
                for (size_t i = 0; i < sizeof v; ++i) digest = (digest ^ b[i]) * 1099511628211ull;
            }
        state.ResumeTiming();
    }
    std::filesystem::remove_all(pattern);
    state.SetLabel("top level digest " + std::to_string(digest));
    state.counters["per_audio_minute"] =
        benchmark::Counter(5.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ViewColumnsAndTowerFiveMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);

// The sparse product alone, one dot product call per output, applied as often
// as the five-minute stream applies it: every octave of 512-sample frames
// 112 frames apart over the input and its 32768 frames of padding, halved
// per octave.
void BM_SparseProductFiveMinutes(benchmark::State &state) {
    const auto kernel = benchKernels()->get(spectral::Window::blackmanHarris(), rate,
                                                 constantq::regionMaxFrequency(), 36, 0.0625);
    const constantq::KernelProduct product(*kernel, kernel->extents);
    int64_t frames = 0;
    for (int64_t k = 0; k < 7; ++k) frames += ((5 * 60 * int64_t(rate) + 32768) >> k) / kernel->fftHop + 1;
    std::vector<double> spectrum(size_t(2 * kernel->fftSize)), out(size_t(2 * kernel->rows()));
    for (size_t i = 0; i < spectrum.size(); ++i) spectrum[i] = std::sin(double(i));
    for (auto _ : state) {
        for (int64_t f = 0; f < frames; ++f) {
            product.apply(spectrum.data(), out.data());
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.counters["frames"] = double(frames);
    state.counters["per_audio_minute"] =
        benchmark::Counter(5.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SparseProductFiveMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same calls made for two frames together, as the octaves make them:
// each row's two dot products one after the other.
void BM_SparseProductPairsFiveMinutes(benchmark::State &state) {
    const auto kernel = benchKernels()->get(spectral::Window::blackmanHarris(), rate,
                                                 constantq::regionMaxFrequency(), 36, 0.0625);
    const constantq::KernelProduct product(*kernel, kernel->extents, constantq::ProductOrder::AtomColumns);
    int64_t frames = 0;
    for (int64_t k = 0; k < 7; ++k) frames += ((5 * 60 * int64_t(rate) + 32768) >> k) / kernel->fftHop + 1;
    std::vector<double> spectra(size_t(4 * kernel->fftSize)), out(size_t(4 * kernel->rows()));
    for (size_t i = 0; i < spectra.size(); ++i) spectra[i] = std::sin(double(i));
    const double *b = spectra.data() + 2 * kernel->fftSize;
    for (auto _ : state) {
        for (int64_t f = 0; f + 1 < frames; f += 2) {
            product.applyPair(spectra.data(), out.data(), b, out.data() + 2 * kernel->rows());
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.counters["frames"] = double(frames);
    state.counters["per_audio_minute"] =
        benchmark::Counter(5.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SparseProductPairsFiveMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TuningHeldStreamOneMinute(benchmark::State &state) {
    auto audio = music(1);
    constantq::makeTuningRows(std::make_unique<MemorySource>(audio), benchKernels());
    for (auto _ : state) {
        auto rows = constantq::makeTuningRows(std::make_unique<MemorySource>(audio), benchKernels());
        int64_t n = 0;
        while (rows->step()) ++n;
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_TuningHeldStreamOneMinute)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_KernelBuild(benchmark::State &state, double maxFrequency, int64_t bins, double hopFactor) {
    for (auto _ : state) {
        auto k = constantq::CQKernel::make(
            constantq::CQKernelParams{rate, maxFrequency, bins, hopFactor, spectral::Window::blackmanHarris()});
        benchmark::DoNotOptimize(k.density);
    }
}
BENCHMARK_CAPTURE(BM_KernelBuild, region_6271Hz_36bins, constantq::regionMaxFrequency(), 36, 0.0625)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KernelBuild, 12000Hz_36bins, 12000.0, 36, 0.0625)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KernelBuild, 8000Hz_36bins, 8000.0, 36, 0.0625)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KernelBuild, centred_3520Hz_12bins, 3520.0, 12, 1.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KernelBuild, tuning_2000Hz_120bins, 2000.0, 120, 0.5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KernelBuild, tuning_1046Hz_120bins, 440.0 * std::pow(2.0, 1.25), 120, 0.5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
