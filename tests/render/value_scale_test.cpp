/*
 * Checks ValueScale from choosing ticks to drawing a scale. ticks and logTicks pick a TickSet of
 * values and a LabelFormat, makeTick and formatLabel turn each value into a label, labelCount
 * gives how many labels fit, and renderAsScale lays ticks and labels out as SVG elements. The
 * later tests write renderAsScale's drawing with Svg::toText and read it back with readShown, so
 * labels are checked where they land in the pane rather than by element order. Labels use the
 * Unicode minus sign throughout.
 */
#include "render/ValueScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "foundation/Failure.h"
#include "render/SvgText.h"
#include "tests/render/svg_check.h"
#include "tests/render/svg_reader.h"

using namespace render;
using namespace render::ValueScale;
using Mode = LabelFormat::Mode;

namespace {

// The expected labels use U+2212 for negatives, never the ASCII hyphen.
const std::string minus = "\u2212";

// Each value goes through makeTick with its own TickSet, so the set's format applies to every
// label.
std::vector<std::string> labels(const TickSet &set, bool signedLabels, const Options &o = {}) {
    std::vector<std::string> out;
    for (double v : set.values) out.push_back(makeTick(v, set, signedLabels, o).label);
    return out;
}

}  // namespace

// As the length grows at 127 the count steps from 2 to 5 to 10; 96 and 1000 give 46, which is not
// stepped.
TEST(ValueScale, LabelCounts) {
    EXPECT_EQ(labelCount(127, 400, foundation::LogCategory::App), 10);  // 19 preferred as 10
    EXPECT_EQ(labelCount(127, 30, foundation::LogCategory::App), 2);
    EXPECT_EQ(labelCount(127, 100, foundation::LogCategory::App), 5);
    EXPECT_EQ(labelCount(127, 200, foundation::LogCategory::App), 10);
    EXPECT_EQ(labelCount(96, 1000, foundation::LogCategory::App), 46);
}

// Reversed bounds still give ascending values, equal bounds give a single tick, and large values
// switch the format to Scientific.
TEST(ValueScale, LinearTicks) {
    struct Case {
        double lower, upper;
        int64_t count;
        std::vector<double> values;
        LabelFormat format;
    } cases[] = {
        {0, 100, 10, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, {Mode::Fixed, 0}},
        {0, 100, 5, {0, 20, 40, 60, 80, 100}, {Mode::Fixed, 0}},
        {1000, 0, 3, {0, 400, 800}, {Mode::Fixed, 0}},
        {5, 5, 10, {5}, {Mode::Magnitude, 3}},
        {10000, 50000, 4, {10000, 20000, 30000, 40000, 50000}, {Mode::Scientific, 0}},
    };
    for (const Case &c : cases) {
        // Both the values and the chosen format must match, so a right value under a wrong format
        // fails.
        const TickSet t = ticks(c.lower, c.upper, c.count);
        EXPECT_EQ(t.values, c.values) << c.lower << " " << c.upper;
        EXPECT_EQ(t.format, c.format) << c.lower << " " << c.upper;
    }
}

TEST(ValueScale, SignedLabelsAcrossZero) {
    // The step is 0.4, so the ticks stop at ±0.8 and the range's ends, ±1, are not ticks.
    const TickSet t = ticks(-1, 1, 5);
    EXPECT_EQ(t.format, (LabelFormat{Mode::Fixed, 1}));
    ASSERT_EQ(t.values.size(), 5u);
    // Signed labels put the minus sign, a figure space before zero and a plus sign on positives.
    EXPECT_EQ(labels(t, true),
              (std::vector<std::string>{minus + "0.8", minus + "0.4", "\u20070.0", "+0.4", "+0.8"}));
    EXPECT_EQ(labels(ticks(10000, 50000, 4), false), (std::vector<std::string>{"1E4", "2E4", "3E4", "4E4", "5E4"}));
    Options hz;
    hz.suffix = "Hz";
    // The suffix follows the number after a space.
    EXPECT_EQ(labels(ticks(0, 40, 2), false, hz), (std::vector<std::string>{"0 Hz", "20 Hz", "40 Hz"}));
}

