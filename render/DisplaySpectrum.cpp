/*
 * Gets spectra ready to draw. transformFrames runs one FFT per frame and appends each interleaved
 * spectrum scaled by 1 / n. reassignedPoints moves each bin of an interleaved spectrum by the
 * imaginary part of a correction spectrum. bandSlices cuts a bin vector at the segments
 * bandSegments derives from the fixed table in bands, so the slices come highest band first. The
 * functions share no state.
 */
#include "render/DisplaySpectrum.h"

#include <limits>

#include "foundation/ComplexVector.h"
#include "foundation/Failure.h"
#include "foundation/Real.h"
#include "foundation/VectorKernels.h"

namespace render::DisplaySpectrum {

using foundation::Rounding;
using foundation::Vector::Segment;

namespace {

// The vector kernels take int lengths, and both a negative count and one past int's maximum raise
// OverflowFailure.
int toInt(int64_t n) {
    if (n > std::numeric_limits<int>::max() || n < 0) throw foundation::OverflowFailure();
    return static_cast<int>(n);
}

}  // namespace

Spectra transformFrames(const std::vector<Frame> &frames, int64_t n, const spectral::FFTHandle &fft) {
    // The size is checked once, before any frame is transformed.
    if (fft.size() != n) throw foundation::LengthFailure();
    // n + 2 doubles hold n / 2 + 1 complex bins as (re, im) pairs: n = 1024 gives 1026 doubles and
    // 513 bins.
    const int64_t width = foundation::Checked::add(n, 2);
    Spectra out;
    out.bins = n / 2 + 1;
    out.interleaved.reserve(static_cast<size_t>(width) * frames.size());
    std::vector<double> padded, spectrum(static_cast<size_t>(width));
    for (const Frame &f : frames) {
        // available counts the samples from the offset to the end; a negative offset or an offset
        // past the end raises SubscriptFailure.
        const int64_t available = static_cast<int64_t>(f.values->size()) - f.offset;
        if (f.offset < 0 || available < 0) throw foundation::SubscriptFailure();
        const double *in = f.values->data() + f.offset;
        // A short frame is copied into a zero-filled n-sample buffer reused across frames; a long
        // enough frame is read in place from its offset.
        if (available < n) {
            padded.assign(static_cast<size_t>(n), 0.0);
            std::copy(in, in + available, padded.begin());
            in = padded.data();
        }
        // Zeroing first means any slot the transform leaves unwritten reads as zero, not as the
        // previous frame's value.
        std::fill(spectrum.begin(), spectrum.end(), 0.0);
        fft.forwardInterleaved(in, spectrum.data());
        // The frame's width doubles are appended at the end, and the scaled spectrum is written
        // straight into them.
        const size_t at = out.interleaved.size();
        out.interleaved.resize(at + static_cast<size_t>(width));
        foundation::vectors::scale(out.interleaved.data() + at, spectrum.data(), 0, toInt(width),
                                   1.0 / static_cast<double>(n));
    }
    return out;
}

std::vector<Point> reassignedPoints(const foundation::SharedVector<double> &spectrum,
                                    const foundation::SharedVector<double> &correction, double scale, double time) {
    foundation::ComplexVector::checkEvenLength(foundation::ComplexVector::whole(spectrum));
    const size_t m = spectrum->size() / 2;
    if (correction->size() < spectrum->size()) throw foundation::SubscriptFailure();
    std::vector<double> magnitudes(m);
    foundation::vectors::cartesianInterleavedToMagnitudes(magnitudes.data(), spectrum->data(), 0,
                                                          toInt(static_cast<int64_t>(m)));
    std::vector<Point> out(m);
    for (size_t i = 0; i < m; ++i) {
        const double bin = static_cast<double>(i);
        // A bin with magnitude below 1e-10 stays at its index; otherwise the correction's
        // imaginary part is subtracted, so bin 10 with 0.25 sits at 9.75 × scale.
        const double position = magnitudes[i] < 1e-10 ? bin : bin - (*correction)[2 * i + 1];
        out[i] = Point{position * scale, time, magnitudes[i]};
    }
    return out;
}

std::vector<Band> bands(bool topClosed) {
    return {Band{4, 4800.0, topClosed ? std::optional<double>(4800.0) : std::nullopt}, Band{3, 1600.0, 4800.0},
            Band{2, 700.0, 1600.0}, Band{1, 0.0, 700.0}};
}

std::vector<Segment> bandSegments(int64_t length, int64_t fftSize, double rate, bool topClosed) {
    // Hertz times fftSize / rate is a bin position: 2048 points at 48000 Hz give about 0.0427 bins
    // per hertz.
    const double binsPerHz = double(fftSize) / rate;
    std::vector<Segment> out;
    for (const Band &b : bands(topClosed)) {
        // At 2048 points and 48000 Hz in 1025 bins, band 1 covers bins 0 to 29, band 2 29 to 68
        // and band 3 68 to 204, while band 4 starts at 204 and is left open to the end unless
        // topClosed.
        int64_t start = foundation::Real::toInt64(b.lower * binsPerHz, Rounding::Floor);
        // A band whose first bin lies at or past the spectrum's end is left out.
        if (start >= length) continue;
        std::optional<int64_t> count;
        if (b.upper) {
            int64_t end = foundation::Real::toInt64(*b.upper * binsPerHz + 1e-8, Rounding::Floor);
            int64_t n = foundation::Checked::sub(end, start);
            // count stays absent when the band would overrun, which leaves the segment open to the
            // spectrum's end.
            if (foundation::Checked::add(start, n) <= length) count = n;
        }
        out.push_back(Segment{start, b.number, count});
    }
    return out;
}

std::vector<foundation::ElementSlice<double>> bandSlices(const foundation::SharedVector<double> &bins, int64_t fftSize,
                                                         double rate, bool topClosed) {
    return foundation::Vector::sliceList(bins, bandSegments(int64_t(bins->size()), fftSize, rate, topClosed));
}

}  // namespace render::DisplaySpectrum
