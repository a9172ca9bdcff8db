// The element model of the vector-graphics panes: a small closed tree that
// covers exactly the part of SVG 1.1 the panes use. Renderers build it,
// nothing changes it afterwards, and SvgText.h turns it into one line of text.
//
//   Svg::Document doc{{Svg::Element{{Svg::fillBlack()}, Svg::Rect{{1, 2}, {3, 4}}}}, {400, 300}};
//
// Numbers are doubles in the document's own coordinates; nothing is
// validated (NaN, infinities and negative sizes are written as they are).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace render::Svg {

struct Point {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const Point &, const Point &) = default;
};

// Width is the extent along x, height along y.
struct Size {
    double width = 0.0;
    double height = 0.0;
    friend bool operator==(const Size &, const Size &) = default;
};

// Colours: "none", rgb(...) of components on a 0..1 scale, or a name.
struct NoColour {
    friend bool operator==(const NoColour &, const NoColour &) = default;
};
struct Rgb {
    double r = 0.0, g = 0.0, b = 0.0;
    friend bool operator==(const Rgb &, const Rgb &) = default;
};
struct Named {
    std::string name;
    friend bool operator==(const Named &, const Named &) = default;
};
using Colour = std::variant<NoColour, Rgb, Named>;

struct Translate {
    double x = 0.0, y = 0.0;
    friend bool operator==(const Translate &, const Translate &) = default;
};
struct Scale {
    double x = 1.0, y = 1.0;
    friend bool operator==(const Scale &, const Scale &) = default;
};
using TransformOp = std::variant<Translate, Scale>;

// The presentation attributes, each named by its alternative.
struct Transform {
    std::vector<TransformOp> ops;
    friend bool operator==(const Transform &, const Transform &) = default;
};
struct Fill {
    Colour colour;
    friend bool operator==(const Fill &, const Fill &) = default;
};
struct FontSize {
    double size = 0.0;
    friend bool operator==(const FontSize &, const FontSize &) = default;
};
struct FontFamily {
    std::vector<std::string> names;
    friend bool operator==(const FontFamily &, const FontFamily &) = default;
};
struct Stroke {
    Colour colour;
    friend bool operator==(const Stroke &, const Stroke &) = default;
};
struct StrokeWidth {
    double width = 0.0;
    friend bool operator==(const StrokeWidth &, const StrokeWidth &) = default;
};
struct StrokeLinejoinBevel {
    friend bool operator==(const StrokeLinejoinBevel &, const StrokeLinejoinBevel &) = default;
};
using Attribute = std::variant<Transform, Fill, FontSize, FontFamily, Stroke, StrokeWidth, StrokeLinejoinBevel>;

// The name an attribute is written with: "transform", "fill", ...
const char *attributeName(const Attribute &a);

// One command of a path, absolute (upper-case letter) or relative (lower
// case). MoveTo uses `point`, LineTo `points` (one segment to each in turn),
// HLineTo `point.x`, VLineTo `point.y`; Close carries nothing and is always
// absolute. Build them with the functions below.
struct PathItem {
    enum class Command : uint8_t { MoveTo, LineTo, HLineTo, VLineTo, Close };
    Command command = Command::Close;
    bool relative = false;
    Point point;
    std::vector<Point> points;

    double h() const { return point.x; }
    double v() const { return point.y; }
    bool isLine() const { return command == Command::LineTo; }
    friend bool operator==(const PathItem &, const PathItem &) = default;
};
PathItem moveTo(Point p);
PathItem lineTo(std::vector<Point> points);
PathItem hLineTo(double x);
PathItem vLineTo(double y);
PathItem close();
PathItem moveBy(Point d);
PathItem lineBy(std::vector<Point> offsets);
PathItem hLineBy(double dx);
PathItem vLineBy(double dy);

struct Element;

// The shapes, each named by its alternative: "g", "rect", "text", "path",
// "circle".
struct Group {
    std::vector<Element> children;
    friend bool operator==(const Group &, const Group &) = default;
};
struct Rect {
    Point origin;
    Size size;
    friend bool operator==(const Rect &, const Rect &) = default;
};
struct Text {
    Point position;
    std::string text;  // any bytes; escaped when written
    friend bool operator==(const Text &, const Text &) = default;
};
struct Path {
    std::vector<PathItem> items;
    friend bool operator==(const Path &, const Path &) = default;
};
struct Circle {
    Point centre;
    double radius = 0.0;
    friend bool operator==(const Circle &, const Circle &) = default;
};
using Shape = std::variant<Group, Rect, Text, Path, Circle>;

const char *elementName(const Shape &s);

// Attributes are written in list order after the shape's own ones.
struct Element {
    std::vector<Attribute> attributes;
    Shape shape;
    friend bool operator==(const Element &, const Element &) = default;
};

struct Document {
    std::vector<Element> elements;  // in painting order
    Size size;
    friend bool operator==(const Document &, const Document &) = default;
};

// The values every renderer shares, built once.
const Attribute &fillBlack();
const Attribute &fillNone();
const Attribute &fillWhite();
const Attribute &strokeNone();
const Attribute &strokeBlack();
const Attribute &strokeWidth1();
const Attribute &strokeWidth04();
// Strokes in the greys 0.0, 0.3, 0.5 and 0.8.
const Attribute &strokeGrey(double level);
const TransformOp &flipY();  // scale(1,-1)
const Element &emptyGroup();
const std::vector<PathItem> &closePath();

}  // namespace render::Svg