TEST(ValueScale, LogarithmicTicksFallOnOctaves) {
    // The labels double from one tick to the next, starting at 32 rather than the range's lower
    // end, 20, and ending at 16384, below 20000.
    const TickSet t = logTicks(20, 20000, 10, 0.301);
    EXPECT_EQ(t.format, (LabelFormat{Mode::Magnitude, 2}));
    const auto l = labels(t, false);
    ASSERT_GE(l.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + 4), (std::vector<std::string>{"32", "64", "128", "256"}));
    EXPECT_EQ(l.back(), "16384");
}

// Magnitude 3 keeps three significant digits (123.4 gives "123", 0.05 gives "0.0500") and falls
// back to an exponent for 2e-5; negative zero loses its sign, and infinities take the sign rules
// of finite values.
TEST(ValueScale, LabelFormats) {
    struct Case {
        double v;
        LabelFormat f;
        bool signedLabels;
        std::string text;
    } cases[] = {
        {-1, {Mode::Fixed, 0}, false, minus + "1"},
        {123.4, {Mode::Magnitude, 3}, false, "123"},
        {0.05, {Mode::Magnitude, 3}, false, "0.0500"},
        {2e-5, {Mode::Magnitude, 3}, false, "2E" + minus + "5"},
        {-2.5e-7, {Mode::Scientific, 1}, false, minus + "2.5E" + minus + "7"},
        {-0.0, {Mode::Fixed, 1}, false, "0.0"},
        {0.0, {Mode::Fixed, 0}, true, "\u20070"},
        {INFINITY, {Mode::Fixed, 0}, false, "\u221E"},
        {-INFINITY, {Mode::Fixed, 0}, false, minus + "\u221E"},
        {INFINITY, {Mode::Fixed, 0}, true, "+\u221E"},
    };
    for (const Case &c : cases) EXPECT_EQ(formatLabel(c.v, c.f, c.signedLabels), c.text) << c.v;
}

TEST(ValueScale, QuantumAndZeroSnap) {
    Options o;
    // The quantum 0.25 moves 0.3 to the nearest multiple, 0.25; without a quantum 1e-17 is still
    // snapped to zero.
    o.quantum = 0.25;
    const TickSet t = ticks(0, 1, 3);
    EXPECT_EQ(makeTick(0.3, t, false, o).value, 0.25);
    EXPECT_EQ(makeTick(1e-17, t, false, {}).value, 0.0);
}

TEST(ValueScale, RenderedScale) {
    Options o;
    o.fontFamily = {"sans-serif"};
    o.suffix = "dB";
    // The range -20 to 40 in 400 units is drawn as two halves, the second translated down by 200.
    const ValueScale::Drawing lin = renderAsScale({-20, 40, false, false}, 80, 400, 96, o);
    ASSERT_EQ(lin.elements.size(), 4u);  // first half, then the second in a moved group
    EXPECT_EQ(lin.size, (Svg::Size{80, 400}));
    const std::string text = Svg::toText({lin.elements, lin.size});
    EXPECT_NE(text.find("<g transform=\"translate(0,200)\">"), std::string::npos);
    EXPECT_NE(text.find(minus + "20 dB"), std::string::npos);
    EXPECT_NE(text.find("+40 dB"), std::string::npos);
    // Tick marks are 40-unit horizontal strokes from x 20, the first at y 200 and the next 20
    // units above it.
    EXPECT_NE(text.find("<path d=\"M20,200 h40 M20,180 h40"), std::string::npos) << text;
    EXPECT_TRUE(rendertest::wellFormedSvg(text, "value_scale_linear"));

    const ValueScale::Drawing log = renderAsScale({20, 20000, true, false}, 80, 400, 96, o);
    ASSERT_EQ(log.elements.size(), 3u);
    const std::string logText = Svg::toText({log.elements, log.size});
    EXPECT_NE(logText.find(">32 dB</text>"), std::string::npos);
    // The label's exact attributes are expected: font size 11 and a translate with scale(1,-1) at
    // y 400.
    EXPECT_NE(logText.find("font-size=\"11\" fill=\"black\" stroke=\"none\" transform=\"translate(58,400) scale(1,-1)\""),
              std::string::npos)
        << logText;
    EXPECT_TRUE(rendertest::wellFormedSvg(logText, "value_scale_log"));

    // With default options there is no suffix, so zero reads "0", and the tick path starts at x 0
    // with a 10-unit stroke.
    const ValueScale::Drawing plain = renderAsScale({0, 40, false, true}, 400, 200, 96, {});
    const std::string plainText = Svg::toText({plain.elements, plain.size});
    EXPECT_NE(plainText.find(">0</text>"), std::string::npos);
    EXPECT_NE(plainText.find("M0,200 h10 "), std::string::npos) << plainText;
}

