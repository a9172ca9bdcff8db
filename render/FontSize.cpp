/*
 * Works out the size of pane texts from the display density and the pane height, clamps it to the
 * parameter set's bounds, and logs the inputs together with the result.
 */
#include "render/FontSize.h"

#include <cmath>

#include "foundation/Format.h"

namespace render {

namespace Format = foundation::Format;

double adjustedFont(int64_t dpi, double paneHeight, const FontParameters &p, foundation::LogCategory category) {
    // At 254 dpi with base 13, d = ceil(26) = 26; a 120-pixel pane with minPerHeight 6 gives h =
    // 20, so m = 20, which lies inside [11, 24].
    const double d = std::ceil(static_cast<double>(dpi) / 127.0 * p.baseSize);
    const double h = paneHeight / p.minPerHeight;
    // A NaN height makes h < d false, so d is kept.
    double m = h < d ? h : d;
    // A negative density zeroes m whatever the height, and the clamp below then lifts it to the
    // minimum.
    if (d < 0.0) m = 0.0;
    const double size = m < p.minimum ? p.minimum : p.maximum < m ? p.maximum : m;
    foundation::Log::info(category,
                          "adjustedFont: dpi = %1, pane height = %2, base size = %3, min per height = %4, min = %5, "
                          "max = %6, returning size %7",
                          [&] {
                              return foundation::LogArgs{Format::integer(dpi),       Format::real(paneHeight),
                                                         Format::real(p.baseSize),   Format::real(p.minPerHeight),
                                                         Format::real(p.minimum),    Format::real(p.maximum),
                                                         Format::real(size)};
                          });
    return size;
}

}  // namespace render
