#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "render/SvgText.h"
#include "render/TrackedDetail.h"
#include "tests/render/svg_check.h"

namespace render {
namespace {

using namespace TrackedDetail;

const double rate = 24000.0;
const Axis melodic{55.0, 1760.0, true};

std::vector<double> tone(std::initializer_list<std::pair<double, double>> partials, int64_t n = 2048) {
    std::vector<double> x(size_t(n), 0.0);
    for (auto [f, a] : partials)
        for (int64_t i = 0; i < n; ++i) x[size_t(i)] += a * std::sin(2.0 * std::numbers::pi * f * double(i) / rate);
    return x;
}

Pane paneFor(double trackedY) {
    Pane p;
    p.width = 400.0, p.height = 300.0, p.dpi = 96, p.fontFamily = {"sans-serif"};
    p.axis = melodic;
    p.start = RealTime::fromFrames(rate, 0);
    p.timePerUnit = RealTime::fromFrames(rate, 120);
    p.trackedTime = RealTime::fromFrames(rate, 24000);  // x = 200
    p.trackedY = trackedY;
    p.rate = rate;
    return p;
}

TEST(TrackedDetail, PeaksAreCorrectedAndStrongestFirst) {
    spectral::FFTHandle fft = spectral::FFTHandle::create(2048);
    Spectrum s = analyse(tone({{440.0, 0.5}, {660.0, 0.2}, {3000.0, 0.9}}), rate, fft, melodic);
    ASSERT_GE(s.peaks.size(), 2u);
    EXPECT_NEAR(s.peaks[0].frequency, 440.0, 0.1);  // bins are 11.7 Hz wide
    EXPECT_NEAR(s.peaks[1].frequency, 660.0, 0.1);
    EXPECT_GT(s.peaks[0].magnitude, s.peaks[1].magnitude);
    for (const Peak &p : s.peaks) EXPECT_LE(p.frequency, 1761.0);  // 3000 Hz is out of range
    EXPECT_EQ(s.decibels.size(), 1025u);
    // |H| of a sine of amplitude a, delta bins off a bin centre, under Hann:
    // a / 4 x sinc(delta) / (1 - delta^2).
    const double binHz = rate / 2048.0, delta = 440.0 / binHz - std::round(440.0 / binHz);
    const double expected = 0.5 / 4.0 * std::sin(std::numbers::pi * delta) / (std::numbers::pi * delta) / (1.0 - delta * delta);
    EXPECT_NEAR(s.peaks[0].magnitude, expected, expected * 0.01);
    char level[32];
    std::snprintf(level, sizeof level, "\u2212%.1f dB", -20.0 * std::log10(s.peaks[0].magnitude));
    EXPECT_EQ(labelLines(s.peaks[0], {}), (std::vector<std::string>{"440.0 Hz", "A4", level}));
}

TEST(TrackedDetail, SilentFrameHasNoPeaks) {
    spectral::FFTHandle fft = spectral::FFTHandle::create(2048);
    Spectrum s = analyse(std::vector<double>(2048, 0.0), rate, fft, melodic);
    EXPECT_TRUE(s.peaks.empty());
    for (double db : s.decibels) EXPECT_EQ(db, floorDecibels);
    const std::string svg = Svg::toText(draw(s, paneFor(0.5)));
    EXPECT_EQ(svg.find(" Hz<", svg.find("Hz<") + 1), std::string::npos);  // only the readout's line
    EXPECT_TRUE(rendertest::wellFormedSvg(svg, "tracked_silent"));
}

TEST(TrackedDetail, NearestPeakWithinItsRadius) {
    const Axis linear{0.0, 1000.0, false};
    // Height 1000: value v lies at 1000 - v. Radius: 100 x magnitude / strongest, at least 2.
    struct Case {
        std::vector<Peak> peaks;
        double target;
        std::optional<size_t> nearest;
    };
    for (const Case &c : {Case{{{500.0, 1.0}, {300.0, 1.0}}, 600.0, 0},  // equally near: the earlier
                          Case{{{500.0, 1.0}, {300.0, 1.0}}, 650.0, 1},
                          Case{{{100.0, 1.0}, {500.0, 0.01}}, 503.0, std::nullopt},  // radius 2 does not reach
                          Case{{{100.0, 1.0}, {500.0, 0.01}}, 501.5, 1},
                          Case{{{0.0, 1.0}}, 1000.0, std::nullopt},       // 0 Hz is never chosen
                          Case{{}, 10.0, std::nullopt}})
        EXPECT_EQ(nearestPeak(c.peaks, c.target, linear, 1000.0), c.nearest) << c.target;
}

TEST(TrackedDetail, LabelOrderPutsTheNearestLast) {
    std::vector<Peak> peaks;
    for (int i = 0; i < 12; ++i) peaks.push_back({100.0 * (i + 1), 1.0 / (i + 1)});
    std::vector<Peak> withNearest = labelOrder(peaks, 10);
    ASSERT_EQ(withNearest.size(), 8u);
    EXPECT_EQ(withNearest.back(), peaks[10]);
    EXPECT_EQ(withNearest[6], peaks[6]);
    std::vector<Peak> none = labelOrder(peaks, std::nullopt);
    ASSERT_EQ(none.size(), 8u);
    EXPECT_EQ(none.back(), peaks[7]);
}

TEST(TrackedDetail, ReadoutLines) {
    EXPECT_EQ(readoutLines(440.0, {}, RealTime::fromFrames(rate, 36000), rate),
              (std::vector<std::string>{"440 Hz", "A4", "1.50 s", "frame 36000"}));
    EXPECT_EQ(readoutLines(123.456789, 442.0, RealTime::fromFrames(rate, 5), rate)[0], "123.46 Hz");
    EXPECT_NEAR(frequencyAt(positionOf(440.0, melodic, 300.0), melodic, 300.0), 440.0, 1e-9);
}

TEST(TrackedDetail, PaneOfAToneNamesItsPeak) {
    spectral::FFTHandle fft = spectral::FFTHandle::create(2048);
    Spectrum s = analyse(tone({{440.0, 0.5}, {880.0, 0.3}, {1320.0, 0.2}}), rate, fft, melodic);
    // The tracked height at 880 Hz: that peak is labelled last.
    Pane p = paneFor(1.0 - positionOf(880.0, melodic, 300.0) / 300.0);
    p.trackedY = positionOf(880.0, melodic, 300.0) / 300.0;
    const std::string svg = Svg::toText(draw(s, p));
    EXPECT_NE(svg.find(">A4<"), std::string::npos);
    EXPECT_NE(svg.find(">A5<"), std::string::npos);
    EXPECT_LT(svg.find(">A4<"), svg.rfind(">A5<"));
    EXPECT_NE(svg.find(">frame 24000<"), std::string::npos);
    EXPECT_TRUE(rendertest::wellFormedSvg(svg, "tracked_tone"));
}

}  // namespace
}  // namespace render
