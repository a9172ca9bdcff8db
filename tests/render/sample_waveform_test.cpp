#include "render/SampleWaveform.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/Failure.h"
#include "render/SvgText.h"
#include "tests/render/svg_check.h"
#include "tests/render/tower_fixtures.h"

using namespace render;
using foundation::Rounding;
using streams::RenderMode;

namespace {

constexpr double rate = 44100.0;
const int64_t frameTicks = RealTime::fromFrames(rate, 1).ticks();  // 40000

// Frames in memory, one vector a channel. Reads clip at 0 and at the end;
// `nothingYet` answers every read with nothing, incomplete (audio not yet
// decoded under a non-blocking mode).
streams::RandomAccess memoryFrames(std::vector<std::vector<double>> channels, bool nothingYet = false) {
    streams::RandomAccess a = rendertest::memoryAudio(std::move(channels), rate);
    if (nothingYet)
        a.read = [height = a.height](int64_t start, const RenderMode &, int64_t) {
            streams::ReadResult r = streams::emptyResult(std::max<int64_t>(start, 0), height);
            r.complete = false;
            return r;
        };
    return a;
}

std::vector<double> sine(int64_t n, double hz, double amp = 0.5) {
    std::vector<double> v(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) v[size_t(i)] = amp * std::sin(2 * M_PI * hz * double(i) / rate);
    return v;
}

// A pane starting at frame `startFrame` with `spacing` units a frame.
SamplePane paneOf(int64_t startFrame, int64_t spacing, double width = 800, double height = 500) {
    SamplePane p;
    p.start = RealTime::fromFrames(rate, startFrame);
    p.timePerUnit = RealTime::fromTicks(frameTicks / spacing);
    p.width = width, p.height = height;
    return p;
}

// The absolute points a compacted path passes through.
std::vector<Svg::Point> pointsOf(const std::vector<Svg::PathItem> &items) {
    std::vector<Svg::Point> out;
    Svg::Point pen;
    for (const Svg::PathItem &i : items) {
        using C = Svg::PathItem::Command;
        if (i.command == C::MoveTo) pen = i.relative ? Svg::Point{pen.x + i.point.x, pen.y + i.point.y} : i.point;
        else if (i.command == C::HLineTo) pen.x = i.relative ? pen.x + i.h() : i.h();
        else if (i.command == C::VLineTo) pen.y = i.relative ? pen.y + i.v() : i.v();
        if (i.command != C::LineTo) {
            out.push_back(pen);
            continue;
        }
        for (const Svg::Point &p : i.points) {
            pen = i.relative ? Svg::Point{pen.x + p.x, pen.y + p.y} : p;
            out.push_back(pen);
        }
    }
    return out;
}

}  // namespace

TEST(SampleWaveform, Geometry) {
    struct Case {
        int64_t spacing;
        Rounding rounding;
        int64_t factor, margin;
    } cases[] = {
        {1, Rounding::Nearest, 2, 64},  {5, Rounding::Floor, 5, 25},    {5, Rounding::Nearest, 5, 26},
        {5, Rounding::Ceiling, 5, 26},  {40, Rounding::Nearest, 8, 16}, {3, Rounding::Nearest, 3, 43},
    };
    for (const Case &c : cases) {
        SamplePane p = paneOf(1000, c.spacing);
        p.rounding = c.rounding;
        const samples::Geometry g = samples::geometry(rate, 1, p);
        SCOPED_TRACE(c.spacing);
        EXPECT_EQ(g.spacing, c.spacing);
        EXPECT_EQ(g.factor, c.factor);
        EXPECT_EQ(g.margin, c.margin);
        EXPECT_EQ(g.first, 1000);
        EXPECT_EQ(g.position(1000), 0);
        EXPECT_EQ(g.position(1001), c.spacing);
    }
    // Marker size bound: h = 60 and s = 100 give 4, h = 600 gives 8.
    EXPECT_EQ(samples::geometry(rate, 1, paneOf(0, 100, 800, 120)).markerSize, 4.0);
    EXPECT_EQ(samples::geometry(rate, 2, paneOf(0, 100, 800, 2400)).markerSize, 8.0);
    // Stroke width from the dpi.
    SamplePane p = paneOf(0, 4);
    p.dpi = 75;
    EXPECT_EQ(samples::geometry(rate, 1, p).strokeWidth, 1.0);
    p.dpi = 150;
    EXPECT_EQ(samples::geometry(rate, 1, p).strokeWidth, 2.0);
    // count = last - first + 2, never below 0.
    EXPECT_EQ(samples::geometry(rate, 1, paneOf(0, 4, 800)).count, 202);
    EXPECT_EQ(samples::geometry(rate, 1, paneOf(0, 4, 0)).count, 2);
    EXPECT_EQ(samples::geometry(rate, 1, paneOf(0, 4, -12)).count, 0);
    EXPECT_THROW(samples::geometry(rate, 0, paneOf(0, 4)), foundation::DivFailure);
}

