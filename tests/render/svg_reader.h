// Reads a pane's SVG text as a front end shows it: every transform applied,
// then the rule of docs/render.md for every SVG region (the document
// mirrored top to bottom about its height), so that every position is the
// shown one, x from the left edge and y from the top edge.
//
//   rendertest::ShownPane p = rendertest::readShown(svgText);
//   for (const rendertest::ShownText &t : p.texts) ... t.at.y ...
//
// It reads what the server writes (elements g, path, text, rect, circle;
// transforms of translate and scale; path commands M L H V Z in either
// case), not SVG at large.
#pragma once

#include <cctype>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace rendertest {

// A position in shown coordinates, after every transform and the mirroring rule, in the units of
// the svg element's width and height.
struct ShownPoint {
    double x = 0.0, y = 0.0;
};

// Presentation attributes as the element has them, its own or inherited.
using ShownStyle = std::map<std::string, std::string>;

// One path element; each inner vector is a subpath beginning with the point of its move command,
// and a Z adds the subpath's start again at its end.
struct ShownPath {
    ShownStyle style;
    std::vector<std::vector<ShownPoint>> subpaths;  // pen positions, a move starting each
};

// One text element with its content unescaped and its position and size mapped through the
// transforms in force.
struct ShownText {
    ShownStyle style;
    std::string text;
    ShownPoint at;          // the start of the baseline
    double fontSize = 0.0;  // as shown
    bool upright = false;   // the glyphs read upright once shown
    int group = 0;          // its innermost g element, counted from 1 in document order (0: none)
};

// A rect element's corners mapped to shown coordinates and normalised so that left and top are the
// smaller coordinates and width and height are never negative, whatever flips the transforms hold.
struct ShownRect {
    ShownStyle style;
    double left = 0.0, top = 0.0, width = 0.0, height = 0.0;
};

// Everything read from one document, each list in document order; width and height come from the
// svg element's attributes.
struct ShownPane {
    double width = 0.0, height = 0.0;
    std::vector<ShownPath> paths;
    std::vector<ShownText> texts;
    std::vector<ShownRect> rects;
};

namespace svgreader {

// x' = sx x + tx, y' = sy y + ty.
struct Affine {
    // Only scale and translation are kept, with no rotation or skew, which covers the translate
    // and scale items that transformOf accepts.
    double sx = 1.0, sy = 1.0, tx = 0.0, ty = 0.0;
    ShownPoint apply(ShownPoint p) const { return {sx * p.x + tx, sy * p.y + ty}; }
    // This after `inner`.
    Affine after(const Affine &inner) const {
        // The composed map applies inner first: for this = translate(0,500) and inner =
        // scale(1,-1) the result is sx 1, sy -1, tx 0, ty 500, so y 10 becomes 490.
        return {sx * inner.sx, sy * inner.sy, sx * inner.tx + tx, sy * inner.ty + ty};
    }
};

// Pulls the numbers out of a list however they are separated: characters that cannot start a
// number are skipped, so "10,20" and "10 20" both give 10 and 20.
inline std::vector<double> numbersIn(const std::string &s) {
    std::vector<double> out;
    const char *p = s.c_str();
    while (*p) {
        if (std::isdigit(static_cast<unsigned char>(*p)) || *p == '-' || *p == '+' || *p == '.') {
            char *end = nullptr;
            // strtod moves end past the characters it read, so the loop resumes right after the
            // number.
            out.push_back(std::strtod(p, &end));
            p = end;
        } else {
            ++p;
        }
    }
    return out;
}

// Reads a transform attribute as a space-separated list of translate(a,b) and scale(a,b) items,
// each with exactly two numbers; any other item, or a missing parenthesis, throws runtime_error,
// and an empty or all-space text gives the identity.
inline Affine transformOf(const std::string &text) {
    Affine a;
    size_t at = 0;
    while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
        const size_t open = text.find('(', at), close = text.find(')', at);
        if (open == std::string::npos || close == std::string::npos) throw std::runtime_error("transform: " + text);
        const std::string name = text.substr(at, open - at);
        const std::vector<double> v = numbersIn(text.substr(open + 1, close - open - 1));
        // Each item is composed as the inner map of those before it, so the last-written item acts
        // on the point first, as in SVG; "translate(10,20) scale(1,-1)" flips y before shifting.
        if (name == "translate" && v.size() == 2) a = a.after({1.0, 1.0, v[0], v[1]});
        else if (name == "scale" && v.size() == 2) a = a.after({v[0], v[1], 0.0, 0.0});
        else throw std::runtime_error("transform: " + text);
        at = close + 1;
    }
    return a;
}

