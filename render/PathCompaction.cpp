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

// One drawing step: an item that is not a line, or one point of a line
// command, kept in `point` (no list to allocate).
struct Step {
    Command command;
    bool relative;
    Point point;
    bool isLine() const { return command == Command::LineTo; }
};

Step stepOf(const PathItem &i) { return Step{i.command, i.relative, i.point}; }

PathItem itemOf(const Step &s) {
    PathItem i;
    i.command = s.command;
    i.relative = s.relative;
    if (s.isLine()) i.points.push_back(s.point);
    else i.point = s.point;
    return i;
}

// Where the step takes the pen from `c`.
Point target(const Step &i, Point c) {
    const Point p = i.point;
    switch (i.command) {
    case Command::MoveTo:
    case Command::LineTo: return i.relative ? Point{c.x + p.x, c.y + p.y} : p;
    case Command::HLineTo: return {i.relative ? c.x + p.x : p.x, c.y};
    case Command::VLineTo: return {c.x, i.relative ? c.y + p.y : p.y};
    case Command::Close: return c;
    }
    return c;
}

// The relative form of an absolute step drawn from `c`.
Step relativeFrom(const Step &i, Point c, double tol) {
    const Point p = target(i, c);
    const double dx = p.x - c.x, dy = p.y - c.y;
    switch (i.command) {
    case Command::LineTo:
        if (std::fabs(dy) < tol) return stepOf(Svg::hLineBy(dx));
        if (std::fabs(dx) < tol) return stepOf(Svg::vLineBy(dy));
        return Step{Command::LineTo, true, {snap(dx, tol), snap(dy, tol)}};
    case Command::MoveTo: return stepOf(Svg::moveBy({snap(dx, tol), snap(dy, tol)}));
    case Command::HLineTo: return stepOf(Svg::hLineBy(snap(dx, tol)));
    case Command::VLineTo: return stepOf(Svg::vLineBy(snap(dy, tol)));
    case Command::Close: break;
    }
    throw foundation::Fail("this form should have been handled already");
}

// Whether `next` goes on from `last` along the same axis in the same
// direction (relative horizontal or vertical steps of one sign), so that one
// step of their sum draws the same figure.
bool continues(const PathItem &last, const Step &next) {
    if (!last.relative || !next.relative || last.command != next.command) return false;
    const Point n = next.point;
    if (last.command == Command::HLineTo) return (last.h() > 0.0 && n.x > 0.0) || (last.h() < 0.0 && n.x < 0.0);
    if (last.command == Command::VLineTo) return (last.v() > 0.0 && n.y > 0.0) || (last.v() < 0.0 && n.y < 0.0);
    return false;
}

// Appends the compacted form of one step, drawn after the steps in `out`.
void add(std::vector<PathItem> &out, Step i, Point &pen, bool &first, double tolerance) {
    const Step drawn = (first || i.relative || i.command == Command::Close) ? i : relativeFrom(i, pen, tolerance);
    first = false;
    pen = target(drawn, pen);
    // Gather runs of one-point lines of the same kind into one command,
    // and steps along one axis in one direction into one step.
    if (drawn.isLine() && !out.empty() && out.back().isLine() && out.back().relative == drawn.relative) {
        out.back().points.push_back(drawn.point);
    } else if (!out.empty() && continues(out.back(), drawn)) {
        out.back().point.x += drawn.point.x;
        out.back().point.y += drawn.point.y;
    } else {
        out.push_back(itemOf(drawn));
    }
}

}  // namespace

// Each line command is taken point by point, as its exploded form.
std::vector<PathItem> compact(double tolerance, const std::vector<PathItem> &items) {
    if (items.empty()) throw foundation::EmptyFailure();
    std::vector<PathItem> out;
    out.reserve(items.size());
    Point pen;
    bool first = true;
    for (const PathItem &i : items) {
        if (!i.isLine()) {
            add(out, stepOf(i), pen, first, tolerance);
            continue;
        }
        for (const Point &p : i.points) add(out, Step{Command::LineTo, i.relative, p}, pen, first, tolerance);
    }
    return out;
}

}  // namespace render::PathCompaction