// As shown (docs/render.md, "Which way up"), every label's glyphs lie inside
// the pane, no label is written twice and no two come within 1 unit of each
// other; the labels of the range's ends are there when the ends are ticks.
// (The label at a tick on the top edge used to stand above the pane, and a
// split scale wrote its zero twice, once by each half.)
TEST(ValueScale, LabelsShownOnceInsideThePane) {
    const std::string figureSpace = "\u2007";
    struct Case {
        Range range;
        double width, height;
        std::vector<std::string> ends;
    };
    // Each case lists only the end labels expected, those at ends that fall on ticks; the
    // logarithmic case lists none.
    const Case cases[] = {
        {{-1, 1, false, false}, 800, 400, {minus + "1.0", figureSpace + "0.0", "+1.0"}},  // the stereogram's
        {{-1, 1, false, false}, 640, 162, {figureSpace + "0.0"}},  // ticks by 0.3
        {{-20, 40, false, false}, 80, 400, {minus + "20", "+40"}},
        {{0, 24000, false, false}, 800, 225, {"0", "24000"}},  // a 48 kHz magnitude spectrogram's
        {{55, 1760, true, false}, 800, 225, {}},
        {{0, 40, false, true}, 400, 200, {"0", "40"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.range.lower << " .. " << c.range.upper << ", " << c.height << " high");
        Options o;
        o.fontFamily = {"sans-serif"};
        const ValueScale::Drawing d = renderAsScale(c.range, c.width, c.height, 96, o);
        const rendertest::ShownPane shown = rendertest::readShown(Svg::toText({d.elements, d.size}));
        std::set<std::string> seen;
        for (size_t i = 0; i < shown.texts.size(); ++i) {
            const rendertest::ShownText &t = shown.texts[i];
            EXPECT_TRUE(t.upright) << t.text;
            // The glyphs' top, labelRise font sizes above the baseline, must stay at or below the
            // pane's top edge.
            EXPECT_GE(t.at.y - labelRise * t.fontSize, 0.0) << t.text;
            EXPECT_LE(t.at.y, c.height) << t.text;
            // A failed insert means a label was written twice, such as a zero drawn by each half
            // of a split scale.
            EXPECT_TRUE(seen.insert(t.text).second) << t.text << " twice";
            for (size_t j = 0; j < i; ++j)
                EXPECT_GE(std::abs(t.at.y - shown.texts[j].at.y), labelRise * t.fontSize + 1.0)
                    << t.text << " and " << shown.texts[j].text;
        }
        for (const std::string &end : c.ends) EXPECT_TRUE(seen.count(end)) << end;
    }
}

TEST(ValueScale, LogarithmicRangeFromZeroIsRefused) {
    try {
        // Lower bound 0 on a logarithmic range must throw foundation::Fail; FAIL() runs only if
        // nothing is thrown.
        renderAsScale({0, 20000, true, false}, 80, 400, 96, {});
        FAIL();
    } catch (const foundation::Fail &e) {
        EXPECT_STREQ(e.what(), "renderAsScale: Logarithmic scale requested with range extending to or below zero");
    }
}