// The upsampled curve goes through the samples: at every sample's position
// its value is the sample's, and between samples it stays near the sine.
TEST(SampleWaveform, CurveFollowsTheSamples) {
    const std::vector<double> signal = sine(20000, 441.0);
    streams::BlockResampler resampler(1);
    const SamplePane pane = paneOf(5000, 8);  // frames 5000 .. 5101
    const WaveformDrawing w = renderSampleWaveform(memoryFrames({signal}), resampler, pane, foundation::Clock::now);
    EXPECT_TRUE(w.complete);
    ASSERT_EQ(w.document.elements.size(), 1u + 102u);
    const auto curve = pointsOf(std::get<Svg::Path>(w.document.elements[0].shape).items);
    ASSERT_EQ(curve.size(), 101u * 8u + 1u);
    const double h = 250.0;
    double worst = 0.0;
    for (size_t j = 0; j < curve.size(); ++j) {
        EXPECT_NEAR(curve[j].x, double(j), 1e-6);
        const double expected = h + h * 0.5 * std::sin(2 * M_PI * 441.0 * (5000.0 + double(j) / 8.0) / rate);
        worst = std::max(worst, std::fabs(curve[j].y - expected));
    }
    EXPECT_LT(worst, 0.02 * h) << "the curve lags or leads the samples";
    // Each marker sits on its sample.
    const auto &marker = std::get<Svg::Circle>(w.document.elements[1 + 7].shape);
    EXPECT_EQ(marker.centre.x, 7 * 8.0);
    EXPECT_DOUBLE_EQ(marker.centre.y, h + signal[5007] * h);
    EXPECT_TRUE(rendertest::wellFormedSvg(Svg::toText(w.document), "sample_waveform_mono"));
}

TEST(SampleWaveform, CirclesUpTo120SamplesThenSquares) {
    const std::vector<double> signal = sine(4000, 300.0);
    streams::BlockResampler resampler(1);
    // With 8 units a frame, a width of 944 shows frames 0 .. 118 and 952 one more.
    const WaveformDrawing circles =
        renderSampleWaveform(memoryFrames({signal}), resampler, paneOf(0, 8, 944, 300), foundation::Clock::now);
    const WaveformDrawing squares =
        renderSampleWaveform(memoryFrames({signal}), resampler, paneOf(0, 8, 952, 300), foundation::Clock::now);
    const std::string c = Svg::toText(circles.document), s = Svg::toText(squares.document);
    EXPECT_EQ(rendertest::countOf(c, "<circle "), 120u);
    EXPECT_EQ(rendertest::countOf(c, "<rect "), 0u);
    EXPECT_EQ(rendertest::countOf(s, "<rect "), 121u);
    EXPECT_EQ(rendertest::countOf(s, "<circle "), 0u);
    // h = 150, s = 8: marker size ceil(min(8, 10, 1.6)) = 2; circles of radius 1.4, squares of side 2.
    EXPECT_NE(c.find("r=\"1.4\" stroke-width=\"1.28\" fill=\"rgb(255,255,255)\" stroke=\"rgb(0,0,0)\" "
                     "transform=\"translate(0,0)\"/>"),
              std::string::npos)
        << c.substr(0, 800);
    EXPECT_NE(s.find("width=\"2\" height=\"2\""), std::string::npos);
    EXPECT_NE(c.find("stroke-width=\"1.28\" fill=\"none\" stroke=\"rgb(128,128,128)\" transform=\"translate(0,0)\""),
              std::string::npos);
    EXPECT_TRUE(rendertest::wellFormedSvg(c, "sample_waveform_circles"));
    EXPECT_TRUE(rendertest::wellFormedSvg(s, "sample_waveform_squares"));
}

