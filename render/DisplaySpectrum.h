// Spectra prepared for drawing at render time: a spectrum's bins cut into
// the fixed frequency bands of the spectral panes.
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

// The bands in the order used: 4 (4800 Hz up, closed at 4800 Hz when asked),
// 3 (1600 - 4800), 2 (700 - 1600), 1 (0 - 700).
std::vector<Band> bands(bool topClosed);

// The segments of a spectrum of `length` bins of an fftSize-point transform
// at `rate`: per band, start = floor(lower * fftSize / rate) and, with an
// upper bound, length = floor(upper * fftSize / rate + 1e-8) - start. A band
// starting at or past the end gives no segment; one reaching past it runs to
// the end (no length). OverflowFailure beyond 64 bits.
std::vector<foundation::Vector::Segment> bandSegments(int64_t length, int64_t fftSize, double rate, bool topClosed);

// The slices of `bins` for those segments, in band order.
std::vector<foundation::ElementSlice<double>> bandSlices(const foundation::SharedVector<double> &bins, int64_t fftSize,
                                                         double rate, bool topClosed);

}  // namespace render::DisplaySpectrum
