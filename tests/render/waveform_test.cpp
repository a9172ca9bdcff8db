/*
 * Tests the summarising waveform renderer: column geometry, grey levels and rounding, outline and
 * band paths, and whole drawings over mono and stereo panes. The drawings read through
 * WaveformTowers that FakeTower builds over in-memory frames. It summarises those frames at a list
 * of spans and answers each request with the last listed span not above it, which is the largest,
 * since every list here ascends. That lets the renderer's level choice, read ranges, read modes
 * and completeness be checked without audio files. The last test builds towers over real in-memory
 * audio and requires the same SVG document as the fake towers over the same frames, at each of
 * three zooms.
 */
#include "render/Waveform.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/Failure.h"
#include "render/PathCompaction.h"
#include "render/SvgText.h"
#include "tests/render/svg_check.h"
#include "tests/render/tower_fixtures.h"

using namespace render;
using namespace render::waveform;
using streams::RenderMode;

namespace {

// A tower of one summary kind over per-channel frames, with levels at the
// given spans summarised as that kind; reads may stop short.
struct FakeTower {
    // Indexed by channel, then frame. Reads bound their counts by channel 0's level and index
    // every channel at the same position, so all channels must have channel 0's length.
    std::vector<std::vector<double>> frames;  // per channel
    // Spans in frames, in ascending order; the chooser keeps the last one not above the request.
    std::vector<int64_t> spans;
    int kind = 0;  // 0 minimum, 1 maximum, 2 rms
    // Copied into every ReadResult, so false makes every read of every level report itself
    // incomplete.
    bool complete = true;
    // When set, every read appends its RenderMode here; towersOver shares one vector across its
    // three towers, so a count here covers the reads of all three kinds.
    std::vector<RenderMode> *modes = nullptr;

    // Summarises one channel in consecutive blocks of span frames, the last of which may be
    // shorter. Minimum and maximum start from the block's first frame. Rms is the square root of
    // the mean square over the block's real length: frames {3, 4} at span 2 give sqrt(12.5).
    std::vector<double> level(int64_t span, size_t channel) const {
        const auto &f = frames[channel];
        std::vector<double> out;
        for (size_t at = 0; at < f.size(); at += size_t(span)) {
            const size_t end = std::min(f.size(), at + size_t(span));
            double acc = kind == 2 ? 0.0 : f[at];
            for (size_t j = at; j < end; ++j)
                acc = kind == 0 ? std::min(acc, f[j]) : kind == 1 ? std::max(acc, f[j]) : acc + f[j] * f[j];
            out.push_back(kind == 2 ? std::sqrt(acc / double(end - at)) : acc);
        }
        return out;
    }

    // The chooser captures a copy of the tower, so later edits to this object don't reach it. With
    // spans {1, 32, 256, 4096}, a request of 300 picks 256 and a request of 0 throws Fail. The
    // chosen level's summaries are computed once and captured in the source.
    LevelChooser chooser() const {
        return [t = *this](int64_t requested) {
            int64_t best = -1;
            for (int64_t s : t.spans)
                if (s <= requested) best = s;
            if (best < 0) throw foundation::Fail("no summaries available");
            std::vector<std::vector<double>> channels;
            for (size_t c = 0; c < t.frames.size(); ++c) channels.push_back(t.level(best, c));
            streams::ColumnSource source;
            source.read = [channels, complete = t.complete, modes = t.modes](int64_t start, const RenderMode &mode,
                                                                             int64_t count) {
                if (modes) modes->push_back(mode);
                streams::ReadResult r;
                // A negative start is clipped to 0 and the count shortened by the same amount:
                // start -3 with count 10 reads frames 0 to 6.
                if (start < 0) count += start, start = 0;
                // Clamps the count to the frames left and never below zero, so a start past the
                // end yields an empty result.
                const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, int64_t(channels[0].size()) - start));
                r.start = start;
                r.count = n;
                r.complete = complete;
                // An empty read carries no data matrix, only its range and completeness.
                if (n == 0) return r;
                // Each column holds one summary index across all channels, stored column-major.
                std::vector<std::vector<double>> columns;
                for (int64_t i = start; i < start + n; ++i) {
                    std::vector<double> col;
                    for (const auto &ch : channels) col.push_back(ch[size_t(i)]);
                    columns.push_back(col);
                }
                r.data = foundation::RealMatrix::fromVectorList(columns, foundation::StorageOrder::ColumnMajor);
                return r;
            };
            return WaveformLevel{best, source};
        };
    }
};

