// The vectrogram pane: trail levels, sizes, positions and the three ways a
// trail is drawn.
#include "render/VectrogramDrawing.h"

#include "render/PathCompaction.h"
#include "render/SvgText.h"
#include "tests/render/svg_check.h"

#include <gtest/gtest.h>

using namespace render;
using namespace render::VectrogramDrawing;
using foundation::RealTime;

namespace {

VectrogramDrawing::Pane pane(double width, double height) {
    return VectrogramDrawing::Pane{RealTime(), RealTime::fromSeconds(0.01), width, height, foundation::Rounding::Nearest};
}

// A trail at f Hz every 10 ms from t0 (in units), all points of magnitude v.
Trail trail(double v, int points, double f = 440.0, int t0 = 0) {
    Trail t{v, {}};
    for (int i = 0; i < points; ++i) t.points.push_back({RealTime::fromSeconds(0.01 * (t0 + i)), f, v});
    return t;
}

}  // namespace

TEST(VectrogramDrawing, LevelsStepByFiftieths) {
    struct Case {
        double v, q;
    } cases[] = {{0.5, 1.0}, {0.6, 1.0}, {0.01, 0.04}, {0.1, 0.2}, {0.101, 0.22}, {0.02, 0.04}, {0.2, 0.4}, {0.304, 0.62}};
    for (const Case &c : cases) EXPECT_NEAR(level(c.v), c.q, 1e-12) << c.v;
}

TEST(VectrogramDrawing, SizesFollowThePane) {
    EXPECT_EQ(sizesFor(800, 60).s, 2.0);
    EXPECT_EQ(sizesFor(800, 120).s, 3.0);
    EXPECT_EQ(sizesFor(800, 300).s, 5.0);
    EXPECT_EQ(sizesFor(300, 300).b, 5.0);
    EXPECT_EQ(sizesFor(800, 300).b, 10.0);
}

TEST(VectrogramDrawing, PositionsOnTheSemitoneScale) {
    VectrogramDrawing::Pane p = pane(800, 840);
    EXPECT_EQ(position({RealTime::fromSeconds(0.5), 440.0, 1.0}, p), (Svg::Point{50.0, 380.0}));
    EXPECT_EQ(position({RealTime(), 55.0, 1.0}, p).y, 20.0);
    // No pitch of its own: semitone 0, below the pane, and no failure.
    EXPECT_EQ(position({RealTime(), 0.0, 1.0}, p).y, -310.0);
    EXPECT_EQ(position({RealTime(), -3.0, 1.0}, p).y, -310.0);
}

TEST(VectrogramDrawing, TrailsAreDrawnByLevel) {
    // Height 120: s = 3.
    const VectrogramDrawing::Pane p = pane(300, 120);
    struct Case {
        Trail t;
        const char *expected;  // "band", "line" or "none"
        double width;
    } cases[] = {
        {trail(0.5, 3), "band", 0},     // L = 3: heaviest, 3 points
        {trail(0.5, 2), "line", 3.0},   // heaviest with 2 points
        {trail(0.1, 2), "line", 0.6},   // heavy
        {trail(0.04, 6), "line", 0.24}, // thin, ends 5 units apart
        {trail(0.04, 5), "none", 0},    // thin, ends 4 units apart
        {trail(0.01, 9), "none", 0},    // L = 0.12
        {trail(0.5, 1), "none", 0},     // a single point
    };
    for (const Case &c : cases) {
        std::vector<Svg::Element> drawn = draw({c.t}, p);
        const std::string kind = drawn.empty() ? "none"
                                 : drawn[0].attributes.front() == Svg::strokeNone() ? "band"
                                                                                    : "line";
        EXPECT_EQ(kind, c.expected) << c.t.peakMagnitude << " x " << c.t.points.size();
        if (kind == "line") {
            ASSERT_EQ(drawn[0].attributes.size(), 3u);
            EXPECT_EQ(drawn[0].attributes[0], Svg::strokeBlack());
            EXPECT_NEAR(std::get<Svg::StrokeWidth>(drawn[0].attributes[1]).width, c.width, 1e-12);
            EXPECT_EQ(drawn[0].attributes[2], Svg::fillNone());
        }
        if (kind == "band") {
            EXPECT_EQ(drawn[0].attributes.back(), Svg::fillBlack());
        }
    }
}

TEST(VectrogramDrawing, BandEdgesFollowEachPointsLevel) {
    Trail t = trail(0.5, 3, 440.0);
    t.points[1].magnitude = 0.1;  // q 0.2
    std::vector<Svg::Element> drawn = draw({t}, pane(300, 840));
    ASSERT_EQ(drawn.size(), 1u);
    std::vector<Svg::PathItem> items = PathCompaction::explode(std::get<Svg::Path>(drawn[0].shape).items);
    // Up 5 (q 1, s 5) at the first point; the middle point's edge 1 above the line.
    EXPECT_EQ(items.front(), Svg::moveTo({0.0, 385.0}));
}

TEST(VectrogramDrawing, DocumentIsWellFormed) {
    std::vector<Trail> trails;
    for (int h = 1; h <= 8; ++h) trails.push_back(trail(0.6 / h, 60, 220.0 * h, 5 * h));
    Svg::Document d{draw(trails, pane(400, 300)), {400, 300}};
    EXPECT_TRUE(rendertest::wellFormedSvg(Svg::toText(d), "vectrogram"));
}
