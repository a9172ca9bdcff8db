// The vectrogram pane: harmonic trails in black over semitones 31 .. 115 up
// the pane, time along it. A trail's level L = q(peak magnitude) s decides
// whether and how it is drawn:
//   fewer than 2 points, or L <= 0.15   not drawn
//   L > 1.8                             heaviest: a filled band between
//                                       y - q s and y + q s (each point's own
//                                       q) when it has 3 points or more, else
//                                       a line
//   0.4 <= L <= 1.8                     heavy: a line of width L
//   0.15 < L < 0.4                      thin: a line of width L, only when
//                                       its ends lie at least b apart
// with s = H / 40 clamped to 2 .. 5 and b = W / 80 above a width of 400,
// else 5.
//
// y grows upwards from the bottom edge, as in every pane's document: the
// elements go into the document as they are, with no flipping group (the
// front end mirrors every SVG pane about its height; docs/render.md).
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/Real.h"
#include "foundation/RealTime.h"
#include "render/Svg.h"

namespace render::VectrogramDrawing {

using foundation::RealTime;

inline constexpr double lowestSemitone = 31.0;
inline constexpr double semitoneRange = 84.0;

// The level q of a magnitude v: 1.0 above 0.5, 0.04 below 0.02, otherwise
// ceil(100 v) / 50.
double level(double v);

struct Sizes {
    double s = 2.0;  // stroke scale
    double b = 5.0;  // the least horizontal extent of a thin line
};
Sizes sizesFor(double width, double height);

struct TrailPoint {
    RealTime time;
    double frequency = 0.0;  // Hz
    double magnitude = 0.0;
};
struct Trail {
    double peakMagnitude = 0.0;
    std::vector<TrailPoint> points;  // in any time order
};

struct Pane {
    RealTime start, timePerUnit;
    double width = 0.0, height = 0.0;
    foundation::Rounding rounding = foundation::Rounding::Nearest;  // to tenths

    bool operator==(const Pane &) const = default;
};

// A point's position; a frequency that is not positive and finite is
// drawn at semitone 0.
Svg::Point position(const TrailPoint &p, const Pane &pane);

std::vector<Svg::Element> draw(const std::vector<Trail> &trails, const Pane &pane);

}  // namespace render::VectrogramDrawing