// Undoes only the five escapes amp, lt, gt, quot and the newline reference; any other entity
// throws runtime_error, so an unexpected escape fails a test instead of passing through.
inline std::string unescaped(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        const size_t end = s.find(';', i);
        const std::string name = s.substr(i + 1, end - i - 1);
        if (name == "amp") out += '&';
        else if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "quot") out += '"';
        else if (name == "#10") out += '\n';
        else throw std::runtime_error("entity: " + name);
        // Resume at the ';' that ends the entity; the loop's ++i then moves past it.
        i = end;
    }
    return out;
}

// The pen positions of a path's d, each subpath starting at its move.
inline std::vector<std::vector<ShownPoint>> penPositions(const std::string &d, const Affine &toShown) {
    // Points are mapped through toShown as they are recorded, while pen and start stay in the
    // path's own coordinates, so relative commands add to untransformed positions.
    std::vector<std::vector<ShownPoint>> out;
    ShownPoint pen, start;
    char command = 0;
    size_t i = 0;
    // Skips spaces and commas before a number and throws runtime_error when no number can be read
    // there, for example when a command letter comes too early.
    auto number = [&] {
        while (i < d.size() && (d[i] == ' ' || d[i] == ',')) ++i;
        char *end = nullptr;
        const double v = std::strtod(d.c_str() + i, &end);
        if (end == d.c_str() + i) throw std::runtime_error("path: " + d);
        i = size_t(end - d.c_str());
        return v;
    };
    // Looks ahead without consuming anything: true when a number, rather than a command letter or
    // the end, comes next.
    auto moreNumbers = [&] {
        size_t j = i;
        while (j < d.size() && (d[j] == ' ' || d[j] == ',')) ++j;
        return j < d.size() && !std::isalpha(static_cast<unsigned char>(d[j]));
    };
    while (true) {
        while (i < d.size() && (d[i] == ' ' || d[i] == ',')) ++i;
        if (i >= d.size()) break;
        // With no letter the previous command repeats, which is how "L10,0 10,5" gives two lines;
        // the letter's case selects relative or absolute.
        if (std::isalpha(static_cast<unsigned char>(d[i]))) command = d[i++];
        const bool relative = std::islower(static_cast<unsigned char>(command));
        switch (std::toupper(static_cast<unsigned char>(command))) {
        case 'M': {
            const double x = number(), y = number();
            pen = relative ? ShownPoint{pen.x + x, pen.y + y} : ShownPoint{x, y};
            start = pen;
            out.push_back({toShown.apply(pen)});
            // Pairs after a move are taken as line ends, so "M0,0 5,5" is a move and then a line.
            command = relative ? 'l' : 'L';  // pairs after a move are lines
            break;
        }
        case 'L': {
            const double x = number(), y = number();
            pen = relative ? ShownPoint{pen.x + x, pen.y + y} : ShownPoint{x, y};
            out.back().push_back(toShown.apply(pen));
            break;
        }
        // H and V change one coordinate and keep the other from the pen.
        case 'H':
            pen.x = relative ? pen.x + number() : number();
            out.back().push_back(toShown.apply(pen));
            break;
        case 'V':
            pen.y = relative ? pen.y + number() : number();
            out.back().push_back(toShown.apply(pen));
            break;
        // Z takes the pen back to the subpath's start, recorded again so a closed outline ends
        // where it began, and a number right after Z is rejected as malformed.
        case 'Z':
            pen = start;
            out.back().push_back(toShown.apply(pen));
            if (moreNumbers()) throw std::runtime_error("path: " + d);
            break;
        default:
            throw std::runtime_error("path: " + d);
        }
    }
    return out;
}

// One start or end tag with its attribute values already unescaped; empty marks a tag ending in
// "/>".
struct Tag {
    std::string name;
    std::map<std::string, std::string> attributes;
    bool closing = false, empty = false;
};

// Parses the tag whose '<' is at i and leaves i just past its closing '>' or "/>"; attribute
// values must be in double quotes, and a tag that runs off the text throws runtime_error.
inline Tag tagAt(const std::string &svg, size_t &i) {
    Tag t;
    ++i;  // '<'
    if (svg[i] == '/') t.closing = true, ++i;
    while (i < svg.size() && !std::isspace(static_cast<unsigned char>(svg[i])) && svg[i] != '>' && svg[i] != '/')
        t.name += svg[i++];
    while (i < svg.size()) {
        while (std::isspace(static_cast<unsigned char>(svg[i]))) ++i;
        if (svg[i] == '/') {
            t.empty = true;
            // Steps over both characters of "/>".
            i += 2;
            return t;
        }
        if (svg[i] == '>') {
            ++i;
            return t;
        }
        const size_t eq = svg.find('=', i);
        const size_t open = svg.find('"', eq), close = svg.find('"', open + 1);
        t.attributes[svg.substr(i, eq - i)] = unescaped(svg.substr(open + 1, close - open - 1));
        i = close + 1;
    }
    throw std::runtime_error("unterminated tag");
}

}  // namespace svgreader

