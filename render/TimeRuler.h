// The time ruler: tick marks at a spacing that reads well at any zoom (round
// multiples of microseconds, milliseconds or seconds, chosen by walking a
// short table of factors, never by a logarithm) and, in its labelling form,
// the time of each major tick.
//
//   chooseStep(800, 11, 80 s)  ->  10 s with 5 subdivisions
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/RealTime.h"
#include "render/Svg.h"

namespace render::TimeRuler {

using foundation::RealTime;

struct Step {
    int64_t micros = 0;         // the step in microseconds
    RealTime ticks;             // the same in ticks
    int64_t subdivisions = 5;   // 5 or 4
    int64_t labelDecimals = 0;  // 0, 3 or 6: the step counts seconds, ms or us
    RealTime minor() const { return RealTime::fromTicks(ticks.ticks() / subdivisions); }
};

// The step for a span of `duration` across a pane `width` wide whose labels
// are `fontSize` high: width / (7 * fontSize) labels (to nearest, at least
// one) share the span, and their raw spacing is rounded up through the table.
Step chooseStep(double width, double fontSize, RealTime duration);

// The same from a raw spacing in ticks.
Step stepFor(RealTime raw);

enum class Form : uint8_t { Labels = 0, FullHeight = 1, Ticks = 2 };

struct Ruler {
    double width = 0.0, height = 0.0;
    double fontSize = 11.0;
    RealTime start, duration, timePerUnit;
    Form form = Form::Labels;
    bool majorTicks = true, minorTicks = true;
    std::vector<std::string> fontFamily;
};

// The times of the major ticks over [start, start + duration] and of the
// subdivisions after each. OverflowFailure/RTOverflowFailure beyond the
// tick range; SizeFailure for a span that ends before it starts.
std::vector<RealTime> majorTimes(RealTime start, RealTime duration, const Step &step);
std::vector<RealTime> minorTimes(const std::vector<RealTime> &majors, const Step &step);

// "-" for a negative time, then the magnitude in seconds with the step's
// decimals: "-40", "0.500", "0.000125".
std::string label(RealTime t, const Step &step);

struct Drawing {
    Step step;
    std::vector<Svg::Element> elements;
};
Drawing draw(const Ruler &ruler);

// The marks' lengths in font sizes: a major tick and a subdivision, at each
// of the pane's two edges (Form::Ticks); and the labels' baseline, in font
// sizes above the pane's bottom edge as shown.
inline constexpr double majorTickSizes = 1.2, minorTickSizes = 0.6, labelBaselineSizes = 0.25;

// How far the ruler's marks reach into its pane from the top and the bottom
// edge as shown, at a font of `fontSize`: the major ticks at both edges, and
// at the bottom the labels too (their glyphs within a font size above their
// baseline): 1.2 and 1.25 font sizes. What is drawn over the pane keeps
// clear of the ruler outside these bands.
struct Reach {
    double top = 0.0, bottom = 0.0;
};
Reach reach(double fontSize);

}  // namespace render::TimeRuler
