// The font size of pane texts: follows the display density, never crowds a
// short pane, and stays within 11..24 pixels.
#pragma once

#include <cstdint>

#include "foundation/Log.h"

namespace render {

struct FontParameters {
    double baseSize;       // the size at 127 dpi
    double minPerHeight;   // the pane height is at least this many sizes
    double minimum;
    double maximum;
};

// The value scale's labels.
inline constexpr FontParameters elevenPointFont{11.0, 10.0, 11.0, 24.0};
// The texts sized directly: time ruler, captions, keyboard, spectra.
inline constexpr FontParameters thirteenPointFont{13.0, 6.0, 11.0, 24.0};

// min(ceil(dpi / 127 * base), paneHeight / minPerHeight) clamped to
// [minimum, maximum] (a negative density term counts as 0, a NaN height is
// ignored). Logs the inputs and the result at INFO under `category`.
double adjustedFont(int64_t dpi, double paneHeight, const FontParameters &p, foundation::LogCategory category);

}  // namespace render
