// Costs of writing a pane's SVG text, of drawing a waveform pane from
// summary levels held in memory and of drawing a pitch-track pane.
#include "panes/PitchTrackPanes.h"
#include "render/PitchTrackDrawing.h"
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
    // x is i / 2 in integer division, so each x comes twice (0, 0, 1, 1, up to 9999); y is 250
    // plus or minus 200 rounded to hundredths, e.g. i = 0 gives 250.00.
    std::vector<Svg::Point> points;
    for (int i = 0; i < 20000; ++i)
        points.push_back({double(i / 2), std::round((250.0 + 200.0 * std::sin(i * 0.01)) * 100.0) * 0.01});
    return points;
}

void BM_SvgToText20000PointPath(benchmark::State &state) {
    // One black-stroked path, a move to (0, 250) and then a line through all 20,000 points, on an
    // 800 x 500 document.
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
        // Room for 32 characters a point is made up front, and resize below trims it to the
        // characters actually written.
        std::string out(points.size() * 32, '\0');
        size_t at = 0;
        for (const Svg::Point &p : points) {
            // %.6g keeps at most six significant digits, e.g. 9999 prints as "9999" and 123.45 as
            // "123.45".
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
    // Filled by levels(): kind 0 is each group's minimum, 1 its maximum and 2 its root mean
    // square, one level per entry of spans.
    std::vector<std::vector<std::vector<double>>> kinds[3];  // [kind][level][channel]
};

const Levels &levels() {
    // A function-local static, built on the first call and then shared by every chooser and every
    // benchmark.
    static const Levels l = [] {
        Levels out;
        // 26,460,000 frames per channel.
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
                    // Frames go in groups of span starting at at; the last group may be short,
                    // e.g. span 32768 gives 808 groups, the last of 16,224 frames.
                    for (size_t at = 0; at < frames; at += size_t(span)) {
                        const size_t end = std::min(frames, at + size_t(span));
                        // Min and max start from the group's first sample, while the RMS sum of
                        // squares starts at zero.
                        double acc = kind == 2 ? 0.0 : ch[at];
                        for (size_t j = at; j < end; ++j)
                            acc = kind == 0 ? std::min(acc, ch[j]) : kind == 1 ? std::max(acc, ch[j]) : acc + ch[j] * ch[j];
                        // The mean is over end - at, the group's own length, so a short last group
                        // is not diluted.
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

// The returned chooser picks the largest span not above the requested one, e.g. 4000 gives 256; a
// request below 1 keeps index 0, span 1.
LevelChooser chooser(int kind) {
    return [kind](int64_t requested) {
        const Levels &l = levels();
        size_t at = 0;
        for (size_t i = 0; i < l.spans.size(); ++i)
            if (l.spans[i] <= requested) at = i;
        // Points into the static levels, so it stays valid for as long as the lambda below lives.
        const auto *channels = &l.kinds[kind][at];
        streams::ColumnSource source;
        source.read = [channels](int64_t start, const streams::RenderMode &, int64_t count) {
            streams::ReadResult r;
            // A negative start is clipped to 0 and count shrinks to match, e.g. start -10 with
            // count 100 reads 90 values from 0.
            if (start < 0) count += start, start = 0;
            // n is count cut to the values left after start, and 0 when nothing is left.
            const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, int64_t((*channels)[0].size()) - start));
            r.start = start;
            r.count = n;
            // With nothing to read, the result carries start and a count of 0 and no data.
            if (n == 0) return r;
            std::vector<std::vector<double>> rows;
            // One row per channel, each a copy of the n values from start.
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
    // state.range(0) frames per unit: 4410 puts 80 s of audio across 800 units, 33075 puts all 600
    // s.
    pane.timePerUnit = RealTime::fromFrames(44100, state.range(0));
    pane.start = RealTime::fromSeconds(200.0);
    levels();  // built once, outside the timing
    for (auto _ : state) {
        const WaveformDrawing d = renderSummarisingWaveform(towers, pane, foundation::Clock::now);
        benchmark::DoNotOptimize(Svg::toText(d.document));
    }
}
BENCHMARK(BM_WaveformPane)->Arg(1)->Arg(100)->Arg(4410)->Arg(33075)->Unit(benchmark::kMillisecond);

// The zoomed-in pane of the same audio, 2 and 8 units a frame: one read of
// the frames in memory, the upsampling with a reused resampler, the markers
// and the text.
void BM_SampleWaveformPane(benchmark::State &state) {
    // One minute, 2,646,000 frames per channel.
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
    // One frame's ticks divided by the argument, so 2 gives two units per frame and the 800 units
    // show 400 frames, while 8 shows 100; integer division drops any remainder of ticks.
    pane.timePerUnit = RealTime::fromTicks(RealTime::fromFrames(44100, 1).ticks() / state.range(0));
    pane.start = RealTime::fromSeconds(20.0);
    for (auto _ : state) {
        const WaveformDrawing d = renderSampleWaveform(source, resampler, pane, foundation::Clock::now);
        benchmark::DoNotOptimize(Svg::toText(d.document));
    }
}
BENCHMARK(BM_SampleWaveformPane)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

// A pitch track of `minutes` at 93.75 frames a second: notes of 0.2-0.6 s
// with a little vibrato, a gap of 30-100 ms between them, strengths
// 0.2-1.0.
PitchTrackDrawing::Frames pitchFrames(double minutes) {
    PitchTrackDrawing::Frames f{RealTime{}, 93.75, 0, {}, {}};
    // 2 minutes gives 11,250 frames and 10 minutes gives 56,250.
    const int64_t n = int64_t(minutes * 60.0 * 93.75);
    uint32_t seed = 7;
    // A linear congruential generator from fixed seed 7, so the track is the same on every run;
    // next(m) returns the state's upper 24 bits modulo m, in [0, m).
    const auto next = [&seed](int64_t m) { seed = seed * 1664525u + 1013904223u; return int64_t(seed >> 8) % m; };
    while (int64_t(f.v.size()) < n) {
        const double note = 45.0 + double(next(36));
        // At 93.75 frames a second, 19 to 56 frames is about 0.2 to 0.6 s, and 3 to 9 frames of
        // gap is about 32 to 96 ms.
        const int64_t len = 19 + next(38), gap = 3 + next(7);
        for (int64_t i = 0; i < len; ++i) {
            f.v.push_back(note + 0.1 * std::sin(double(i) * 0.6));
            f.e.push_back(0.2 + 0.8 * double(next(100)) / 100.0);
        }
        // Gap frames are 0 in both v and e.
        for (int64_t i = 0; i < gap; ++i) f.v.push_back(0.0), f.e.push_back(0.0);
    }
    // The last note or gap can run past n, so both vectors are cut back to exactly n.
    f.v.resize(size_t(n)), f.e.resize(size_t(n));
    return f;
}

// The whole of a 2- or 10-minute track in an 800 x 270 pane: the drawing
// and its text.
void BM_PitchTrackPane(benchmark::State &state) {
    const double minutes = double(state.range(0));
    const PitchTrackDrawing::Frames frames = pitchFrames(minutes);
    const RealTime span = RealTime::fromSeconds(minutes * 60.0);
    // Starts at zero with span / 800 time per unit, so the whole track fills the 800-unit width.
    const PitchTrackDrawing::Pane pane{RealTime{}, RealTime::fromTicks(span.ticks() / 800), 270.0};
    for (auto _ : state) {
        const Svg::Document d{PitchTrackDrawing::draw(frames, pane), {800, 270}};
        benchmark::DoNotOptimize(Svg::toText(d));
    }
}
BENCHMARK(BM_PitchTrackPane)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond);

// The same frames as a track's in-memory columns, drawn by the region's
// renderer (the read of the pane's columns, the drawing and its text).
class FrameStream : public streams::BlockStream {
public:
    explicit FrameStream(std::shared_ptr<const PitchTrackDrawing::Frames> f) : f_(std::move(f)) {}
    // The copy takes the shared pointer and next_, so a clone resumes at the same column over the
    // same frames.
    std::unique_ptr<streams::BlockStream> clone() const override { return std::make_unique<FrameStream>(*this); }
    std::optional<foundation::RealMatrix> read() override {
        // Past the last frame the stream ends.
        if (next_ >= f_->v.size()) return std::nullopt;
        const size_t i = next_++;
        // Each read is one column of height 2, frame i's v and e.
        return foundation::RealMatrix::fromVectorList(std::vector<std::vector<double>>{{f_->v[i], f_->e[i]}},
                                                      foundation::StorageOrder::ColumnMajor);
    }
    // The time of the next column to be read, next_ frames at 93.75 a second.
    RealTime time() const override { return RealTime::fromFrames(93.75, int64_t(next_)); }
    RealTime startTime() const override { return RealTime{}; }

private:
    std::shared_ptr<const PitchTrackDrawing::Frames> f_;
    size_t next_ = 0;
};

void BM_PitchTrackRenderer(benchmark::State &state) {
    const double minutes = double(state.range(0));
    auto frames = std::make_shared<const PitchTrackDrawing::Frames>(pitchFrames(minutes));
    streams::ColumnsSpec spec;
    spec.height = 2;
    // The height of 2 matches the two-value columns FrameStream hands out.
    auto columns = streams::makeInMemoryColumns(spec, std::make_unique<FrameStream>(frames));
    auto r = panes::PitchTrackRenderer::over({columns, 93.75, RealTime{}});
    const RealTime span = RealTime::fromSeconds(minutes * 60.0);
    panes::PaneValues v;
    v.width = 800, v.height = 270;
    // Centred on the track's midpoint with span / 800 per unit, so the pane covers the whole
    // track.
    v.position = panes::Position{RealTime::fromTicks(span.ticks() / 2), RealTime::fromTicks(span.ticks() / 800)};
    v.mode = streams::RenderMode::complete();
    r->render(v, foundation::Clock::now);  // the track read once, outside the timing
    // Every timed render uses the non-blocking mode.
    v.mode = streams::RenderMode::nonBlocking();
    for (auto _ : state) benchmark::DoNotOptimize(Svg::toText(r->render(v, foundation::Clock::now).document));
}
BENCHMARK(BM_PitchTrackRenderer)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
