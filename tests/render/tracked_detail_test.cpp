#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "render/FontSize.h"
#include "render/SvgText.h"
#include "render/TimeRuler.h"
#include "render/TrackedDetail.h"
#include "tests/render/svg_check.h"
#include "tests/render/svg_reader.h"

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

// A peak under the drawn spectrum's -120 dB floor is labelled with its own
// level (it used to read "-120.0 dB", the floor, whatever its level), and a
// peak at 0 Hz names no note.
TEST(TrackedDetail, LabelsGiveThePeaksOwnLevel) {
    struct Case {
        Peak peak;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{440.0, 0.5}, {"440.0 Hz", "A4", "\u22126.0 dB"}},
        {{672.9, 1e-6}, {"672.9 Hz", "E5+35c", "\u2212120.0 dB"}},
        {{672.9, 1e-7}, {"672.9 Hz", "E5+35c", "\u2212140.0 dB"}},
        {{1544.3, 2e-8}, {"1544.3 Hz", "G6-26c", "\u2212154.0 dB"}},
        {{0.0, 0.015}, {"0.0 Hz", "", "\u221236.5 dB"}},
    };
    for (const Case &c : cases) EXPECT_EQ(labelLines(c.peak, {}), c.lines) << c.peak.magnitude;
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

TEST(TrackedDetail, LabelsNeverOverlap) {
    // Eight peaks crowded at the bottom of a linear axis, in a short pane.
    Spectrum s;
    s.binHz = 10.0;
    s.decibels.assign(100, floorDecibels);
    for (int i = 0; i < 8; ++i) s.peaks.push_back({20.0 + 10.0 * i, 0.5 / (i + 1)});
    Pane p = paneFor(0.5);
    p.axis = {0.0, 20000.0, false};
    p.height = 200.0;
    const Svg::Document d = draw(s, p);
    const auto &children = std::get<Svg::Group>(d.elements.front().shape).children;
    const auto &labels = std::get<Svg::Group>(children[1].shape).children;
    // A label's block: from its first line's baseline (x, y) it takes
    // [y - s, y + 2 s] across the pane (three lines, the first one's glyphs
    // above its baseline) and 0.6 s a character of its longest line along
    // it.
    struct Block {
        Svg::Point at;
        double width = 0.0;
    };
    std::vector<Block> blocks;
    const double fs = 11.0;
    for (const Svg::Element &e : labels) {
        const auto *g = std::get_if<Svg::Group>(&e.shape);
        if (!g) continue;
        Block b{std::get<Svg::Text>(g->children.front().shape).position, 0.0};
        for (const Svg::Element &line : g->children) {
            const std::string &t = std::get<Svg::Text>(line.shape).text;
            const auto characters = std::count_if(t.begin(), t.end(), [](char c) {
                return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            });
            b.width = std::max(b.width, 0.6 * fs * double(characters));
        }
        blocks.push_back(b);
    }
    ASSERT_EQ(blocks.size(), 8u);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Block &a = blocks[i];
        EXPECT_GE(a.at.y - fs, 0.0);
        EXPECT_LE(a.at.y + 2.0 * fs, p.height);
        EXPECT_GE(a.at.x, 0.0);
        for (size_t j = 0; j < i; ++j) {
            const Block &b = blocks[j];
            EXPECT_TRUE(std::abs(a.at.y - b.at.y) >= 3.57 * fs - 1e-9 ||
                        a.at.x + a.width + 0.57 * fs <= b.at.x + 1e-9 || b.at.x + b.width + 0.57 * fs <= a.at.x + 1e-9)
                << i << " " << j;
        }
    }
    EXPECT_TRUE(rendertest::wellFormedSvg(Svg::toText(d), "tracked_crowded"));
}

// The labels and the readout as shown (docs/render.md, "Which way up"), in
// panes of 640 x 180 and 1000 x 400 over a linear and a logarithmic axis,
// with the tracked location near every edge: no two labels' lines overlap,
// nor a label's the readout's, and no line runs past the pane's edges. A line of font
// size s with its baseline at y takes [y - s, y] up the pane and 0.6 s a
// character along it.
struct ShownLine {
    double left = 0.0, top = 0.0, right = 0.0, bottom = 0.0;
    int group = 0;
    std::string text;
};

