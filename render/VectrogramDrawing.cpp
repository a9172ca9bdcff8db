/*
 * Converts harmonic trails into SVG elements for the vectrogram pane. Each point is placed by time
 * along the pane and by semitone up it, rounded to tenths. The trail's peak level then selects a
 * filled band, a stroked line or nothing. Every path goes through PathCompaction with a tolerance
 * of 0.1.
 */
#include "render/VectrogramDrawing.h"

#include <algorithm>
#include <cmath>

#include "render/PathCompaction.h"

namespace render::VectrogramDrawing {

namespace {

constexpr double compactionTolerance = 0.1;
constexpr double hidden = 0.15;
constexpr double heavy = 0.4;
constexpr double heaviest = 1.8;

double tenths(double x, foundation::Rounding r) { return double(foundation::Real::toInt64(x * 10.0, r)) / 10.0; }

double semitoneOf(double f) {
    // A frequency that is zero, negative, NaN or infinite maps to semitone 0, which lies below the
    // pane's lowest semitone of 31.
    if (!(f > 0.0) || !std::isfinite(f)) return 0.0;
    // 440 Hz gives semitone 69, which sits (69 - 31) / 84 of the way up the pane.
    return 69.0 + 12.0 * std::log(f / 440.0) / std::log(2.0);
}

Svg::Element path(const std::vector<Svg::PathItem> &items, std::vector<Svg::Attribute> attributes) {
    return Svg::Element{std::move(attributes), Svg::Path{PathCompaction::compact(compactionTolerance, items)}};
}

}  // namespace

double level(double v) {
    const double u = 1.25 * v;
    if (u > 0.625) return 1.0;
    if (u < 0.025) return 0.04;
    // v = 0.3 gives u = 0.375 and ceil(30) / 50 = 0.6. The result grows in steps of 0.02.
    return std::ceil(80.0 * u) / 50.0;
}

Sizes sizesFor(double width, double height) {
    // A pane of 800 by 120 gives s = 3 and b = 10.
    return Sizes{std::clamp(height / 40.0, 2.0, 5.0), width > 400.0 ? width / 80.0 : 5.0};
}

Svg::Point position(const TrailPoint &p, const Pane &pane) {
    const double tps = double(RealTime::ticksPerSecond);
    // Both durations are turned into seconds, so x counts time-per-unit spans since the pane's
    // start.
    const double x = (double((p.time - pane.start).ticks()) / tps) / (double(pane.timePerUnit.ticks()) / tps);
    const double y = pane.height * ((semitoneOf(p.frequency) - lowestSemitone) / semitoneRange);
    return {tenths(x, pane.rounding), tenths(y, pane.rounding)};
}

std::vector<Svg::Element> draw(const std::vector<Trail> &trails, const Pane &pane) {
    const Sizes sizes = sizesFor(pane.width, pane.height);
    std::vector<Svg::Element> out;
    for (const Trail &t : trails) {
        const double L = level(t.peakMagnitude) * sizes.s;
        if (t.points.size() < 2 || L <= hidden) continue;
        std::vector<TrailPoint> points = t.points;
        // The stable sort keeps points with equal times in their given order.
        std::stable_sort(points.begin(), points.end(),
                         [](const TrailPoint &a, const TrailPoint &b) { return a.time < b.time; });
        std::vector<Svg::Point> at;
        for (const TrailPoint &p : points) at.push_back(position(p, pane));
        // The band runs along the upper edge forwards and back along the lower edge, so the closed
        // path encloses the trail. Its half-width follows each point's own level.
        if (L > heaviest && at.size() >= 3) {
            std::vector<Svg::PathItem> band;
            auto edge = [&](size_t i, double sign) {
                const double w = level(points[i].magnitude) * sizes.s;
                return Svg::Point{at[i].x, tenths(at[i].y + sign * w, pane.rounding)};
            };
            band.push_back(Svg::moveTo(edge(0, 1.0)));
            for (size_t i = 1; i < at.size(); ++i) band.push_back(Svg::lineTo({edge(i, 1.0)}));
            for (size_t i = at.size(); i-- > 0;) band.push_back(Svg::lineTo({edge(i, -1.0)}));
            band.push_back(Svg::close());
            out.push_back(path(band, {Svg::strokeNone(), Svg::fillBlack()}));
            continue;
        }
        // A heaviest trail with fewer than 3 points falls through to here and is drawn as a line,
        // since this check applies only to thin trails.
        if (L < heavy && std::abs(at.back().x - at.front().x) < sizes.b) continue;
        std::vector<Svg::PathItem> line{Svg::moveTo(at[0])};
        for (size_t i = 1; i < at.size(); ++i) line.push_back(Svg::lineTo({at[i]}));
        out.push_back(path(line, {Svg::strokeBlack(), Svg::StrokeWidth{L}, Svg::fillNone()}));
    }
    return out;
}

}  // namespace render::VectrogramDrawing
