/*
 * Builds path items, maps attributes and shapes to their SVG names by variant index, and keeps the
 * shared attribute values as function-local statics built on first use.
 */
#include "render/Svg.h"

#include "foundation/Failure.h"

namespace render::Svg {

namespace {

// Sets the command, the relative flag and the single point; points stays empty.
PathItem item(PathItem::Command c, bool relative, Point p) {
    PathItem i;
    i.command = c;
    i.relative = relative;
    i.point = p;
    return i;
}

// LineTo carries its targets in points and leaves point at the origin.
PathItem line(bool relative, std::vector<Point> points) {
    PathItem i = item(PathItem::Command::LineTo, relative, {});
    i.points = std::move(points);
    return i;
}

}  // namespace

PathItem moveTo(Point p) { return item(PathItem::Command::MoveTo, false, p); }
PathItem lineTo(std::vector<Point> points) { return line(false, std::move(points)); }
// The coordinate travels in point.x with y zero and is read back by h(); vLineTo uses point.y the
// same way.
PathItem hLineTo(double x) { return item(PathItem::Command::HLineTo, false, {x, 0.0}); }
PathItem vLineTo(double y) { return item(PathItem::Command::VLineTo, false, {0.0, y}); }
PathItem close() { return item(PathItem::Command::Close, false, {}); }
PathItem moveBy(Point d) { return item(PathItem::Command::MoveTo, true, d); }
PathItem lineBy(std::vector<Point> offsets) { return line(true, std::move(offsets)); }
PathItem hLineBy(double dx) { return item(PathItem::Command::HLineTo, true, {dx, 0.0}); }
PathItem vLineBy(double dy) { return item(PathItem::Command::VLineTo, true, {0.0, dy}); }

const char *attributeName(const Attribute &a) {
    // Ordered as the Attribute alternatives, so index() picks the name; a new alternative needs
    // its name at the same position.
    static const char *const names[] = {"transform",    "fill",         "font-size",      "font-family",
                                        "stroke",       "stroke-width", "stroke-linejoin"};
    return names[a.index()];
}

const char *elementName(const Shape &s) {
    // Same scheme for Shape, in the order of its alternatives.
    static const char *const names[] = {"g", "rect", "text", "path", "circle"};
    return names[s.index()];
}

const Attribute &fillBlack() {
    // Built once on the first call and kept until exit, so callers may hold the reference.
    static const Attribute a = Fill{Named{"black"}};
    return a;
}
const Attribute &fillNone() {
    static const Attribute a = Fill{NoColour{}};
    return a;
}
const Attribute &fillWhite() {
    static const Attribute a = Fill{Rgb{1.0, 1.0, 1.0}};
    return a;
}
const Attribute &strokeNone() {
    static const Attribute a = Stroke{NoColour{}};
    return a;
}
const Attribute &strokeBlack() {
    static const Attribute a = Stroke{Named{"black"}};
    return a;
}
const Attribute &strokeWidth1() {
    static const Attribute a = StrokeWidth{1.0};
    return a;
}
const Attribute &strokeWidth04() {
    static const Attribute a = StrokeWidth{0.4};
    return a;
}
const Attribute &strokeGrey(double level) {
    static const Attribute greys[] = {Stroke{Rgb{0.0, 0.0, 0.0}}, Stroke{Rgb{0.3, 0.3, 0.3}},
                                      Stroke{Rgb{0.5, 0.5, 0.5}}, Stroke{Rgb{0.8, 0.8, 0.8}}};
    // Compares the red component exactly: strokeGrey(0.5) returns the third entry, while 0.4
    // matches none and throws.
    for (const Attribute &a : greys)
        if (std::get<Rgb>(std::get<Stroke>(a).colour).r == level) return a;
    throw foundation::Fail("Internal error: no shared grey stroke for this level");
}
const TransformOp &flipY() {
    static const TransformOp op = Scale{1.0, -1.0};
    return op;
}
const Element &emptyGroup() {
    static const Element e{{}, Group{}};
    return e;
}
const std::vector<PathItem> &closePath() {
    // A single absolute Close item.
    static const std::vector<PathItem> items{close()};
    return items;
}

}  // namespace render::Svg
