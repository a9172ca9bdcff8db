// Value scales: tick marks at multiples of a one-significant-digit step on a
// linear or logarithmic range, and a label at each tick, as the vertical scale
// pane draws them.
//
//   ValueScale::ticks(-1, 1, 5)     ticks -0.8, -0.4, 0, 0.4, 0.8, fixed with 1 digit
//   formatLabel(-0.8, {Fixed, 1}, true)   "\u22120.8"     (signed labels)
//
// Label texts write negative signs (mantissa and exponent) with U+2212,
// infinities with U+221E; signed labels put "+" before positive values and a
// figure space U+2007 before zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Log.h"
#include "render/Svg.h"

namespace render::ValueScale {

struct LabelFormat {
    enum class Mode { Fixed, Scientific, Magnitude };
    Mode mode = Mode::Magnitude;
    int64_t digits = 3;  // after the point; significant digits for Magnitude
    friend bool operator==(const LabelFormat &, const LabelFormat &) = default;
};

struct Range {
    double lower = 0.0;
    double upper = 0.0;
    bool logarithmic = false;
    bool wideTicks = false;  // tick-style flag: short ticks at the left edge
};

struct Options {
    std::string suffix;                 // after every label, with a space
    std::vector<std::string> fontFamily;
    double logStep = 0.301;             // u, on logarithmic scales
    std::optional<double> quantum;      // tick values rounded to its multiples
    foundation::LogCategory category = foundation::LogCategory::App;
};

struct Tick {
    double value = 0.0;
    std::string label;
};

// The raw tick values (before makeTick) of a linear range and their format.
// Log positions for a logarithmic range: `positions` holds them and `values`
// ten raised to them.
struct TickSet {
    std::vector<double> values;
    std::vector<double> positions;
    LabelFormat format;
    double tolerance = 1e-7;
};

// How many labels fit: floor(height / (2 * font size)) + 1 turned into a
// preferred count (2..4 stay, 5..9 give 5, 10..19 give 10, below 2 gives 2).
int64_t labelCount(int64_t dpi, double height, foundation::LogCategory category);

TickSet ticks(double lower, double upper, int64_t count);
TickSet logTicks(double lower, double upper, int64_t count, double logStep);

// The label text of a value (without the suffix).
std::string formatLabel(double value, const LabelFormat &format, bool signedLabels);

// The general and scientific notations of the labels: "2E~5", "1.5E4" (the
// "~" is the internal negative sign formatLabel replaces).
std::string scientific(double value, int64_t digits);
std::string general(double value, int64_t significant);

Tick makeTick(double value, const TickSet &set, bool signedLabels, const Options &options);

// One scale over the range: its size and three elements (tick-mark path, a
// second path, the label group).
struct Drawing {
    Svg::Size size;
    std::vector<Svg::Element> elements;
};

// Where a scale's labels may go: whether the tick at the lower end gets a
// label, and how much of the pane lies above the scale's top edge (the upper
// half of a split scale, for its lower half).
struct LabelRoom {
    bool lowerEndLabel = true;
    double above = 0.0;
};

// The height a label's glyphs rise above its baseline (digits, signs and
// "Hz" have no descenders), as a fraction of the font size.
inline constexpr double labelRise = 0.75;

// A label stands 2 units above its tick. One that would rise past the top of
// the pane hangs 2 units below its tick instead, and a label that it would
// then come within 1 unit of is left out.
Drawing render(bool signedLabels, const Range &range, double width, double height, int64_t dpi,
               const Options &options, const LabelRoom &room = {});

// The vertical scale of a pane: one scale, or two signed halves for a linear
// range across zero, the zero labelled once (by the lower half). Raises Fail
// for a logarithmic range reaching 0 or below.
Drawing renderAsScale(const Range &range, double width, double height, int64_t dpi, const Options &options);

}  // namespace render::ValueScale
