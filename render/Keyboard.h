// The keyboard scale: a piano keyboard laid along a logarithmic frequency
// axis, one band per octave bounded half a semitone below each C, with the
// white-key separators, the five black keys, a marker at each C (or the
// octave bands filled, middle C's octave grey), semitone dashes when a
// semitone is tall enough, and the reference tuning when it is not 440 Hz.
//
//   Svg::Document d = Keyboard::renderAsKeyboard(range, {width, width, height, 0.0, {}, dpi, family, false});
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "render/Svg.h"
#include "render/ValueScale.h"

namespace render::Keyboard {

struct Layout {
    double width = 0.0;     // W, the pane's
    double keyWidth = 0.0;  // K: white keys span it, black keys 0.65 of it
    double height = 0.0;    // H
    double x = 0.0;         // X, the drawing's horizontal offset
    std::optional<double> tuning;  // absent: 440 Hz
    int64_t dpi = 96;
    std::vector<std::string> fontFamily;
    bool filled = false;  // octave bands filled instead of C markers
};

// The frequency half a semitone below the C of note 12k at the tuning.
double octaveBoundary(int64_t k, std::optional<double> tuning);

// Whether semitone dashes are drawn: one semitone at the axis's lower end
// is more than 5 pixels high.
bool drawsDashes(const ValueScale::Range &range, double height);

// The keyboard over the range (its bounds in hertz). A range that is not
// logarithmic fails with "renderAsKeyboard: Logarithmic scale required".
Svg::Document renderAsKeyboard(const ValueScale::Range &range, const Layout &layout);

}  // namespace render::Keyboard
