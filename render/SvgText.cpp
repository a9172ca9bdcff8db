/*
 * Turns an Svg::Document into one string: toText writes the prolog and the svg element's size,
 * then passes each element to writeElement, which recurses into groups. All output goes into one
 * StringBuilder. Numbers pass through numberChars and a 40-byte stack buffer, colour components
 * through colourComponent, and text content through escapeText. Names come from tables indexed by
 * variant or enum order.
 */
#include "render/SvgText.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "foundation/NumberText.h"
#include "foundation/Real.h"

namespace render::Svg {

using foundation::StringBuilder;

namespace {

// Ends inside the still-open svg tag, so toText appends width, height and the closing '>'.
constexpr std::string_view prolog =
    "<?xml version=\"1.0\" standalone=\"no\"?>"
    "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">"
    "<svg version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" ";

// numberText of x into buf; its length.
size_t numberChars(char (&buf)[40], double x) {
    const double ax = std::fabs(x);
    // Only values up to 1e6 in size are tried as integers; NaN and infinities go to writeReal.
    if (!std::isnan(x) && ax <= 1000000.0) {
        const double r = std::nearbyint(x);
        // Within 1e-8 of the nearest whole number the integer is written: 2.9999999999 gives 3 and
        // -0.0 gives 0, but 999999.5 rounds to 1000000 while lying 0.5 away, so it falls through.
        if (std::fabs(x - r) < 1e-8) {
            auto res = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(r));
            return static_cast<size_t>(res.ptr - buf);
        }
    }
    const int len = foundation::NumberText::writeReal(buf, static_cast<int>(sizeof buf), x);
    return len < 0 ? 0 : static_cast<size_t>(len);
}

void number(StringBuilder &b, double x) {
    char buf[40];
    b.append(std::string_view(buf, numberChars(buf, x)));
}

// name carries its leading space and '=', so quoted(b, " x=", 3) appends x="3".
void quoted(StringBuilder &b, std::string_view name, double x) {
    b.append(name);
    b.append("\"");
    number(b, x);
    b.append("\"");
}

void pair(StringBuilder &b, Point p) {
    char buf[40];
    b.append(std::string_view(buf, numberChars(buf, p.x)));
    b.append(",");
    b.append(std::string_view(buf, numberChars(buf, p.y)));
}

// Named text is written as given; Rgb{0.3, 0.5, 1.0} gives rgb(76,128,255).
void colour(StringBuilder &b, const Colour &c) {
    if (std::holds_alternative<NoColour>(c)) {
        b.append("none");
    } else if (const auto *n = std::get_if<Named>(&c)) {
        b.append(n->name);
    } else {
        const Rgb &rgb = std::get<Rgb>(c);
        char buf[40];
        auto component = [&](double v) {
            auto res = std::to_chars(buf, buf + sizeof buf, colourComponent(v));
            b.append(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
        };
        b.append("rgb(");
        component(rgb.r);
        b.append(",");
        component(rgb.g);
        b.append(",");
        component(rgb.b);
        b.append(")");
    }
}

void transformOp(StringBuilder &b, const TransformOp &op) {
    Point p;
    if (const auto *t = std::get_if<Translate>(&op)) {
        b.append("translate(");
        p = {t->x, t->y};
    } else {
        const Scale &s = std::get<Scale>(op);
        b.append("scale(");
        p = {s.x, s.y};
    }
    pair(b, p);
    b.append(")");
}

void attributeValue(StringBuilder &b, const Attribute &a) {
    // The case numbers are the Attribute alternative indices in Svg.h's order; default is
    // StrokeLinejoinBevel.
    switch (a.index()) {
    case 0: {
        const auto &ops = std::get<Transform>(a).ops;
        for (size_t i = 0; i < ops.size(); ++i) {
            if (i) b.append(" ");
            transformOp(b, ops[i]);
        }
        break;
    }
    case 1: colour(b, std::get<Fill>(a).colour); break;
    case 2: number(b, std::get<FontSize>(a).size); break;
    case 3: {
        const auto &names = std::get<FontFamily>(a).names;
        for (size_t i = 0; i < names.size(); ++i) {
            if (i) b.append(", ");
            b.append(names[i]);
        }
        break;
    }
    case 4: colour(b, std::get<Stroke>(a).colour); break;
    case 5: number(b, std::get<StrokeWidth>(a).width); break;
    default: b.append("bevel"); break;
    }
}

void pathItem(StringBuilder &b, const PathItem &item) {
    // The row is chosen by the relative flag and the column by the Command enumerator:
    // lineBy({{1,2},{3,4}}) writes l1,2 3,4 and hLineTo(5) writes H5.
    static const char letters[2][5] = {{'M', 'L', 'H', 'V', 'Z'}, {'m', 'l', 'h', 'v', 'z'}};
    const char letter = letters[item.relative ? 1 : 0][static_cast<int>(item.command)];
    b.append(std::string_view(&letter, 1));
    switch (item.command) {
    case PathItem::Command::MoveTo: pair(b, item.point); break;
    case PathItem::Command::LineTo:
        for (size_t i = 0; i < item.points.size(); ++i) {
            if (i) b.append(" ");
            pair(b, item.points[i]);
        }
        break;
    case PathItem::Command::HLineTo: number(b, item.h()); break;
    case PathItem::Command::VLineTo: number(b, item.v()); break;
    case PathItem::Command::Close: break;
    }
}

// The length of the well-formed UTF-8 sequence at s[i] that encodes an XML
// character, or 0 when there is none there; `bad` gets the number of bytes
// that make up the ill-formed part to replace (at least 1).
size_t utf8Character(std::string_view s, size_t i, size_t &bad) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    bad = 1;
    // ASCII is kept, except control bytes other than tab, newline and carriage return, which are
    // rejected alone.
    if (c < 0x80) return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? 1 : 0;
    size_t length;
    // Only the second byte's range depends on the lead byte: it is narrowed after E0 and F0 to
    // rule out overlong forms, after ED to rule out surrogates, and after F4 to stop at U+10FFFF;
    // lead bytes 80..C1 and F5..FF are rejected.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) length = 2;
    else if (c == 0xE0) length = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) length = 3;
    else if (c == 0xED) length = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) length = 3;
    else if (c == 0xF0) length = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) length = 4;
    else if (c == 0xF4) length = 4, hi = 0x8F;
    else return 0;
    for (size_t k = 1; k < length; ++k) {
        // A sequence cut off by the end of the text is rejected, with bad counting the valid bytes
        // before the cut.
        if (i + k >= s.size()) return 0;
        const unsigned char d = byte(i + k);
        if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) return 0;
        // bad grows with each accepted continuation byte, so a broken sequence is replaced once:
        // E2 82 then 'A' gives bad 2, one replacement, then 'A' kept.
        bad = k + 1;
    }
    // U+FFFE and U+FFFF are not XML characters.
    if (length == 3 && c == 0xEF && byte(i + 1) == 0xBF && byte(i + 2) >= 0xBE) return 0;
    return length;
}

}  // namespace