TEST(SampleWaveform, StereoGivesTwoLanesChannelZeroOnTop) {
    streams::BlockResampler resampler(1);
    const WaveformDrawing w =
        renderSampleWaveform(memoryFrames({std::vector<double>(3000, 0.5), std::vector<double>(3000, -0.5)}), resampler,
                             paneOf(1000, 20), foundation::Clock::now);
    ASSERT_EQ(w.document.elements.size(), 2u * (1u + 42u));
    const auto laneOf = [&](size_t i) {
        const auto &t = std::get<Svg::Transform>(w.document.elements[i].attributes[3]).ops;
        return std::get<Svg::Translate>(t[0]).y;
    };
    EXPECT_EQ(laneOf(0), 250.0);
    EXPECT_EQ(laneOf(42), 250.0);
    EXPECT_EQ(laneOf(43), 0.0);
    // Half lane 125: 0.5 lands at 187.5 in channel 0's lane, -0.5 at 62.5 in channel 1's.
    EXPECT_EQ(std::get<Svg::Circle>(w.document.elements[1].shape).centre.y, 187.5);
    EXPECT_EQ(std::get<Svg::Circle>(w.document.elements[44].shape).centre.y, 62.5);
    EXPECT_TRUE(rendertest::wellFormedSvg(Svg::toText(w.document), "sample_waveform_stereo"));
}

// Before the first frame the drawing starts at frame 0: the curve moves to
// the first sample, not to the pane's edge; past the last frame there is
// nothing to draw; undecoded audio under a non-blocking read is empty and
// incomplete.
TEST(SampleWaveform, EdgesOfTheFileAndUndecodedAudio) {
    streams::BlockResampler resampler(1);
    const std::vector<double> signal = sine(200, 1000.0);
    const WaveformDrawing early =
        renderSampleWaveform(memoryFrames({signal}), resampler, paneOf(-30, 10), foundation::Clock::now);
    ASSERT_EQ(early.document.elements.size(), 1u + 52u);  // frames 0 .. 51
    const auto &curve = std::get<Svg::Path>(early.document.elements[0].shape).items;
    EXPECT_EQ(curve[0].point.x, 300.0);
    EXPECT_NEAR(curve[0].point.y, 250.0 + signal[0] * 250.0, 5.0);
    EXPECT_EQ(std::get<Svg::Circle>(early.document.elements[1].shape).centre.x, 300.0);
    EXPECT_TRUE(rendertest::wellFormedSvg(Svg::toText(early.document), "sample_waveform_start"));

    const WaveformDrawing late =
        renderSampleWaveform(memoryFrames({signal}), resampler, paneOf(170, 10), foundation::Clock::now);
    EXPECT_EQ(late.document.elements.size(), 1u + 30u);  // frames 170 .. 199
    const WaveformDrawing past =
        renderSampleWaveform(memoryFrames({signal}), resampler, paneOf(500, 10), foundation::Clock::now);
    EXPECT_TRUE(past.complete);
    EXPECT_TRUE(past.document.elements.empty());
    EXPECT_EQ(past.document.size, (Svg::Size{800, 500}));

    SamplePane p = paneOf(0, 10);
    p.mode = RenderMode::nonBlocking();
    const WaveformDrawing undecoded =
        renderSampleWaveform(memoryFrames({signal}, true), resampler, p, foundation::Clock::now);
    EXPECT_FALSE(undecoded.complete);
    EXPECT_TRUE(undecoded.document.elements.empty());
}

