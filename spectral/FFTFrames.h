// What the spectral streams do to each frame, one channel at a time: bring
// it to the transform's length N (zeros after a short frame, a long one cut),
// apply the window, run the FFT and keep the raw, unscaled result.
//
// A window of any length but N throws "Argument vectors must be of equal
// length"; an FFT object of another size throws LengthFailure.
//
// The objects hold scratch arrays sized for one frame, and the copies a
// stream makes share them. That is safe here: everything runs on one
// thread, and each call writes its scratch before it reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/ComplexMatrix.h"
#include "foundation/Matrix.h"
#include "foundation/Simd.h"
#include "spectral/FFT.h"
#include "spectral/FrameStream.h"

namespace spectral {

// A run of `count` spectrum bins beginning at `start`.
struct BinBand {
    int64_t start = 0;
    int64_t count = 0;
};

// Scratch of doubles whose first value lies on a 64-byte boundary: the FFT
// runs on such input where it is, while input aligned otherwise than its own
// buffer is first copied there. The place is found again at every use, so a
// copy of the scratch is as good as the original.
class AlignedScratch {
public:
    // Room for n values.
    double *get(size_t n);

private:
    std::vector<double> values_;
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
    mutable AlignedScratch windowed_;
    mutable std::vector<double> spectrum_;
};

// Bins 0 .. N/2 of the frame as re, im pairs (N + 2 values), the window
// applied if there is one; with Shift::Centre the two halves of the frame
// change places first, so that phases count from its middle sample. One
// column of N/2 + 1 complex values per channel.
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

// All N bins of the frame, no window, as re, im pairs (2N values): the
// upper half mirrors the lower one conjugated. One column of N complex
// values per channel.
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
// x[i] * w[i], and 0.0 * w[i] past the samples. Built for each level of
// foundation/Simd.h; the second form runs the given one.
void windowInto(const double *x, int64_t length, const double *w, int64_t n, double *out);
void windowInto(foundation::simd::Level level, const double *x, int64_t length, const double *w, int64_t n,
                double *out);
// Fail "Argument vectors must be of equal length" unless the lengths agree.
void checkEqualLengths(int64_t a, int64_t b);
// LengthFailure unless the FFT object has n points.
void checkFFTSize(const FFTHandle &fft, int64_t n);

}  // namespace FFTFrames

}  // namespace spectral
