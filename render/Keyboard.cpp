/*
 * Draws the keyboard scale as an SVG document along a logarithmic frequency axis. renderAsKeyboard
 * rejects a linear range, sizes the tuning text, builds an Axis from the range's log bounds and
 * decides once whether semitone dashes fit. It then calls band for nine octaves, each bounded by
 * two octaveBoundary frequencies mapped through the axis. The bands go into one group drawn with a
 * black stroke, moved to the drawing's offset and flipped vertically, and the tuning text comes
 * before that group when the tuning is given and differs from 440 Hz.
 */
#include "render/Keyboard.h"

#include <cmath>

#include "foundation/Failure.h"
#include "foundation/Log.h"
#include "foundation/Real.h"
#include "render/FontSize.h"

namespace render::Keyboard {

namespace {

using namespace Svg;

constexpr double defaultTuning = 440.0;
constexpr int64_t octaves = 9;

// Positions along the axis: y(f) = H - (log10 f - L0) H / (L1 - L0).
struct Axis {
    double l0, l1, h;
    double y(double f) const {
        // A frequency at or below zero has no logarithm, so it maps to h, the lower end of the
        // axis.
        if (f <= 0.0) return h;  // the end beyond the lowest frequency
        // Over 20 to 20000 Hz with H = 600, L0 is about 1.301 and L1 about 4.301, so 632.5 Hz (log
        // about 2.801) lands at y = 300.
        return h - (std::log10(f) - l0) * h / (l1 - l0);
    }
};

Element tuningText(double tuning, double s, const Layout &k) {
    // The tuning is shown rounded to the nearest whole hertz.
    const int64_t n = foundation::Real::toInt64(tuning, foundation::Rounding::Nearest);
    return Element{{fillBlack(), strokeNone(), FontFamily{k.fontFamily}, FontSize{s},
                    Transform{{Translate{k.x, k.height}, flipY()}}},
                   Text{{-(9.0 * s * 0.6) - s / 3.0, 1.9 * s}, "A = " + std::to_string(n) + " Hz"}};
}

// The elements of band r, between boundaries a (upper) and b (lower).
void band(std::vector<Element> &out, int64_t r, double a, double b, bool dashes, const Layout &k) {
    // The octave's height is split into seven white-key heights (wk) and twelve semitone heights
    // (st).
    const double wk = (b - a) / 7.0, st = (b - a) / 12.0;
    const double markerX = k.width * 0.25 - k.x, markerW = k.width * 0.5;
    if (k.filled) {
        // Band 4 lies between the boundaries just below notes 60 and 72, so it is the octave from
        // middle C; it is the one filled grey.
        const double level = r == 4 ? 0.8 : 1.0;
        out.push_back(Element{{Fill{Rgb{level, level, level}}}, Rect{{0.0, a}, {k.keyWidth, b - a}}});
    } else {
        // Without filling, each band gets a short grey marker at its lower boundary b, half the
        // pane's width wide.
        out.push_back(Element{{strokeGrey(0.3), fillNone()}, Path{{moveTo({markerX, b}), hLineBy(markerW)}}});
    }
    Path separators;
    // Six separators divide the band into seven white keys.
    for (int j = 1; j <= 6; ++j) {
        separators.items.push_back(moveTo({0.0, a + j * wk}));
        separators.items.push_back(hLineBy(k.keyWidth));
    }
    out.push_back(Element{{fillNone()}, separators});
    Group keys;
    for (int i = 0; i < 5; ++i) {
        // The three-key group shares four white-key heights split into seven units and the two-key
        // group the other three split into five; each black key is st high, centred on an
        // odd-numbered unit.
        const double u = i < 3 ? 4.0 * wk / 7.0 : 3.0 * wk / 5.0;
        const double start = i < 3 ? (2 * i + 1) * u : 4.0 * wk + (2 * i - 5) * u;
        keys.children.push_back(Element{{}, Rect{{0.0, a + start - (st - u) / 2.0}, {0.65 * k.keyWidth, st}}});
    }
    out.push_back(Element{{strokeNone(), fillBlack()}, keys});
    if (!dashes) return;
    Path d;
    // Eleven dashes mark the semitone steps inside the octave.
    for (int j = 1; j <= 11; ++j) {
        d.items.push_back(moveTo({markerX, a + j * st}));
        d.items.push_back(hLineBy(markerW));
    }
    out.push_back(Element{{strokeGrey(0.8), strokeWidth04(), fillNone()}, d});
}

}  // namespace

double octaveBoundary(int64_t k, std::optional<double> tuning) {
    // Note 12k - 0.5 lies half a semitone below the C of note 12k: k = 5 gives note 59.5, about
    // 254 Hz at 440 Hz.
    const double note = static_cast<double>(12 * k) - 0.5;
    return tuning.value_or(defaultTuning) * std::pow(2.0, (note - 69.0) / 12.0);
}

bool drawsDashes(const ValueScale::Range &range, double height) {
    const Axis axis{std::log10(range.lower), std::log10(range.upper), height};
    // One semitone at the lower end is H × log10(2^(1/12)) / (L1 - L0) high: 20 to 20000 Hz over
    // 600 pixels gives about 5.02, so dashes are drawn.
    return axis.y(range.lower) - axis.y(range.lower * std::pow(2.0, 1.0 / 12.0)) > 5.0;
}

Svg::Document renderAsKeyboard(const ValueScale::Range &range, const Layout &k) {
    if (!range.logarithmic) throw foundation::Fail("renderAsKeyboard: Logarithmic scale required");
    const double s = adjustedFont(k.dpi, k.height, thirteenPointFont, foundation::LogCategory::App);
    const Axis axis{std::log10(range.lower), std::log10(range.upper), k.height};
    const bool dashes = drawsDashes(range, k.height);
    std::vector<Element> children;
    // r runs 0..8, so band r lies between the boundaries below notes 12(r + 1) and 12(r + 2), from
    // just below note 12 up to just below note 120.
    for (int64_t r = 0; r < octaves; ++r)
        band(children, r, axis.y(octaveBoundary(r + 2, k.tuning)), axis.y(octaveBoundary(r + 1, k.tuning)), dashes, k);
    Document d;
    d.size = {k.width, k.height};
    if (k.tuning && *k.tuning != defaultTuning) d.elements.push_back(tuningText(*k.tuning, s, k));
    d.elements.push_back(
        Element{{strokeBlack(), strokeWidth1(), Transform{{Translate{k.x, k.height}, flipY()}}}, Group{children}});
    return d;
}

}  // namespace render::Keyboard