// A budget becomes one deadline taken from the clock when the drawing starts.
TEST(SampleWaveform, BudgetBecomesADeadline) {
    std::vector<RenderMode> modes;
    streams::RandomAccess frames = memoryFrames({sine(1000, 500.0)});
    const auto inner = frames.read;
    frames.read = [&](int64_t s, const RenderMode &m, int64_t c) {
        modes.push_back(m);
        return inner(s, m, c);
    };
    streams::BlockResampler resampler(1);
    SamplePane p = paneOf(0, 10);
    p.mode = RenderMode::withBudget(5000);
    renderSampleWaveform(frames, resampler, p, [] { return int64_t(70000); });
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0], RenderMode::withDeadline(75000));
}

// Every zoom below one frame a unit draws, down to one tick a unit: with the
// region's resampler (the best quality, whose filter is longer than the few
// frames read at the largest factors) the curve covers every drawn frame and
// passes through the samples.
TEST(SampleWaveform, EveryZoomDraws) {
    struct Case {
        double rate;
        int64_t timePerUnit;  // ticks
        double width;
    } cases[] = {
        {44100.0, 1, 800},      {44100.0, 7, 800},     {44100.0, 100, 800},   {44100.0, 1499, 800},
        {44100.0, 1500, 800},   {44100.0, 5000, 800},  {44100.0, 39999, 800}, {44100.0, 1, 1},
        {8000.0, 1, 800},       {8000.0, 20000, 300},  {192000.0, 1, 800},    {192000.0, 9187, 800},
        {48000.0, 4000, 32768},
    };
    streams::BlockResampler resampler(1, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.timePerUnit << " ticks a unit, width " << c.width);
        std::vector<double> signal(size_t(c.rate) / 5);
        for (size_t i = 0; i < signal.size(); ++i) signal[i] = 0.5 * std::sin(2 * M_PI * 50.0 * double(i) / c.rate);
        SamplePane p;
        p.start = RealTime::fromFrames(c.rate, 100) + RealTime::fromTicks(3);
        p.timePerUnit = RealTime::fromTicks(c.timePerUnit);
        p.width = c.width, p.height = 400;
        const samples::Geometry g = samples::geometry(c.rate, 1, p);
        const WaveformDrawing w =
            renderSampleWaveform(rendertest::memoryAudio({signal}, c.rate), resampler, p, foundation::Clock::now);
        EXPECT_TRUE(w.complete);
        ASSERT_EQ(w.document.elements.size(), 1u + size_t(g.count));
        const auto curve = pointsOf(std::get<Svg::Path>(w.document.elements[0].shape).items);
        ASSERT_FALSE(curve.empty());
        // The curve's ends and middle sit on the samples they pass through
        // (a 50 Hz tone: between two samples it barely moves).
        for (int64_t i : {int64_t(0), g.count / 2, g.count - 1}) {
            const double expected = 200.0 + signal[size_t(100 + i)] * 200.0;
            const double x = double(g.position(g.first + i));
            const auto near = std::min_element(curve.begin(), curve.end(),
                                               [&](const Svg::Point &a, const Svg::Point &b) {
                                                   return std::fabs(a.x - x) < std::fabs(b.x - x);
                                               });
            EXPECT_NEAR(near->y, expected, 0.01 * 200.0) << "frame " << i;
        }
        const bool shown = c.timePerUnit == 1500 && c.rate == 44100.0;
        EXPECT_TRUE(rendertest::wellFormedSvg(Svg::toText(w.document), shown ? "sample_waveform_1500" : ""));
    }
}
