/*
 * Tests adjustedFont and PathCompaction. adjustedFont turns a base font size into a size for a
 * given dpi and pane height, kept between limits, and logs its working under the caller's log
 * category. PathCompaction rewrites SVG path items into shorter, mostly relative commands,
 * snapping small offsets to whole numbers within a tolerance. The results are serialised with
 * writePathData for comparison.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/Failure.h"
#include "render/FontSize.h"
#include "render/PathCompaction.h"
#include "render/SvgText.h"
#include "tests/support/LogCapture.h"

using namespace render;
using namespace render::Svg;

// Worked cases: zero or negative dpi and a zero height give back the base size 11. A NaN height
// gives the same 22 as height 400. Very large inputs stop at the maximum 24. Short panes (150, 60)
// pull the size down toward the minimum.
TEST(AdjustedFont, WorkedValuesAndLimits) {
    struct Case {
        int64_t dpi;
        double height;
        const FontParameters &set;
        double size;
    } cases[] = {
        {72, 400, elevenPointFont, 11},  {254, 400, elevenPointFont, 22}, {254, 150, elevenPointFont, 15},
        {508, 1000, elevenPointFont, 24}, {0, 400, elevenPointFont, 11},  {-500, 400, elevenPointFont, 11},
        {254, 0, elevenPointFont, 11},   {254, std::nan(""), elevenPointFont, 22},
        {127, 1000, thirteenPointFont, 13}, {127, 60, thirteenPointFont, 11}, {96, 500, thirteenPointFont, 11},
        {100000, 1e9, thirteenPointFont, 24},
    };
    for (const Case &c : cases)
        EXPECT_EQ(adjustedFont(c.dpi, c.height, c.set, foundation::LogCategory::TimeRuler), c.size)
            << c.dpi << " " << c.height;
}

TEST(AdjustedFont, LogsUnderTheCallersCategory) {
    testsupport::expectLog(
        "time-ruler", [] { adjustedFont(254, 150, elevenPointFont, foundation::LogCategory::TimeRuler); },
        [](const std::string &log) -> std::string {
            // The logged line shows the inputs and limits: base 11, minimum 11, maximum 24. From
            // them the 150-high pane at 254 dpi gets 15.
            return log.find("[time-ruler] adjustedFont: dpi = 254, pane height = 150, base size = 11, min per height "
                            "= 10, min = 11, max = 24, returning size 15") != std::string::npos
                       ? ""
                       : "line missing";
        });
}

namespace {

// Renders compacted items to the text of an SVG path's d attribute.
std::string d(const std::vector<PathItem> &items) {
    foundation::StringBuilder b;
    writePathData(b, items);
    return b.text();
}

}  // namespace

// A step along one axis becomes h or v. Other steps become relative l pairs, and consecutive l
// steps share one command letter.
TEST(PathCompaction, Cases) {
    struct Case {
        double tolerance;
        std::vector<PathItem> items;
        const char *text;
    } cases[] = {
        {1e-8, {moveTo({10, 10}), lineTo({{20, 10}}), lineTo({{20, 30}})}, "M10,10 h10 v20"},
        {1e-8, {moveTo({10, 10}), lineTo({{20, 10}, {20, 30}})}, "M10,10 h10 v20"},
        {0.1, {moveTo({0, 0}), lineTo({{10.05, 15.4}})}, "M0,0 l10,15.4"},
        {1e-8, {moveTo({0, 0}), lineTo({{10.05, 15.4}})}, "M0,0 l10.05,15.4"},
        {1e-8, {moveTo({0, 0}), lineBy({{1, 2}}), lineBy({{3, 4}}), lineBy({{5, 6}})}, "M0,0 l1,2 3,4 5,6"},
        {1e-8, {moveTo({0, 0}), lineTo({{1, 1}, {2, 3}}), close(), moveTo({5, 5}), hLineTo(7), vLineTo(2)},
         "M0,0 l1,1 1,2 Z m3,2 h2 v-3"},
        // The pen advances by what was drawn: snapped steps do not drift.
        {0.1, {moveTo({0, 0}), lineTo({{1.05, 1.5}, {2.1, 3.0}, {3.15, 4.5}})}, "M0,0 l1,1.5 1.1,1.5 1,1.5"},
        {1e-8, {moveTo({0, 15}), lineTo({{0, 10}, {1, 20}, {1, 40}, {2, 30}, {2, 12.25}, {3, 4}, {3, 0}})},
         "M0,15 v-5 l1,10 v20 l1,-10 v-17.75 l1,-8.25 v-4"},
        {1e-8, {lineTo({{1, 2}, {3, 2}})}, "L1,2 h2"},
        // Steps along one axis in one direction become one step; a turn back
        // or a step along the other axis starts a new one.
        {1e-8, {moveTo({0, 5}), lineTo({{1, 5}, {2, 5}, {3, 5}, {4, 5}, {4, 7}, {4, 9}, {4, 8}, {3, 8}, {2, 8}})},
         "M0,5 h4 v4 v-1 h-2"},
        {1e-8, {moveTo({0, 5}), lineTo({{1, 5}, {0, 5}, {1, 5}})}, "M0,5 h1 h-1 h1"},
        {1e-8, {moveTo({0, 0}), hLineBy(1), hLineTo(3), hLineBy(0.5), vLineBy(-1), vLineTo(-3)}, "M0,0 h3.5 v-3"},
    };
    for (const Case &c : cases) EXPECT_EQ(d(PathCompaction::compact(c.tolerance, c.items)), c.text);
}

TEST(PathCompaction, EmptyPathAndSnap) {
    // An empty item list throws rather than yielding an empty path.
    EXPECT_THROW(PathCompaction::compact(1e-8, {}), foundation::EmptyFailure);
    // snap moves a value to the nearest whole number only when it lies within the tolerance: 3.04
    // becomes 3 and 3.06 does not. The tie 2.5 gives 2.
    EXPECT_EQ(PathCompaction::snap(2.5, 0.6), 2.0);
    EXPECT_EQ(PathCompaction::snap(3.04, 0.05), 3.0);
    EXPECT_EQ(PathCompaction::snap(3.06, 0.05), 3.06);
    // explode splits a multi-point item into one item per point and leaves close as it is.
    EXPECT_EQ(PathCompaction::explode({lineBy({{1, 1}, {2, 2}}), close()}),
              (std::vector<PathItem>{lineBy({{1, 1}}), lineBy({{2, 2}}), close()}));
}
