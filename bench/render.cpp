// Costs of writing a pane's SVG text and of drawing a waveform pane from
// summary levels held in memory.
#include "render/SampleWaveform.h"
#include "render/SvgText.h"
#include "render/Waveform.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace render;

namespace {

// A waveform-like run of 20,000 points: whole x, y with two decimals.
std::vector<Svg::Point> pathPoints() {
    std::vector<Svg::Point> points;
    for (int i = 0; i < 20000; ++i)
        points.push_back({double(i / 2), std::round((250.0 + 200.0 * std::sin(i * 0.01)) * 100.0) * 0.01});
    return points;
}

void BM_SvgToText20000PointPath(benchmark::State &state) {
    const Svg::Document doc{{{{Svg::strokeBlack()}, Svg::Path{{Svg::moveTo({0, 250}), Svg::lineTo(pathPoints())}}}},
                            {800, 500}};
    for (auto _ : state) benchmark::DoNotOptimize(Svg::toText(doc));
}
BENCHMARK(BM_SvgToText20000PointPath);

// The peer: every number of the same path through snprintf("%.6g") into one
// buffer.
void BM_Snprintf20000PointPath(benchmark::State &state) {
    const std::vector<Svg::Point> points = pathPoints();
    for (auto _ : state) {
        std::string out(points.size() * 32, '\0');
        size_t at = 0;
        for (const Svg::Point &p : points) {
            at += size_t(std::snprintf(out.data() + at, 32, "%.6g,", p.x));
            at += size_t(std::snprintf(out.data() + at, 32, "%.6g ", p.y));
        }
        out.resize(at);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Snprintf20000PointPath);

// Ten minutes of stereo 44.1 kHz audio summarised at spans 1, 32, 256,
// 4096 and 32768, complete, kept in memory.
struct Levels {
    std::vector<int64_t> spans{1, 32, 256, 4096, 32768};
    std::vector<std::vector<std::vector<double>>> kinds[3];  // [kind][level][channel]
};

const Levels &levels() {
    static const Levels l = [] {
        Levels out;
        const size_t frames = 44100 * 600;
        std::vector<std::vector<double>> audio(2, std::vector<double>(frames));
        for (size_t i = 0; i < frames; ++i) {
            audio[0][i] = 0.5 * std::sin(double(i) * 0.0627) * std::sin(double(i) * 1e-5);
            audio[1][i] = 0.3 * std::sin(double(i) * 0.031);
        }
        for (int kind = 0; kind < 3; ++kind) {
            for (int64_t span : out.spans) {
                std::vector<std::vector<double>> level;
                for (const auto &ch : audio) {
                    std::vector<double> v;
                    for (size_t at = 0; at < frames; at += size_t(span)) {
                        const size_t end = std::min(frames, at + size_t(span));
                        double acc = kind == 2 ? 0.0 : ch[at];
                        for (size_t j = at; j < end; ++j)
                            acc = kind == 0 ? std::min(acc, ch[j]) : kind == 1 ? std::max(acc, ch[j]) : acc + ch[j] * ch[j];
                        v.push_back(kind == 2 ? std::sqrt(acc / double(end - at)) : acc);
                    }
                    level.push_back(std::move(v));
                }
                out.kinds[kind].push_back(std::move(level));
            }
        }
        return out;
    }();
    return l;
}

LevelChooser chooser(int kind) {
    return [kind](int64_t requested) {
        const Levels &l = levels();
        size_t at = 0;
        for (size_t i = 0; i < l.spans.size(); ++i)
            if (l.spans[i] <= requested) at = i;
        const auto *channels = &l.kinds[kind][at];
        streams::ColumnSource source;
        source.read = [channels](int64_t start, const streams::RenderMode &, int64_t count) {
            streams::ReadResult r;
            if (start < 0) count += start, start = 0;
            const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, int64_t((*channels)[0].size()) - start));
            r.start = start;
            r.count = n;
            if (n == 0) return r;
            std::vector<std::vector<double>> rows;
            for (const auto &ch : *channels) rows.emplace_back(ch.begin() + start, ch.begin() + start + n);
            r.data = foundation::RealMatrix::fromVectorList(rows, foundation::StorageOrder::RowMajor);
            return r;
        };
        return WaveformLevel{l.spans[at], source};
    };
}

void BM_WaveformPane(benchmark::State &state) {
    const WaveformTowers towers{chooser(0), chooser(1), chooser(2)};
    WaveformPane pane;
    pane.rate = 44100, pane.width = 800, pane.height = 500;
    pane.timePerUnit = RealTime::fromFrames(44100, state.range(0));
    pane.start = RealTime::fromSeconds(200.0);
    levels();  // built once, outside the timing
    for (auto _ : state) {
        const WaveformDrawing d = renderSummarisingWaveform(towers, pane);
        benchmark::DoNotOptimize(Svg::toText(d.document));
    }
}
BENCHMARK(BM_WaveformPane)->Arg(1)->Arg(100)->Arg(4410)->Arg(33075)->Unit(benchmark::kMillisecond);

// The zoomed-in pane of the same audio, 2 and 8 units a frame: one read of
// the frames in memory, the upsampling with a reused resampler, the markers
// and the text.
void BM_SampleWaveformPane(benchmark::State &state) {
    const size_t frames = 44100 * 60;
    std::vector<std::vector<double>> audio(2, std::vector<double>(frames));
    for (size_t i = 0; i < frames; ++i) {
        audio[0][i] = 0.5 * std::sin(double(i) * 0.0627);
        audio[1][i] = 0.3 * std::sin(double(i) * 0.031);
    }
    streams::RandomAccess source;
    source.rate = 44100, source.height = 2;
    source.read = [&audio](int64_t start, const streams::RenderMode &, int64_t count) {
        streams::ReadResult r;
        if (start < 0) count += start, start = 0;
        const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, int64_t(audio[0].size()) - start));
        r.start = start, r.count = n;
        std::vector<std::vector<double>> rows;
        for (const auto &ch : audio) rows.emplace_back(ch.begin() + start, ch.begin() + start + n);
        r.data = foundation::RealMatrix::fromVectorList(rows, foundation::StorageOrder::RowMajor);
        return r;
    };
    streams::BlockResampler resampler(1, 0);  // the region's mono display resampler
    SamplePane pane;
    pane.width = 800, pane.height = 500;
    pane.timePerUnit = RealTime::fromTicks(RealTime::fromFrames(44100, 1).ticks() / state.range(0));
    pane.start = RealTime::fromSeconds(20.0);
    for (auto _ : state) {
        const WaveformDrawing d = renderSampleWaveform(source, resampler, pane);
        benchmark::DoNotOptimize(Svg::toText(d.document));
    }
}
BENCHMARK(BM_SampleWaveformPane)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
