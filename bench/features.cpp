// The alignment's feature extraction over one recording's analysis source,
// stage by stage: the decode of the mono 24 kHz analysis source (resampled
// from the file's rate), the "timewarp" semitone features, the
// "timewarp-with-tuning" constant-Q features, the tuning histogram, and the
// local distances of a warping band over the constant-Q features.
//
// The recording is $KS_BENCH_AUDIO when set (any file the server loads, for
// instance a 5-minute piece of scripts/bench-align --keep), otherwise a
// 60-second 44.1 kHz stereo tone with noise made in a temporary folder. All
// but the decode benchmark read a source decoded beforehand. Each benchmark's
// label carries a digest (FNV-1a over the bits) of what it computed, so that
// a speed change can be checked to give the same values.
#include "analysis/Aligner.h"
#include "analysis/FeatureColumns.h"
#include "analysis/Tuning.h"
#include "audiofile/Loading.h"
#include "bench/BenchWav.h"
#include "constantq/Kernel.h"
#include "foundation/Clock.h"
#include "panes/FileAudio.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

namespace {

// The kernel cache of the benchmark process, as the server's context keeps
// one for the server (never destroyed, as no context is at exit).
const std::shared_ptr<constantq::KernelCache> &benchKernels() {
    static const auto *cache = new std::shared_ptr<constantq::KernelCache>(std::make_shared<constantq::KernelCache>());
    return *cache;
}

class Digest {
public:
    void add(const void *data, size_t bytes) {
        const auto *p = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < bytes; ++i) hash_ = (hash_ ^ p[i]) * 1099511628211ull;
    }
    void add(double v) { add(&v, sizeof v); }
    void add(float v) { add(&v, sizeof v); }
    std::string text() const {
        std::ostringstream s;
        s << std::hex << hash_;
        return s.str();
    }

private:
    uint64_t hash_ = 14695981039346656037ull;
};

struct Recording {
    std::string folder;
    std::string path;

    Recording() {
        std::string pattern = (std::filesystem::temp_directory_path() / "features-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder = pattern;
        const char *given = std::getenv("KS_BENCH_AUDIO");
        path = given ? std::string(given) : folder + "/tone.wav";
        if (!given) benchwav::writeWav(path, 60 * 44100, 44100, 2, 16);
    }
    ~Recording() {
        std::filesystem::remove_all(folder);
    }

    // A new open of the file: its analysis source not yet decoded.
    std::shared_ptr<panes::FileAudio> open() const {
        auto opened = audiofile::openRecordingFile(path, storage::TempFolder(folder), foundation::Clock::now);
        if (!opened.ok()) std::abort();
        return std::make_shared<panes::FileAudio>(std::move(*opened));
    }
};

const Recording &recording() {
    static const Recording r;
    return r;
}

// Every frame of the source, read front to back in blocks.
int64_t readAll(const streams::RandomAccess &source) {
    int64_t frames = 0;
    for (;;) {
        const auto block = streams::read(source, frames, 65536);
        if (block.columns() == 0) return frames;
        frames += block.columns();
    }
}

// The analysis source of one open, decoded to its end.
const streams::RandomAccess &decodedSource() {
    static const auto audio = recording().open();
    static const streams::RandomAccess source = [] {
        streams::RandomAccess s = audio->framesMono24kHz();
        readAll(s);
        return s;
    }();
    return source;
}

std::shared_ptr<const analysis::FeatureColumns> features(analysis::AlignmentMethod method, Digest *digest = nullptr,
                                                         benchmark::State *state = nullptr) {
    auto reader = analysis::makeFeatureSource(method, decodedSource(), analysis::Tuning::referenceA,
                                              storage::TempFolder(), benchKernels())
                      .reader;
    while (!reader->advance(1000, foundation::Clock::now)) {
    }
    std::shared_ptr<const analysis::FeatureColumns> columns = reader->columns();
    if (digest && state) state->PauseTiming();
    analysis::TileBand band;
    if (digest)
        for (int64_t c = 0; c < columns->count(); ++c) {
            band.letGoBelow(c / analysis::FeatureColumns::tileWidth);
            for (double v : columns->column(c, band)) digest->add(v);
        }
    if (digest && state) state->ResumeTiming();
    return columns;
}

void BM_AnalysisSourceDecode(benchmark::State &state) {
    int64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto audio = recording().open();
        state.ResumeTiming();
        frames = readAll(audio->framesMono24kHz());
        state.PauseTiming();
        audio->close();
        state.ResumeTiming();
    }
    state.counters["frames"] = double(frames);
}
BENCHMARK(BM_AnalysisSourceDecode)->Unit(benchmark::kMillisecond)->Iterations(3);

void featureBenchmark(benchmark::State &state, analysis::AlignmentMethod method) {
    decodedSource();
    Digest digest;
    int64_t count = 0, height = 0;
    for (auto _ : state) {
        Digest d;
        const auto c = features(method, &d, &state);
        count = c->count();
        height = c->height();
        digest = d;
    }
    state.counters["columns"] = double(count);
    std::ostringstream label;
    label << "height " << height << ", digest " << digest.text();
    state.SetLabel(label.str());
}

void BM_SemitoneFeatures(benchmark::State &state) { featureBenchmark(state, analysis::AlignmentMethod::Timewarp); }
BENCHMARK(BM_SemitoneFeatures)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ConstantQFeatures(benchmark::State &state) {
    featureBenchmark(state, analysis::AlignmentMethod::TimewarpWithTuning);
}
BENCHMARK(BM_ConstantQFeatures)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TuningHistogram(benchmark::State &state) {
    Digest digest;
    for (auto _ : state) {
        analysis::TuningAccumulation acc(analysis::constantQTuningRows(decodedSource(), benchKernels()));
        std::optional<std::vector<double>> h;
        while (!(h = acc.advance(1000, foundation::Clock::now))) {
        }
        Digest d;
        for (double v : *h) d.add(v);
        digest = d;
    }
    state.SetLabel("digest " + digest.text());
}
BENCHMARK(BM_TuningHistogram)->Unit(benchmark::kMillisecond)->Iterations(3);

// The distances of a band of lines over the constant-Q features against
// themselves a tenth of a second later: each line of the fixed sequence
// against `band` columns around its own, as the warping asks for them.
void BM_BandDistances(benchmark::State &state) {
    static const auto shared = features(analysis::AlignmentMethod::TimewarpWithTuning);
    const analysis::FeatureColumns &columns = *shared;
    const int64_t band = state.range(0);
    const int64_t n = columns.count();
    Digest digest;
    int64_t distances = 0;
    for (auto _ : state) {
        analysis::DistanceRounding rounding;
        analysis::LineDistances lines;
        Digest d;
        distances = 0;
        for (int64_t line = 0; line < n; ++line) {
            const int64_t from = std::max<int64_t>(0, line - band / 2);
            const int64_t count = std::min<int64_t>(n, from + band) - from;
            const float *v = lines.line(columns, columns, columns.height(), line, from, count);
            d.add(v, sizeof(float) * size_t(count));
            distances += count;
        }
        digest = d;
    }
    state.counters["distances"] = double(distances);
    state.counters["per_second"] =
        benchmark::Counter(double(distances), benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel("digest " + digest.text());
}
BENCHMARK(BM_BandDistances)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