// Builds three towers over the same frames and spans, one per kind, sharing the complete flag and
// the modes vector.
WaveformTowers towersOver(const std::vector<std::vector<double>> &frames, std::vector<int64_t> spans,
                          bool complete = true, std::vector<RenderMode> *modes = nullptr) {
    WaveformTowers t;
    t.minimum = FakeTower{frames, spans, 0, complete, modes}.chooser();
    t.maximum = FakeTower{frames, spans, 1, complete, modes}.chooser();
    t.rms = FakeTower{frames, spans, 2, complete, modes}.chooser();
    return t;
}

// A sine whose amplitude falls linearly from amp at frame 0 towards zero at frame n, so the
// minimum, maximum and rms summaries change along the signal.
std::vector<double> sine(size_t n, double rate, double hz, double amp) {
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = amp * std::sin(2 * M_PI * hz * double(i) / rate) * (1.0 - double(i) / n);
    return v;
}

// An 800 by 500 pane whose start is 400 units before centreSeconds, which puts that time at x =
// 400. At 0.01 s a unit and a 2 s centre, the pane runs from -2 s to 6 s.
WaveformPane paneAt(double rate, double secondsPerUnit, double centreSeconds = 0.0) {
    WaveformPane p;
    p.rate = rate;
    p.width = 800, p.height = 500;
    p.timePerUnit = RealTime::fromSeconds(secondsPerUnit);
    p.start = RealTime::fromTicks(RealTime::fromSeconds(centreSeconds).ticks() - 800 * p.timePerUnit.ticks() / 2);
    return p;
}

// Serialises path items to SVG path-data text, for exact string comparison.
std::string pathD(const std::vector<Svg::PathItem> &items) {
    foundation::StringBuilder b;
    Svg::writePathData(b, items);
    return b.text();
}

}  // namespace

TEST(Waveform, ColumnGeometry) {
    // In both cases framesPerColumn is perColumn times the second argument: 6 × 16 = 96 and 1 ×
    // 256 = 256.
    const Columns a = columns(100, 16, 1000, 1000);
    EXPECT_EQ(a.perColumn, 6);
    EXPECT_EQ(a.framesPerColumn, 96);
    EXPECT_EQ(a.first, 10);
    EXPECT_EQ(a.count, 11);
    const Columns b = columns(300, 256, -1000, 100);
    EXPECT_EQ(b.perColumn, 1);
    EXPECT_EQ(b.framesPerColumn, 256);
    EXPECT_EQ(b.first, -4);
    // A zero second argument is a division failure, not a zero-width result.
    EXPECT_THROW(columns(100, 0, 0, 10), foundation::DivFailure);
}

TEST(Waveform, GreyAndRounding) {
    // With a second argument of 1, greyLevel rises with its first argument: 2 gives 0.4 and 10
    // gives 0.8, while both 1 and 0.5 give 0.
    EXPECT_EQ(greyLevel(1, 1), 0.0);
    EXPECT_DOUBLE_EQ(greyLevel(2, 1), 0.4);
    EXPECT_DOUBLE_EQ(greyLevel(10, 1), 0.8);
    EXPECT_EQ(greyLevel(0.5, 1), 0.0);
    const Extent whole = mapped(0.0123, 0.0623, 200, 3.3);  // extent 10, k 200
    EXPECT_EQ(whole.lo, 6.0);
    EXPECT_EQ(whole.hi, 16.0);
    const Extent hundredths = mapped(0.0123, 0.1123, 100, 3.3);
    EXPECT_DOUBLE_EQ(hundredths.lo, 4.53);
    const Extent narrow = mapped(0.0123, 0.0473, 200, 3.3);  // extent 7
    EXPECT_DOUBLE_EQ(narrow.lo, 5.76);
    // A non-finite end collapses the extent to a single point at the last argument.
    const Extent bad = mapped(-INFINITY, 0.5, 200, 3.3);
    EXPECT_EQ(bad.lo, bad.hi);
    EXPECT_DOUBLE_EQ(bad.lo, 3.3);
}