// Scales to 0..255 and rounds to nearest: 1.0 gives 255.
int64_t colourComponent(double c) { return foundation::Real::toInt64(c * 255.0, foundation::Rounding::Nearest); }

std::string numberText(double x) {
    char buf[40];
    return std::string(buf, numberChars(buf, x));
}

std::string escapeText(std::string_view text) {
    std::string out;
    // The output is never shorter than the input, because each byte is either kept or replaced by
    // something at least as long.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // These four are caught before the UTF-8 check; tab, carriage return and quotes pass
        // unchanged.
        switch (c) {
        case '\n': out += "&#10;"; ++i; continue;
        case '&': out += "&amp;"; ++i; continue;
        case '<': out += "&lt;"; ++i; continue;
        case '>': out += "&gt;"; ++i; continue;
        default: break;
        }
        size_t bad = 1;
        const size_t n = utf8Character(text, i, bad);
        if (n) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            // bad is at least 1, so the loop always advances.
            i += bad;
        }
    }
    return out;
}

// Writes name="value" pairs separated by single spaces, with none before the first; writeElement
// adds that one.
void writeAttributes(StringBuilder &b, const std::vector<Attribute> &attributes) {
    for (size_t i = 0; i < attributes.size(); ++i) {
        if (i) b.append(" ");
        b.append(attributeName(attributes[i]));
        b.append("=\"");
        attributeValue(b, attributes[i]);
        b.append("\"");
    }
}

void writePathData(StringBuilder &b, const std::vector<PathItem> &items) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) b.append(" ");
        pathItem(b, items[i]);
    }
}

void writeElement(StringBuilder &b, const Element &e) {
    const char *name = elementName(e.shape);
    b.append("<");
    b.append(name);
    // Geometry attributes come right after the name and before the element's own list; a Group has
    // none. Element{{fillBlack()}, Rect{{1,2},{3,4}}} gives <rect x="1" y="2" width="3" height="4"
    // fill="black"/>.
    if (const auto *r = std::get_if<Rect>(&e.shape)) {
        quoted(b, " x=", r->origin.x);
        quoted(b, " y=", r->origin.y);
        quoted(b, " width=", r->size.width);
        quoted(b, " height=", r->size.height);
    } else if (const auto *t = std::get_if<Text>(&e.shape)) {
        quoted(b, " x=", t->position.x);
        quoted(b, " y=", t->position.y);
    } else if (const auto *p = std::get_if<Path>(&e.shape)) {
        b.append(" d=\"");
        writePathData(b, p->items);
        b.append("\"");
    } else if (const auto *c = std::get_if<Circle>(&e.shape)) {
        quoted(b, " cx=", c->centre.x);
        quoted(b, " cy=", c->centre.y);
        quoted(b, " r=", c->radius);
    }
    if (!e.attributes.empty()) {
        b.append(" ");
        writeAttributes(b, e.attributes);
    }
    // Only groups and text get a closing tag; children are written in order and text is escaped.
    // Other shapes close themselves.
    if (const auto *g = std::get_if<Group>(&e.shape)) {
        b.append(">");
        for (const Element &child : g->children) writeElement(b, child);
        b.appendAll({"</", name, ">"});
    } else if (const auto *t = std::get_if<Text>(&e.shape)) {
        b.append(">");
        b.append(escapeText(t->text));
        b.appendAll({"</", name, ">"});
    } else {
        b.append("/>");
    }
}

// Besides the prolog's fixed attributes, the svg element gets only the document's width and
// height; the elements follow in painting order.
std::string toText(const Document &document) {
    StringBuilder b;
    b.append(prolog);
    quoted(b, "width=", document.size.width);
    quoted(b, " height=", document.size.height);
    b.append(">");
    for (const Element &e : document.elements) writeElement(b, e);
    b.append("</svg>");
    return b.text();
}

}  // namespace render::Svg
