// Transforms applied to each frame a frame stream yields, channel by
// channel. A frame is padded with zeros or truncated to the transform size N,
// multiplied by the window and transformed; no normalisation is applied.
//
// A window whose length is not N fails with "Argument vectors must be of
// equal length"; an FFT object of another size with LengthFailure.
//
// Each transform object owns working buffers for a single frame. Copies made
// for one stream share them: the server is single-threaded and every call
// overwrites the buffers before reading them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/ComplexMatrix.h"
#include "foundation/Matrix.h"
#include "spectral/FFT.h"
#include "spectral/FrameStream.h"

namespace spectral {

// A run of `count` spectrum bins beginning at `start`.
struct BinBand {
    int64_t start = 0;
    int64_t count = 0;
};

// Magnitudes of bins 0 .. N/2 of the windowed frame, times a factor, one row
// per channel (a row-major matrix over one flat array); with a band, only the
// band's bins (a band reaching past bin N/2 raises ShapeFailure<double>).
class MagnitudeFrames {
public:
    MagnitudeFrames(FrameTransform transform, double factor, std::optional<BinBand> band = std::nullopt);

    foundation::RealMatrix operator()(const Frame &frame) const;
    // One channel of `length` samples into the N/2 + 1 scaled magnitudes.
    void channel(const double *samples, int64_t length, double *out) const;
    // The same for the bins of `band` only (band.count values), which must
    // lie within 0 .. N/2.
    void band(const double *samples, int64_t length, BinBand band, double *out) const;

    int64_t bins() const { return transform_.size / 2 + 1; }

private:
    FrameTransform transform_;
    double factor_;
    std::optional<BinBand> band_;
    mutable std::vector<double> windowed_, spectrum_;
};

// The interleaved spectrum (re, im of bins 0 .. N/2: N + 2 values) of the
// frame, windowed when a window is given and half-swapped (fftshift, the
// frame's centre at index 0) when asked; a complex matrix with one column of
// N/2 + 1 values per channel.
class InterleavedFrames {
public:
    enum class Shift { None, Centre };
    InterleavedFrames(FFTHandle fft, std::optional<WindowVector> window, Shift shift);

    foundation::ComplexMatrix operator()(const Frame &frame) const;
    void channel(const double *samples, int64_t length, double *out) const;

    int64_t size() const { return fft_.size(); }

private:
    FFTHandle fft_;
    std::optional<WindowVector> window_;
    Shift shift_;
    mutable std::vector<double> padded_, shifted_;
};

// The complete spectrum (re, im of all N bins: 2N values) of the unwindowed
// frame; a complex matrix with one column of N values per channel.
class CompleteFrames {
public:
    explicit CompleteFrames(FFTHandle fft);

    foundation::ComplexMatrix operator()(const Frame &frame) const;

private:
    FFTHandle fft_;
    mutable std::vector<double> padded_;
};

namespace FFTFrames {

// x[0 .. length - 1] brought to n values in out: cut, or followed by zeros.
void padTo(const double *x, int64_t length, int64_t n, double *out);
// The same frame times the window w of n values, in one pass: out[i] is
// x[i] * w[i], and 0.0 * w[i] past the samples.
void windowInto(const double *x, int64_t length, const double *w, int64_t n, double *out);
// Fail "Argument vectors must be of equal length" unless the lengths agree.
void checkEqualLengths(int64_t a, int64_t b);
// LengthFailure unless the FFT object has n points.
void checkFFTSize(const FFTHandle &fft, int64_t n);

}  // namespace FFTFrames

}  // namespace spectral