TEST(Waveform, OutlineOfFourColumns) {
    // Each pair is one column's lo and hi; the path starts at the first column's midpoint, 15.
    const auto items = outline({{10, 20}, {30, 40}, {12, 12.5}, {0, 4}});
    EXPECT_EQ(pathD(items), "M0,15 L0,10 1,20 1,40 2,30 2,12.25 3,4 3,0");
    // Compaction with tolerance 1e-8 keeps the same shape in relative commands and uses v where x
    // stays put.
    EXPECT_EQ(pathD(PathCompaction::compact(1e-8, items)), "M0,15 v-5 l1,10 v20 l1,-10 v-17.75 l1,-8.25 v-4");
    // Within the next column's extent the step is half a column.
    EXPECT_EQ(pathD(outline({{0, 10}, {4, 8}})), "M0,5 L0,0 0.5,10 1,8 1,4");
}

TEST(Waveform, BandRunsSkipNarrowColumns) {
    // The expected path draws each column at 20 plus or minus ten times its third-list value: 0.5
    // spans 15 to 25, and 0.25 spans 17.5 to 22.5. Column 2, zero throughout, breaks the run, so
    // column 3 starts a new subpath.
    const auto items = band({-1, -1, 0, -1}, {1, 1, 0, 1}, {0.5, 0.5, 0.0, 0.25}, 10, 20);
    EXPECT_EQ(pathD(items), "M0,15 L0,25 1,25 1,15 M3,17.5 L3,22.5");
    // A band made only of zero columns yields no path items at all.
    EXPECT_TRUE(band({0, 0}, {0, 0}, {0, 0}, 10, 20).empty());
}

TEST(Waveform, MonoPaneCentredAtZero) {
    const double rate = 44100;
    // Ten seconds of a decaying 3 Hz sine, summarised at four spans.
    const auto towers = towersOver({sine(size_t(rate * 10), rate, 3, 0.8)}, {1, 32, 256, 4096});
    // At 0.1 s a unit the pane spans -40 s to 40 s, so the audio fills only the right half from x
    // = 400, matching the first translate expected below.
    const WaveformDrawing w = renderSummarisingWaveform(towers, paneAt(rate, 0.1), foundation::Clock::now);
    EXPECT_TRUE(w.complete);
    ASSERT_EQ(w.document.elements.size(), 2u);
    const std::string text = Svg::toText(w.document);
    EXPECT_NE(text.find("transform=\"translate(400,0) scale(0.928798,0.928798) translate(0,"), std::string::npos)
        << text.substr(0, 600);
    EXPECT_NE(text.find("stroke=\"rgb(0,0,0)\" stroke-linejoin=\"bevel\""), std::string::npos);
    EXPECT_TRUE(rendertest::wellFormedSvg(text, "waveform_mono"));
}

TEST(Waveform, StereoBandsChannelZeroOnTop) {
    const double rate = 1000;
    // Constant channels make every summary equal the channel's own value at any span.
    const auto towers = towersOver({std::vector<double>(4000, -0.25), std::vector<double>(4000, 0.5)}, {1, 10, 100});
    WaveformPane p = paneAt(rate, 0.01, 2.0);  // 10 frames a unit, a 200 high pane
    p.height = 200;
    const WaveformDrawing w = renderSummarisingWaveform(towers, p, foundation::Clock::now);
    // Two elements per channel; elements 0 and 2 carry the transforms read here at attribute 4.
    ASSERT_EQ(w.document.elements.size(), 4u);
    // Channel 1's band starts at 0: its value 0.5 maps to 0 + s * (0.5 k + c + k - c) = 75.
    const auto &t1 = std::get<Svg::Transform>(w.document.elements[2].attributes[4]).ops;
    const auto &t0 = std::get<Svg::Transform>(w.document.elements[0].attributes[4]).ops;
    // Each channel's band takes half of the 200-high pane, one translated to y = 100 and the other
    // to 0.
    EXPECT_EQ(std::get<Svg::Translate>(t0[0]).y, 100.0);
    EXPECT_EQ(std::get<Svg::Translate>(t1[0]).y, 0.0);
    const double s = std::get<Svg::Scale>(t1[1]).x, shift = std::get<Svg::Translate>(t1[2]).y;
    const double k = 50.0 / s;
    EXPECT_DOUBLE_EQ(s * (0.5 * k + 50.0 + shift), 75.0);
    EXPECT_TRUE(rendertest::wellFormedSvg(Svg::toText(w.document), "waveform_stereo"));
}

