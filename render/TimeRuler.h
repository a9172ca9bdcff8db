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

}  // namespace render::TimeRuler
