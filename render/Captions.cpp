/*
 * Builds caption text for a recording: its alignment, its name and its technical details. `pane`
 * stacks these lines upward from the bottom of an SVG document, sizing the font from the dpi and
 * the pane height.
 */
#include "render/Captions.h"

#include "foundation/Format.h"
#include "foundation/Real.h"
#include "foundation/StringInterpolate.h"
#include "render/FontSize.h"

namespace render::Captions {

namespace Format = foundation::Format;
using foundation::StringInterpolate::interpolate;

namespace {

const std::string middleDot = "\xC2\xB7";

int64_t nearest(double x) { return foundation::Real::toInt64(x, foundation::Rounding::Nearest); }

}  // namespace

std::string nameLine(const Recording &r) {
    // Without a title, the last path component is used; for example, "a/b.wav" gives "b.wav", and
    // a name with no slash is used whole.
    if (r.title && r.artist) return interpolate("%1, \"%2\"", {*r.artist, *r.title});
    if (r.title) return interpolate("\"%1\"", {*r.title});
    const size_t slash = r.fileName.rfind('/');
    return slash == std::string::npos ? r.fileName : r.fileName.substr(slash + 1);
}

std::string technicalLine(const Recording &r) {
    std::string duration = "unknown duration";
    if (r.duration) {
        // Tenths are rounded half to even; for example, 12.25 s gives 122.5, which rounds to 122
        // and is written "12.2 s".
        const double tenths = foundation::Real::roundHalfEven(r.duration->toSeconds() * 10.0);
        duration = Format::fixed(tenths / 10.0, 1) + " s";
    }
    return interpolate("%1 ch %2 %3 kHz %4 %5", {Format::integer(r.channels), middleDot,
                                                 Format::realOrInt(r.sampleRate / 1000.0), middleDot, duration});
}

std::string matchText(const AlignmentMatch &m) {
    const double q = m.quality;
    // Only the first threshold is inclusive, so a quality of exactly 0.95 is "Similar" and exactly
    // 0.5 is "Unrelated".
    const char *word = q >= 1.0    ? "Perfect"
                       : q > 0.95 ? "Highly similar"
                       : q > 0.8  ? "Similar"
                       : q > 0.5  ? "Related"
                                  : "Unrelated";
    const std::string percent = Format::integer(nearest(q * 100.0));
    // The tuning offset is scaled by 100 and rounded; for example, 0.126 gives "+13c". A missing
    // offset, or one that rounds to 0, adds no suffix.
    const int64_t cents = m.tuningOffset ? nearest(*m.tuningOffset * 100.0) : 0;
    if (cents > 0) return interpolate("%1 (%2%%) at +%3c", {word, percent, Format::integer(cents)});
    if (cents < 0) return interpolate("%1 (%2%%) at %3c", {word, percent, Format::integer(cents)});
    return interpolate("%1 (%2%%)", {word, percent});
}

std::string alignmentLine(const Recording &r) {
    if (r.isReference) return "Reference";
    if (!r.alignment) return "Not aligned";
    return "Alignment match: " + matchText(*r.alignment);
}

Svg::Document pane(const Recording &r, double width, double height, int64_t dpi,
                   const std::vector<std::string> &fontFamily) {
    const double size = adjustedFont(dpi, height, thirteenPointFont, foundation::LogCategory::App);
    Svg::Document doc{{}, {width, height}};
    int i = 0;
    for (const std::string &line : {alignmentLine(r), nameLine(r), technicalLine(r)}) {
        // An empty line does not advance i, so the remaining lines stay packed against the bottom.
        if (line.empty()) continue;
        ++i;
        const double x = width / 4.0 + 0.8 * size;
        // Line i sits 1.5 sizes higher than line i − 1. For example, with height 100 and size 10,
        // the first line is at y = 100 − 15 + 4 − 8 = 81 and the second at 66.
        const double y = height - i * (1.5 * size) + size / 2.5 - 0.8 * size;
        doc.elements.push_back({{Svg::Transform{{Svg::Translate{x, y}, Svg::flipY()}}, Svg::FontFamily{fontFamily},
                                 Svg::fillBlack(), Svg::strokeNone(), Svg::FontSize{size}},
                                Svg::Text{{0.0, 0.0}, line}});
    }
    return doc;
}

}  // namespace render::Captions
