// Helpers that get spectra ready to draw: the scaled spectra of frames taken
// at render time, the reassigned points of a frame's spectrum, and the
// cutting of a spectrum's bins into the four fixed frequency bands the panes
// show.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/Vector.h"
#include "spectral/FFT.h"

namespace render::DisplaySpectrum {

// A frame: samples from `offset` on in a shared vector.
struct Frame {
    foundation::SharedVector<double> values;
    int64_t offset = 0;
};

// The spectra of frames, joined end to end: `bins` complex bins (re, im) per
// frame, in frame order.
struct Spectra {
    int64_t bins = 0;
    std::vector<double> interleaved;
};

// The n-point spectra of the frames scaled by 1 / n: a frame with fewer than
// n samples is transformed as if followed by zeros, a longer one from its
// offset. An FFT object of another size raises LengthFailure before any
// frame is transformed.
Spectra transformFrames(const std::vector<Frame> &frames, int64_t n, const spectral::FFTHandle &fft);

// One point of a reassigned spectrum: its position on the frequency axis,
// its time position and its magnitude.
struct Point {
    double position = 0.0;
    double time = 0.0;
    double magnitude = 0.0;
    friend bool operator==(const Point &, const Point &) = default;
};

// The points of one frame's interleaved spectrum: bin i at (i - c) x scale,
// c the imaginary part of bin i of `correction`, or at i x scale when its
// magnitude is below 1e-10. An odd-length spectrum raises "Argument vector
// must have even length"; a correction shorter than the spectrum raises
// SubscriptFailure.
std::vector<Point> reassignedPoints(const foundation::SharedVector<double> &spectrum,
                                    const foundation::SharedVector<double> &correction, double scale, double time);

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
