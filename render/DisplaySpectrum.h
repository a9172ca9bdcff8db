// Helpers that get a spectrum ready to draw: cutting its bins into the four
// fixed frequency bands the panes show.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/Vector.h"

namespace render::DisplaySpectrum {

// A frequency band: its number, lower bound and (optional) upper bound in Hz.
struct Band {
    int64_t number = 0;
    double lower = 0.0;
    std::optional<double> upper;
};

// Highest band first: 4 from 4800 Hz (open-ended unless topClosed, which
// shuts it at 4800 Hz), 3 for 1600-4800 Hz, 2 for 700-1600 Hz, 1 below 700 Hz.
std::vector<Band> bands(bool topClosed);

// Where each band lies in a spectrum of `length` bins (fftSize-point
// transform at `rate`). Both edges are bin positions rounded down; the upper
// edge gets a 1e-8 nudge so an exact bin boundary is not lost to rounding.
// Bands that begin past the last bin are skipped, and a band that would
// overrun the spectrum is left open to its end. Bin numbers beyond 64 bits
// raise the overflow failure.
std::vector<foundation::Vector::Segment> bandSegments(int64_t length, int64_t fftSize, double rate, bool topClosed);

// `bins` cut at those segments, highest band first.
std::vector<foundation::ElementSlice<double>> bandSlices(const foundation::SharedVector<double> &bins, int64_t fftSize,
                                                         double rate, bool topClosed);

}  // namespace render::DisplaySpectrum