TEST(Waveform, SilenceEmptyReadsAndIncompleteReads) {
    const double rate = 1000;
    // Silence still yields two elements, but the path has no items, since every column's band is
    // empty.
    const WaveformDrawing silent = renderSummarisingWaveform(towersOver({std::vector<double>(4000, 0.0)}, {1, 10}),
                                                             paneAt(rate, 0.01, 2.0), foundation::Clock::now);
    ASSERT_EQ(silent.document.elements.size(), 2u);
    EXPECT_EQ(std::get<Svg::Path>(silent.document.elements[1].shape).items.size(), 0u);
    EXPECT_TRUE(rendertest::wellFormedSvg(Svg::toText(silent.document)));

    // Centred at 100 s, the pane covers 96 s to 104 s, past the 4 s of audio, so the document has
    // no elements but keeps the pane size.
    const WaveformDrawing past = renderSummarisingWaveform(towersOver({std::vector<double>(4000, 0.1)}, {1, 10}),
                                                           paneAt(rate, 0.01, 100.0), foundation::Clock::now);
    EXPECT_TRUE(past.document.elements.empty());
    EXPECT_EQ(past.document.size, (Svg::Size{800, 500}));

    std::vector<RenderMode> modes;
    WaveformPane p = paneAt(rate, 0.01, 2.0);
    // With the clock fixed at 1000000, a budget of 5000 becomes a deadline of 1005000, passed to
    // the read of each of the three towers. The incomplete reads make the drawing incomplete.
    p.mode = RenderMode::withBudget(5000);
    const WaveformDrawing partial =
        renderSummarisingWaveform(towersOver({std::vector<double>(4000, 0.1)}, {1, 10}, false, &modes), p,
                                  [] { return int64_t(1000000); });
    EXPECT_FALSE(partial.complete);
    ASSERT_EQ(modes.size(), 3u);
    for (const RenderMode &m : modes) EXPECT_EQ(m, RenderMode::withDeadline(1005000));

    // The only span is 16, and the chooser throws when no listed span is at or below the request;
    // that failure propagates out of the render.
    EXPECT_THROW(renderSummarisingWaveform(towersOver({std::vector<double>(10, 0.1)}, {16}), paneAt(rate, 0.01),
                                           foundation::Clock::now),
                 foundation::Fail);
}

// The towers' own level choice picks the level, and the drawing over real
// towers is the drawing over the same summaries.
TEST(Waveform, DrawnFromSummaryTowers) {
    const double rate = 44100;
    const std::vector<std::vector<double>> frames{sine(size_t(rate * 10), rate, 3, 0.8),
                                                  sine(size_t(rate * 10), rate, 5, 0.4)};
    const streams::RandomAccess audio = rendertest::memoryAudio(frames, rate);
    using rendertest::SummaryKind;
    const WaveformTowers towers{levelChooser(rendertest::waveformTower(audio, SummaryKind::Minimum)),
                                levelChooser(rendertest::waveformTower(audio, SummaryKind::Maximum)),
                                levelChooser(rendertest::waveformTower(audio, SummaryKind::Rms))};
    // Each real chooser picks the largest span not above the request: 300 gives 256 and 100 gives
    // 32.
    EXPECT_EQ(towers.minimum(300).span, 256);
    EXPECT_EQ(towers.maximum(100).span, 32);
    EXPECT_EQ(towers.rms(1).span, 1);
    // A request of 70000 picks span 65536, whose source runs at rate / 65536.
    EXPECT_EQ(towers.rms(70000).source.rate, rate / 65536);
    EXPECT_THROW(towers.minimum(0), foundation::Fail);
    EXPECT_THROW(levelChooser(nullptr), foundation::Fail);

    // Three zooms, each ten times finer than the last, all centred at 4 s.
    for (double secondsPerUnit : {0.1, 0.01, 0.001}) {
        const WaveformPane p = paneAt(rate, secondsPerUnit, 4.0);
        const WaveformDrawing real = renderSummarisingWaveform(towers, p, foundation::Clock::now);
        const WaveformDrawing fake =
            renderSummarisingWaveform(towersOver(frames, {1, 32, 256, 4096, 65536}), p, foundation::Clock::now);
        SCOPED_TRACE(secondsPerUnit);
        ASSERT_EQ(real.document.elements.size(), 4u);
        EXPECT_EQ(real.document, fake.document);
        EXPECT_TRUE(real.complete);
    }
}