std::vector<ShownLine> shownLines(const rendertest::ShownPane &pane) {
    std::vector<ShownLine> out;
    for (const rendertest::ShownText &t : pane.texts) {
        EXPECT_TRUE(t.upright) << t.text;
        const double characters = double(std::count_if(t.text.begin(), t.text.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
        out.push_back({t.at.x, t.at.y - t.fontSize, t.at.x + 0.6 * t.fontSize * characters, t.at.y, t.group, t.text});
    }
    return out;
}

TEST(TrackedDetail, LabelsAndReadoutStayApartAndInsideThePane) {
    // Partials where a user's tune had its labels printed over each other.
    const std::vector<std::pair<double, double>> partials{
        {108.0, 0.5},  {2668.6, 0.02}, {3384.8, 0.01}, {1766.5, 0.05}, {1856.3, 0.04},
        {740.5, 0.2},  {369.8, 0.3},   {657.7, 0.25},  {2200.0, 0.03}, {1200.0, 0.06}};
    struct Case {
        double width, height, rate;
        Axis axis;
        double trackedX, trackedY;  // units from the left edge; fraction of the height from the top
    } cases[] = {
        {640, 180, 44100, {0.0, 22050.0, false}, 300, 0.5},  {640, 180, 44100, {0.0, 22050.0, false}, 60, 0.05},
        {640, 180, 24000, {49.0, 6271.9, true}, 60, 0.95},   {640, 180, 24000, {49.0, 6271.9, true}, 630, 0.5},
        {1000, 400, 44100, {0.0, 22050.0, false}, 60, 0.5},  {1000, 400, 24000, {49.0, 6271.9, true}, 60, 0.02},
        {1000, 400, 24000, {49.0, 6271.9, true}, 500, 0.98}, {1000, 400, 44100, {0.0, 22050.0, false}, 990, 0.3},
    };
    for (const Case &c : cases) {
        const int64_t n = c.rate > 30000 ? 4096 : 2048;
        spectral::FFTHandle fft = spectral::FFTHandle::create(n);
        std::vector<double> frame(size_t(n), 0.0);
        for (auto [f, a] : partials)
            for (int64_t i = 0; i < n; ++i)
                frame[size_t(i)] += a * std::sin(2.0 * std::numbers::pi * f * double(i) / c.rate);
        const Spectrum s = analyse(frame, c.rate, fft, c.axis);
        ASSERT_GE(s.peaks.size(), 8u);
        Pane p;
        p.width = c.width, p.height = c.height, p.dpi = 96, p.fontFamily = {"sans-serif"};
        p.axis = c.axis;
        p.rate = c.rate;
        p.start = RealTime::fromFrames(c.rate, 0);
        p.timePerUnit = RealTime::fromFrames(c.rate, 100);
        p.trackedTime = RealTime::fromFrames(c.rate, int64_t(c.trackedX * 100));
        p.trackedY = c.trackedY;
        const std::string svg = Svg::toText(draw(s, p));
        ASSERT_TRUE(rendertest::wellFormedSvg(svg));
        const std::vector<ShownLine> lines = shownLines(rendertest::readShown(svg));
        const std::string where = std::to_string(int(c.width)) + " x " + std::to_string(int(c.height)) + " at " +
                                  std::to_string(int(c.trackedX)) + ", " + std::to_string(c.trackedY) +
                                  (c.axis.logarithmic ? " log" : " linear");
        ASSERT_GE(lines.size(), 8u * 3u) << where;
        for (size_t i = 0; i < lines.size(); ++i) {
            const ShownLine &a = lines[i];
            EXPECT_TRUE(a.left >= 0.0 && a.right <= c.width && a.top >= 0.0 && a.bottom <= c.height)
                << where << ": \"" << a.text << "\" at " << a.left << ".." << a.right << ", " << a.top << ".."
                << a.bottom;
            for (size_t j = 0; j < i; ++j) {
                const ShownLine &b = lines[j];
                if (b.group == a.group) continue;
                const bool apart = a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
                EXPECT_TRUE(apart) << where << ": \"" << a.text << "\" over \"" << b.text << "\"";
            }
        }
    }
}

// The peak labels keep clear of the time ruler drawn over the same pane and
// of the crosshair's vertical arm: no line of a label meets a tick (at the
// top and bottom edges), a time label (along the bottom edge) or the arm,
// where a line through a level's minus sign would read "+27.6 dB". Panes whose peaks lie near the bottom edge (the magnitude
// view of low notes) and near the top (high partials on a logarithmic axis),
// at the heights of a user's two-recording scene and of the worked session.
TEST(TrackedDetail, LabelsKeepClearOfTheTimeRulerAndTheCrosshair) {
    const std::vector<std::pair<double, double>> low{{98.0, 0.5}, {196.0, 0.4}, {294.0, 0.3},  {392.0, 0.2},
                                                     {490.0, 0.1}, {588.0, 0.08}, {686.0, 0.05}, {784.0, 0.04},
                                                     {882.0, 0.03}, {980.0, 0.02}};
    const std::vector<std::pair<double, double>> high{{3000.0, 0.5}, {3500.0, 0.4},  {4000.0, 0.3},  {4500.0, 0.2},
                                                      {5000.0, 0.1}, {5500.0, 0.08}, {6000.0, 0.05}, {6200.0, 0.04}};
    struct Case {
        double width, height, rate;
        Axis axis;
        const std::vector<std::pair<double, double>> *partials;
        double trackedX, trackedY;  // units from the left edge; fraction of the height from the top
    } cases[] = {
        {800, 288, 44100, {0.0, 22050.0, false}, &low, 470, 0.3},
        {800, 288, 44100, {0.0, 22050.0, false}, &low, 760, 0.95},
        {640, 162, 44100, {0.0, 22050.0, false}, &low, 300, 0.5},
        {800, 288, 24000, {49.0, 6271.9, true}, &high, 470, 0.7},
        {640, 162, 24000, {49.0, 6271.9, true}, &high, 100, 0.05},
        // Too short for a label between the ruler's bands (72.5 units at
        // 96 dpi): none is drawn; just tall enough: the labels stand in one
        // row.
        {800, 72, 44100, {0.0, 22050.0, false}, &low, 470, 0.5},
        {800, 73, 44100, {0.0, 22050.0, false}, &low, 470, 0.5},
    };
    for (const Case &c : cases) {
        const std::string where = std::to_string(int(c.width)) + " x " + std::to_string(int(c.height)) +
                                  (c.axis.logarithmic ? " log" : " linear") + " at " + std::to_string(c.trackedY);
        const int64_t n = c.rate > 30000 ? 4096 : 2048;
        spectral::FFTHandle fft = spectral::FFTHandle::create(n);
        std::vector<double> frame(size_t(n), 0.0);
        for (auto [f, a] : *c.partials)
            for (int64_t i = 0; i < n; ++i)
                frame[size_t(i)] += a * std::sin(2.0 * std::numbers::pi * f * double(i) / c.rate);
        Pane p;
        p.width = c.width, p.height = c.height, p.dpi = 96, p.fontFamily = {"sans-serif"};
        p.axis = c.axis;
        p.rate = c.rate;
        p.start = RealTime::fromSeconds(0.0);
        p.timePerUnit = RealTime::fromSeconds(0.005);
        p.trackedTime = RealTime::fromSeconds(c.trackedX * 0.005);
        p.trackedY = c.trackedY;
        const std::string svg = Svg::toText(draw(analyse(frame, c.rate, fft, c.axis), p));
        ASSERT_TRUE(rendertest::wellFormedSvg(svg)) << where;
        const rendertest::ShownPane detail = rendertest::readShown(svg);

        // The ruler's two regions for the same pane.
        const double fs = adjustedFont(96, c.height, thirteenPointFont, foundation::LogCategory::TimeRuler);
        TimeRuler::Ruler r;
        r.width = c.width, r.height = c.height, r.fontSize = fs, r.fontFamily = {"sans-serif"};
        r.start = p.start, r.timePerUnit = p.timePerUnit, r.duration = RealTime::fromSeconds(c.width * 0.005);
        std::vector<ShownLine> rulerLabels;
        std::vector<rendertest::ShownPath> ticks;
        for (TimeRuler::Form form : {TimeRuler::Form::Labels, TimeRuler::Form::Ticks}) {
            r.form = form;
            const rendertest::ShownPane shown =
                rendertest::readShown(Svg::toText({TimeRuler::draw(r).elements, {c.width, c.height}}));
            for (const ShownLine &l : shownLines(shown)) rulerLabels.push_back(l);
            ticks.insert(ticks.end(), shown.paths.begin(), shown.paths.end());
        }
        ASSERT_FALSE(rulerLabels.empty());
        ASSERT_FALSE(ticks.empty());

        // The labels' lines: every text but the readout's (the group whose
        // last line names the frame).
        int readout = -1;
        for (const rendertest::ShownText &t : detail.texts)
            if (t.text.rfind("frame ", 0) == 0) readout = t.group;
        size_t labelled = 0;
        for (const ShownLine &a : shownLines(detail)) {
            if (a.group == readout) continue;
            ++labelled;
            for (const ShownLine &b : rulerLabels)
                EXPECT_TRUE(a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top)
                    << where << ": \"" << a.text << "\" over the ruler's \"" << b.text << "\"";
            // Nor does the crosshair's vertical arm, the whole height at the
            // tracked time.
            EXPECT_FALSE(c.trackedX > a.left && c.trackedX < a.right)
                << where << ": the crosshair's arm at " << c.trackedX << " through \"" << a.text << "\" at "
                << a.left << ".." << a.right;
            for (const rendertest::ShownPath &tick : ticks)
                for (const std::vector<rendertest::ShownPoint> &mark : tick.subpaths) {
                    ASSERT_EQ(mark.size(), 2u);
                    const double x = mark[0].x, top = std::min(mark[0].y, mark[1].y),
                                 bottom = std::max(mark[0].y, mark[1].y);
                    EXPECT_FALSE(x > a.left && x < a.right && bottom > a.top && top < a.bottom)
                        << where << ": a tick at " << x << ", " << top << ".." << bottom << " through \"" << a.text
                        << "\" at " << a.left << ".." << a.right << ", " << a.top << ".." << a.bottom;
                }
        }
        if (c.height < 72.5)
            EXPECT_EQ(labelled, 0u) << where;
        else
            EXPECT_GE(labelled, c.height < 100 ? 3u : 8u * 3u - 8u) << where;  // a note line empty at most
    }
}

}  // namespace
}  // namespace render
