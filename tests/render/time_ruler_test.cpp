/*
 * Tests the time ruler: stepFor choosing a label step from a raw time span, draw turning a Ruler
 * into SVG elements in the labels, ticks and full-height forms, and the label, majorTimes and
 * minorTimes helpers. Drawings are written with Svg::toText and checked both by exact substrings
 * and with xmllint.
 */
#include "render/TimeRuler.h"

#include <gtest/gtest.h>

#include "foundation/Failure.h"
#include "render/SvgText.h"
#include "tests/render/svg_check.h"

using namespace render;
using namespace render::TimeRuler;

namespace {

// Converts at 1764 ticks per microsecond, the same factor the step table expects between
// Step::micros and Step::ticks.
RealTime micros(int64_t us) { return RealTime::fromTicks(us * 1764); }
RealTime seconds(int64_t s) { return RealTime::fromTicks(s * RealTime::ticksPerSecond); }

// A pane 800 by 500 at 0.1 s per unit, so its 800 units span 80 s, starting at -40 s so the ruler
// runs from -40 s to 40 s.
Ruler ruler(Form form) {
    Ruler r;
    r.width = 800, r.height = 500, r.fontSize = 11;
    r.timePerUnit = RealTime::fromTicks(RealTime::ticksPerSecond / 10);
    r.duration = RealTime::fromTicks(800 * r.timePerUnit.ticks());
    r.start = RealTime::fromTicks(-r.duration.ticks() / 2);
    r.form = form;
    r.fontFamily = {"sans-serif"};
    return r;
}

}  // namespace

// Each raw span maps to a step length in microseconds, a number of subdivisions and the decimals
// for labels; 40 s gives a 60 s step in four parts and 7 s a 10 s step in five.
TEST(TimeRuler, StepTable) {
    struct Case {
        RealTime raw;
        int64_t micros, subdivisions, decimals;
    } cases[] = {
        {micros(350), 500, 5, 6},
        {seconds(40), 60000000, 4, 0},
        {micros(1000), 10000, 5, 3},
        {RealTime::fromTicks(100), 1, 5, 6},
        {RealTime::fromTicks(RealTime::ticksPerSecond - 881), 5000000, 5, 0},
        {seconds(2), 5000000, 5, 0},
        {seconds(7), 10000000, 5, 0},
        {seconds(400), 600000000, 5, 0},
    };
    for (const Case &c : cases) {
        const Step s = stepFor(c.raw);
        EXPECT_EQ(s.micros, c.micros) << c.raw.ticks();
        EXPECT_EQ(s.subdivisions, c.subdivisions) << c.raw.ticks();
        EXPECT_EQ(s.labelDecimals, c.decimals) << c.raw.ticks();
        EXPECT_EQ(s.ticks.ticks(), c.micros * 1764);
    }
}

// With the default ruler the major step is 10 s, so labels -40 to 40 sit 100 units apart at x 2.2,
// 102.2 through 802.2, inside one group that mirrors y about 500.
TEST(TimeRuler, LabelsPane) {
    const Drawing d = draw(ruler(Form::Labels));
    EXPECT_EQ(d.step.ticks, seconds(10));
    EXPECT_EQ(d.step.minor(), seconds(2));
    const std::string text = Svg::toText({d.elements, {800, 500}});
    const std::string group = "<g font-family=\"sans-serif\" fill=\"black\" stroke=\"none\" font-size=\"11\" "
                              "transform=\"translate(0,500) scale(1,-1)\"><text x=\"2.2\" y=\"497.25\">-40</text>"
                              "<text x=\"102.2\" y=\"497.25\">-30</text>";
    EXPECT_NE(text.find(group), std::string::npos) << text;
    EXPECT_NE(text.find(">0</text>"), std::string::npos);
    EXPECT_NE(text.find("<text x=\"802.2\" y=\"497.25\">40</text></g>"), std::string::npos);
    EXPECT_TRUE(rendertest::wellFormedSvg(text, "time_ruler_labels"));
}

TEST(TimeRuler, TicksPane) {
    const Drawing d = draw(ruler(Form::Ticks));
    // Nine major ticks at -40 s to 40 s, each with four minor ticks from its five subdivisions.
    ASSERT_EQ(d.elements.size(), 9u + 9u * 4u);
    const std::string text = Svg::toText({d.elements, {800, 500}});
    EXPECT_NE(text.find("<path d=\"M0,0 v13.2 M0,486.8 v13.2\" stroke=\"black\" stroke-width=\"1\"/>"),
              std::string::npos);
    // A minor step of 2 s at 0.1 s per unit puts the first minor tick at x 20, drawn shorter than
    // the major one at x 0.
    EXPECT_NE(text.find("d=\"M20,0 v6.6 M20,493.4 v6.6\""), std::string::npos);
    EXPECT_TRUE(rendertest::wellFormedSvg(text, "time_ruler_ticks"));

    Ruler full = ruler(Form::FullHeight);
    // Without minor ticks only the nine major ones remain, and the full-height form draws each as
    // one line the pane's height.
    full.minorTicks = false;
    const Drawing f = draw(full);
    ASSERT_EQ(f.elements.size(), 9u);
    EXPECT_NE(Svg::toText({{f.elements[0]}, {1, 1}}).find("<path d=\"M0,0 v500\" stroke="), std::string::npos);
}

TEST(TimeRuler, NarrowPaneAndSubMillisecondLabels) {
    Ruler r = ruler(Form::Labels);
    // A pane one unit wide covering 125 µs from -3 µs; the step chosen, 500 µs, is wider than the
    // whole span.
    r.width = 1, r.timePerUnit = micros(125), r.duration = micros(125), r.start = micros(-3);
    const Drawing d = draw(r);  // one label step across the whole span
    EXPECT_EQ(d.step.micros, 500);
    EXPECT_TRUE(rendertest::wellFormedSvg(Svg::toText({d.elements, {1, 500}})));
    // Labels keep the step's decimals: six for a 500 µs step, and three for a 1 ms step, where
    // 2500 µs shows as 0.003.
    EXPECT_EQ(label(micros(-500), d.step), "-0.000500");
    EXPECT_EQ(label(micros(2500), stepFor(micros(1000))), "0.003");
}

TEST(TimeRuler, TickTimesAndTheirFailures) {
    const Step s = stepFor(seconds(7));
    // Major times cover the span from -15 s to 15 s at the 10 s step, starting from the multiple
    // of the step at or below -15 s.
    EXPECT_EQ(majorTimes(seconds(-15), seconds(30), s), (std::vector<RealTime>{seconds(-20), seconds(-10), seconds(0),
                                                                              seconds(10)}));
    // One major time with five subdivisions yields four minor times.
    EXPECT_EQ(minorTimes({seconds(0)}, s).size(), 4u);
    // A negative span is a size failure, and a start so near the largest tick count that the times
    // would overflow throws as well.
    EXPECT_THROW(majorTimes(seconds(100), seconds(-50), s), foundation::SizeFailure);
    EXPECT_ANY_THROW(majorTimes(RealTime::fromTicks(RealTime::maxTicks - 10), seconds(30), s));
}
