#include "render/PathCompaction.h"

#include <cmath>

#include "foundation/Failure.h"
#include "foundation/Real.h"

namespace render::PathCompaction {

using Svg::PathItem;
using Svg::Point;
using Command = PathItem::Command;

std::vector<PathItem> explode(const std::vector<PathItem> &items) {
    std::vector<PathItem> out;
    out.reserve(items.size());
    for (const PathItem &i : items) {
        if (!i.isLine()) {
            out.push_back(i);
            continue;
        }
        for (const Point &p : i.points) out.push_back(i.relative ? Svg::lineBy({p}) : Svg::lineTo({p}));
    }
    return out;
}

double snap(double x, double tolerance) {
    const double n = foundation::Real::roundHalfEven(x);
    return std::fabs(x - n) < tolerance ? n : x;
}

namespace {

// Where the item takes the pen from `c`.
Point target(const PathItem &i, Point c) {
    const Point p = i.isLine() ? i.points.front() : i.point;
    switch (i.command) {
    case Command::MoveTo:
    case Command::LineTo: return i.relative ? Point{c.x + p.x, c.y + p.y} : p;
    case Command::HLineTo: return {i.relative ? c.x + p.x : p.x, c.y};
    case Command::VLineTo: return {c.x, i.relative ? c.y + p.y : p.y};
    case Command::Close: return c;
    }
    return c;
}

// The relative form of an absolute item drawn from `c`.
PathItem relativeFrom(const PathItem &i, Point c, double tol) {
    const Point p = target(i, c);
    const double dx = p.x - c.x, dy = p.y - c.y;
    switch (i.command) {
    case Command::LineTo:
        if (std::fabs(dy) < tol) return Svg::hLineBy(dx);
        if (std::fabs(dx) < tol) return Svg::vLineBy(dy);
        return Svg::lineBy({{snap(dx, tol), snap(dy, tol)}});
    case Command::MoveTo: return Svg::moveBy({snap(dx, tol), snap(dy, tol)});
    case Command::HLineTo: return Svg::hLineBy(snap(dx, tol));
    case Command::VLineTo: return Svg::vLineBy(snap(dy, tol));
    case Command::Close: break;
    }
    throw foundation::Fail("this form should have been handled already");
}

// Whether `next` goes on from `last` along the same axis in the same
// direction (relative horizontal or vertical steps of one sign), so that one
// step of their sum draws the same figure.
bool continues(const PathItem &last, const PathItem &next) {
    if (!last.relative || !next.relative || last.command != next.command) return false;
    if (last.command == Command::HLineTo) return (last.h() > 0.0 && next.h() > 0.0) || (last.h() < 0.0 && next.h() < 0.0);
    if (last.command == Command::VLineTo) return (last.v() > 0.0 && next.v() > 0.0) || (last.v() < 0.0 && next.v() < 0.0);
    return false;
}

}  // namespace

std::vector<PathItem> compact(double tolerance, const std::vector<PathItem> &items) {
    if (items.empty()) throw foundation::EmptyFailure();
    const std::vector<PathItem> exploded = explode(items);
    std::vector<PathItem> out;
    out.reserve(exploded.size());
    Point pen;
    bool first = true;
    for (const PathItem &i : exploded) {
        if (i.isLine() && i.points.size() != 1) throw foundation::Fail("LINE_TO should have been exploded");
        PathItem drawn = (first || i.relative || i.command == Command::Close) ? i : relativeFrom(i, pen, tolerance);
        first = false;
        pen = target(drawn, pen);
        // Gather runs of one-point lines of the same kind into one command,
        // and steps along one axis in one direction into one step.
        if (drawn.isLine() && !out.empty() && out.back().isLine() && out.back().relative == drawn.relative) {
            out.back().points.push_back(drawn.points.front());
        } else if (!out.empty() && continues(out.back(), drawn)) {
            out.back().point.x += drawn.point.x;
            out.back().point.y += drawn.point.y;
        } else {
            out.push_back(std::move(drawn));
        }
    }
    return out;
}

}  // namespace render::PathCompaction
