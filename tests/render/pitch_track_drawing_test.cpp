// The pitch track pane: sizes by height, runs, half widths, the dropping of
// faint runs and the band-then-line elements.
#include "render/PitchTrackDrawing.h"

#include "render/SvgText.h"
#include "tests/render/svg_check.h"

#include <gtest/gtest.h>

using namespace render;
using namespace render::PitchTrackDrawing;
using foundation::RealTime;

namespace {

// Frames of a 93.75 Hz track from time 0, one unit per frame.
Frames track(std::vector<double> v, std::vector<double> e) { return Frames{RealTime(), 93.75, 0, std::move(v), std::move(e)}; }
Pane pane(double height) { return Pane{RealTime(), RealTime::fromFrames(93.75, 1), height}; }

}  // namespace

TEST(PitchTrackDrawing, SizesFollowTheHeight) {
    struct Case {
        double height, n, b, c;
    } cases[] = {{150, 2, 1.0, 3.0}, {250, 3, 1.5, 4.5}, {450, 5, 2.0, 7.5}, {1000, 5, 2.0, 7.5}, {50, 2, 1.0, 3.0}};
    for (const Case &k : cases) {
        Sizes s = sizesFor(k.height);
        EXPECT_EQ(s.n, k.n) << k.height;
        EXPECT_EQ(s.b, k.b) << k.height;
        EXPECT_EQ(s.c, k.c) << k.height;
    }
}

TEST(PitchTrackDrawing, RunsBreakAtGapsAndJumps) {
    std::vector<TrackRun> runs = runsOf(track({60.0, 60.4, 61.0, 0.0, 62.0}, {10.0, 0.1, 1.0, 1.0, 1.0}), pane(150));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].points.size(), 2u);
    EXPECT_EQ(runs[1].points.size(), 1u);
    EXPECT_EQ(runs[2].points.size(), 1u);
    // Half widths: strength times c, capped at n.
    EXPECT_EQ(runs[0].halfWidths[0], 2.0);
    EXPECT_NEAR(runs[0].halfWidths[1], 0.3, 1e-12);
    // Frame i at i units; the gap's frame is skipped.
    EXPECT_NEAR(runs[1].points[0].x, 2.0, 1e-12);
    EXPECT_NEAR(runs[2].points[0].x, 4.0, 1e-12);
}

TEST(PitchTrackDrawing, SemitoneRangeSpansTheHeight) {
    std::vector<TrackRun> runs = runsOf(track({33.0, 0.0, 93.0}, {1, 1, 1}), pane(300));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].points[0].y, 0.0);
    EXPECT_EQ(runs[1].points[0].y, 300.0);
    // A track that starts later and a pane that starts later.
    Frames later = track({57.0}, {1});
    later.first = 10;
    Pane p = pane(300);
    p.start = RealTime::fromFrames(93.75, 4);
    EXPECT_NEAR(runsOf(later, p)[0].points[0].x, 6.0, 1e-9);
}

TEST(PitchTrackDrawing, FaintRunsAreNotDrawnOthersGetBandThenLine) {
    const double c = sizesFor(150).c;
    std::vector<double> v(20, 57.0);
    EXPECT_TRUE(draw(track(v, std::vector<double>(20, 0.005 / c)), pane(150)).empty());

    std::vector<Svg::Element> drawn = draw(track(v, std::vector<double>(20, 0.02 / c)), pane(150));
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].attributes,
              (std::vector<Svg::Attribute>{Svg::strokeNone(), Svg::Fill{Svg::Rgb{0.8, 0.8, 0.8}}}));
    EXPECT_EQ(drawn[1].attributes,
              (std::vector<Svg::Attribute>{Svg::strokeBlack(), Svg::StrokeWidth{1.0}, Svg::fillNone()}));
    const auto &line = std::get<Svg::Path>(drawn[1].shape).items;
    EXPECT_EQ(line.front(), Svg::moveTo({0.0, 24.0 * 150 / 60}));
}

TEST(PitchTrackDrawing, MedianSmoothsAnIsolatedStrongFrame) {
    // One strong frame among faint ones: the median keeps the run faint.
    std::vector<double> e(20, 0.001);
    e[10] = 1.0;
    EXPECT_TRUE(draw(track(std::vector<double>(20, 57.0), e), pane(150)).empty());
}

TEST(PitchTrackDrawing, DocumentIsWellFormed) {
    std::vector<double> v, e;
    for (int i = 0; i < 200; ++i) {
        v.push_back(i % 50 < 5 ? 0.0 : 50.0 + 10.0 * (i / 50) + 0.05 * (i % 50));
        e.push_back(0.2 + 0.1 * (i % 7));
    }
    Svg::Document d{draw(track(v, e), pane(300)), {200, 300}};
    EXPECT_TRUE(rendertest::wellFormedSvg(Svg::toText(d), "pitch_track"));
}

TEST(PitchTrackDrawing, CurvesAreCompactedToATenthOfAUnit) {
    // A slow glide: 0.01 units up per frame, one unit across. The line
    // rises only once it is a tenth of a unit off: about a tenth of the
    // frames give a step, and the pen ends within a tenth of the last point.
    std::vector<double> v, e(100, 1.0);
    for (int i = 0; i < 100; ++i) v.push_back(50.0 + 0.001 * i);
    std::vector<Svg::Element> drawn = draw(track(v, e), pane(600));
    ASSERT_EQ(drawn.size(), 2u);
    const auto &line = std::get<Svg::Path>(drawn[1].shape).items;
    ASSERT_EQ(line.front(), Svg::moveTo({0.0, 170.0}));
    Svg::Point pen = line.front().point;
    size_t steps = 0;
    for (size_t i = 1; i < line.size(); ++i) {
        const Svg::PathItem &item = line[i];
        ASSERT_TRUE(item.relative);
        if (item.isLine()) {
            for (const Svg::Point &p : item.points) pen.x += p.x, pen.y += p.y, ++steps;
        } else {
            ASSERT_TRUE(item.command == Svg::PathItem::Command::HLineTo ||
                        item.command == Svg::PathItem::Command::VLineTo);
            (item.command == Svg::PathItem::Command::HLineTo ? pen.x : pen.y) += item.point.x + item.point.y, ++steps;
        }
    }
    EXPECT_LE(steps, 25u);
    EXPECT_NEAR(pen.x, 99.0, 1e-9);
    EXPECT_NEAR(pen.y, (50.099 - 33.0) * 10.0, 0.1);
}
