/*
 * Draws a pitch track as SVG elements. runsOf walks the frames, ends a run at each non-positive or
 * NaN value and starts a new one after a change of more than jump, mapping each frame's time to
 * pane units and its value to a height. For each run, draw median-filters the half-widths, drops
 * runs that stay below faintest, and emits a grey filled band around the points with a black line
 * through them on top. Both paths pass through PathCompaction::compact, so every emitted path is
 * compacted with one fixed tolerance.
 */
#include "render/PitchTrackDrawing.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "foundation/MedianFilter.h"
#include "foundation/Real.h"
#include "render/PathCompaction.h"

namespace render::PitchTrackDrawing {

namespace {

constexpr double compactionTolerance = 0.1;
constexpr double jump = 0.5;
constexpr double faintest = 0.01;
constexpr double bandGrey = 0.8;

// Rounds to the nearest tenth, for example 12.34 to 12.3.
double tenths(double x) { return double(foundation::Real::toInt64(x * 10.0, foundation::Rounding::Nearest)) / 10.0; }

double unitsOf(RealTime t, RealTime perUnit) {
    const double tps = double(RealTime::ticksPerSecond);
    // The ratio of two durations in seconds: t = 2 s with 0.01 s per unit gives 200 units.
    return (double(t.ticks()) / tps) / (double(perUnit.ticks()) / tps);
}

Svg::Element path(std::vector<Svg::PathItem> items, std::vector<Svg::Attribute> attributes) {
    return Svg::Element{std::move(attributes), Svg::Path{PathCompaction::compact(compactionTolerance, items)}};
}

}  // namespace

Sizes sizesFor(double height) {
    const double h = height / 100.0;
    Sizes s;
    // n is height / 100 rounded up and held to 2..5, with b and c derived from it: a height of 350
    // gives n = 4, b = 2 and c = 6, while 150 gives n = 2, b = 1 and c = 3.
    s.n = h < 2.0 ? 2.0 : h > 5.0 ? 5.0 : std::ceil(h);
    s.b = s.n <= 4.0 ? s.n / 2.0 : 2.0;
    s.c = s.n * 1.5;
    return s;
}

std::vector<TrackRun> runsOf(const Frames &frames, const Pane &pane) {
    const Sizes sizes = sizesFor(pane.height);
    std::vector<TrackRun> runs;
    bool open = false;
    double last = 0.0;
    for (size_t k = 0; k < frames.v.size(); ++k) {
        const double v = frames.v[k];
        // A value that is not positive, NaN included, closes the open run and adds no point.
        if (!(v > 0.0)) {
            open = false;
            continue;
        }
        const RealTime t = frames.start + RealTime::fromFrames(frames.rate, frames.first + int64_t(k));
        const double x = unitsOf(t - pane.start, pane.timePerUnit);
        const double y = (v - lowestSemitone) * pane.height / semitoneRange;
        if (!open || std::abs(v - last) > jump) runs.emplace_back();
        open = true;
        last = v;
        runs.back().points.push_back({x, y});
        // Each half-width is frames.e[k] × c, capped at n.
        runs.back().halfWidths.push_back(std::min(frames.e.at(k) * sizes.c, sizes.n));
    }
    return runs;
}

std::vector<Svg::Element> draw(const Frames &frames, const Pane &pane) {
    const Sizes sizes = sizesFor(pane.height);
    std::vector<Svg::Element> out;
    for (const TrackRun &run : runsOf(frames, pane)) {
        const std::vector<double> w = foundation::MedianFilter::filter(run.halfWidths, medianWindow);
        // A run is skipped when even its widest filtered half-width is below faintest.
        if (*std::max_element(w.begin(), w.end()) < faintest) continue;
        const size_t n = run.points.size();
        // One line command of all the points (compaction takes it point by
        // point as it would single-point commands).
        std::vector<Svg::Point> edges;
        edges.reserve(2 * n);
        // The band's outline runs forward along the upper edge from point 1, then back along the
        // lower edge down to point 0, and close joins it to the start at point 0's upper edge.
        for (size_t i = 1; i < n; ++i) edges.push_back({run.points[i].x, tenths(run.points[i].y + w[i])});
        for (size_t i = n; i-- > 0;) edges.push_back({run.points[i].x, tenths(run.points[i].y - w[i])});
        const Svg::Point bandStart{run.points[0].x, tenths(run.points[0].y + w[0])};
        out.push_back(path({Svg::moveTo(bandStart), Svg::lineTo(std::move(edges)), Svg::close()},
                           {Svg::strokeNone(), Svg::Fill{Svg::Rgb{bandGrey, bandGrey, bandGrey}}}));
        std::vector<Svg::PathItem> line{Svg::moveTo(run.points[0])};
        // A one-point run gets only a move, so its line draws nothing.
        if (n > 1) line.push_back(Svg::lineTo({run.points.begin() + 1, run.points.end()}));
        out.push_back(path(std::move(line), {Svg::strokeBlack(), Svg::StrokeWidth{sizes.b}, Svg::fillNone()}));
    }
    return out;
}

}  // namespace render::PitchTrackDrawing
