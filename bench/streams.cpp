// Reading a 10-minute mono 24 kHz stream through the columnar access: a
// padded mono stream over a synthetic audio source, framed into columns (one
// column of 16 means per 256-frame hop), read in 1024-column windows in the
// complete mode from a fresh instance.
#include <benchmark/benchmark.h>

#include <cmath>

#include "streams/Columns.h"
#include "streams/PaddedMonoStream.h"

namespace {

using foundation::RealMatrix;
using foundation::StorageOrder;

constexpr double rate = 24000.0;
constexpr int64_t frames = 10 * 60 * 24000;
constexpr int64_t hop = 256;
constexpr int64_t height = 16;

streams::RandomAccess syntheticAudio() {
    return streams::RandomAccess{
        foundation::RealTime(), rate, 1, [](int64_t start, const streams::RenderMode &, int64_t count) {
            auto c = streams::clipRequest(start, count);
            if (!c) return streams::emptyResult(streams::clippedStart(start), 1, StorageOrder::RowMajor);
            auto [s, k] = *c;
            int64_t n = std::max<int64_t>(0, std::min(k, frames - s));
            std::vector<double> v(static_cast<size_t>(n));
            for (int64_t i = 0; i < n; ++i) v[size_t(i)] = std::sin(double(s + i) * 0.01);
            return streams::ReadResult{s, streams::blockFromChannels({v}, 1), n, true};
        }};
}

class FramingStream : public streams::BlockStream {
public:
    explicit FramingStream(streams::PaddedMonoStream s) : s_(std::move(s)) {}
    std::unique_ptr<streams::BlockStream> clone() const override { return std::make_unique<FramingStream>(*this); }
    std::optional<RealMatrix> read() override {
        std::vector<double> frame;
        while (int64_t(frame.size()) < hop) {
            auto b = s_.advance(hop - int64_t(frame.size()));
            if (!b) break;
            auto v = RealMatrix::vectorAt(0, *b, StorageOrder::RowMajor);
            frame.insert(frame.end(), v->begin(), v->end());
        }
        if (frame.empty()) return std::nullopt;
        frame.resize(size_t(hop), 0.0);
        std::vector<double> col(size_t(height), 0.0);
        for (int64_t i = 0; i < hop; ++i) col[size_t(i * height / hop)] += frame[size_t(i)] / double(hop / height);
        return RealMatrix::fromVectorList(std::vector<std::vector<double>>{col}, StorageOrder::ColumnMajor);
    }
    foundation::RealTime time() const override { return s_.time(); }
    foundation::RealTime startTime() const override { return s_.startTime(); }

private:
    streams::PaddedMonoStream s_;
};

void BM_ColumnarCompleteWindows(benchmark::State &state) {
    int64_t columns = 0;
    for (auto _ : state) {
        streams::PaddedMonoStream::Params p;
        p.audio = syntheticAudio();
        p.leadIn = 512;
        p.audioTotal = frames;
        p.trailing = 512;
        p.guardedCutover = false;
        streams::ColumnsSpec spec;
        spec.height = height;
        spec.precision = state.range(0) ? streams::ColumnPrecision::Float32 : streams::ColumnPrecision::Double;
        auto cols = streams::makeInMemoryColumns(spec, std::make_unique<FramingStream>(streams::PaddedMonoStream(p)));
        for (int64_t start = 0;; start += 1024) {
            auto r = cols->read(start, streams::RenderMode::complete(), 1024);
            columns += r.count;
            benchmark::DoNotOptimize(r.data);
            if (r.count < 1024) break;
        }
    }
    state.counters["columns"] = double(columns) / double(state.iterations());
    state.counters["per_column"] =
        benchmark::Counter(double(columns), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ColumnarCompleteWindows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Reading back the stored columns of a complete instance in windows.
void BM_ColumnarStoredWindows(benchmark::State &state) {
    streams::PaddedMonoStream::Params p;
    p.audio = syntheticAudio();
    p.audioTotal = frames;
    p.guardedCutover = false;
    streams::ColumnsSpec spec;
    spec.height = height;
    auto cols = streams::makeInMemoryColumns(spec, std::make_unique<FramingStream>(streams::PaddedMonoStream(p)));
    cols->read(0, streams::RenderMode::complete(), std::nullopt);
    int64_t columns = 0;
    for (auto _ : state) {
        for (int64_t start = 0;; start += 1024) {
            auto r = cols->read(start, streams::RenderMode::nonBlocking(), 1024);
            columns += r.count;
            benchmark::DoNotOptimize(r.data);
            if (r.count < 1024) break;
        }
    }
    state.counters["per_column"] =
        benchmark::Counter(double(columns), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ColumnarStoredWindows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