// Walks the tags in order with a stack holding one Level per open element: the composed transform,
// the inherited presentation attributes and the innermost group number, and each shape is recorded
// with the level it is found in.
inline ShownPane readShown(const std::string &svg) {
    using namespace svgreader;
    ShownPane pane;
    struct Level {
        Affine transform;
        ShownStyle style;
        int group = 0;
    };
    int groups = 0;
    std::vector<Level> stack;
    Affine rule;  // set by the svg element: mirrored about its height
    size_t i = 0;
    while ((i = svg.find('<', i)) != std::string::npos) {
        // The XML declaration and DOCTYPE carry no drawing and are skipped up to their '>'.
        if (svg.compare(i, 2, "<?") == 0 || svg.compare(i, 2, "<!") == 0) {
            i = svg.find('>', i);
            continue;
        }
        Tag t = tagAt(svg, i);
        if (t.closing) {
            if (!stack.empty()) stack.pop_back();
            continue;
        }
        if (t.name == "svg") {
            pane.width = std::strtod(t.attributes["width"].c_str(), nullptr);
            pane.height = std::strtod(t.attributes["height"].c_str(), nullptr);
            // The mirroring rule y' = height - y: with height 500 a point at y 497.25 is shown at
            // 2.75, while under the server's own translate(0,500) scale(1,-1) the two flips cancel
            // and it is shown at 497.25.
            rule = {1.0, -1.0, 0.0, pane.height};
            stack.push_back({rule, {}});
            continue;
        }
        if (stack.empty()) throw std::runtime_error("element outside the svg element");
        // A copy of the parent's level, so transforms and styles set on this element reach its
        // children but not its siblings.
        Level level = stack.back();
        if (auto tr = t.attributes.find("transform"); tr != t.attributes.end())
            level.transform = level.transform.after(transformOf(tr->second));
        // Geometry attributes are left out; all others join the inherited style, the element's own
        // value overriding its parent's.
        for (const auto &[name, value] : t.attributes)
            if (name != "transform" && name != "d" && name != "x" && name != "y" && name != "width" &&
                name != "height" && name != "cx" && name != "cy" && name != "r")
                level.style[name] = value;
        auto number = [&](const char *name) { return std::strtod(t.attributes[name].c_str(), nullptr); };
        if (t.name == "path") {
            pane.paths.push_back({level.style, penPositions(t.attributes["d"], level.transform)});
        } else if (t.name == "rect") {
            // Both corners are mapped because under a flip the given corner can become the bottom
            // one; min and abs below restore a top-left corner and positive sizes.
            const ShownPoint a = level.transform.apply({number("x"), number("y")});
            const ShownPoint b = level.transform.apply({number("x") + number("width"), number("y") + number("height")});
            pane.rects.push_back({level.style, std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x),
                                  std::abs(b.y - a.y)});
        } else if (t.name == "text") {
            // The content is taken raw up to the end tag, and consuming that end tag here keeps
            // the stack balanced, since no level is pushed for text.
            const size_t end = svg.find("</text>", i);
            ShownText text;
            text.style = level.style;
            text.text = unescaped(svg.substr(i, end - i));
            text.at = level.transform.apply({number("x"), number("y")});
            // The size is scaled by the vertical factor only: font-size 11 under a net sy of -2
            // shows as 22, with upright false.
            text.fontSize = std::strtod(level.style["font-size"].c_str(), nullptr) * std::abs(level.transform.sy);
            text.upright = level.transform.sy > 0.0;
            text.group = level.group;
            pane.texts.push_back(std::move(text));
            // 7 is the length of "</text>".
            i = end + 7;
            continue;
        }
        // Groups are numbered 1, 2, 3 and on in the order their start tags appear, and the number
        // is inherited by everything inside.
        if (t.name == "g") level.group = ++groups;
        // Self-closing elements get no end tag, so pushing them would leave a level that nothing
        // pops.
        if (!t.empty) stack.push_back(std::move(level));
    }
    return pane;
}

}  // namespace rendertest
