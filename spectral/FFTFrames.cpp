/*
 * Turns a frame's channels into spectra for the frame stages. Samples are cut or zero-padded to
 * the transform size, optionally windowed through a loop dispatched by SIMD level, then
 * transformed and written per channel into one shared array that becomes a matrix. MagnitudeFrames
 * keeps a band of scaled magnitudes, InterleavedFrames the half spectrum with an optional centring
 * shift, and CompleteFrames the full spectrum with no window. Their scratch buffers are members
 * reused by every call on the same object, so each call overwrites the previous one's scratch.
 */
#include "spectral/FFTFrames.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "foundation/Failure.h"
#include "foundation/Simd.h"
#include "foundation/VectorKernels.h"

namespace spectral {

using foundation::ComplexMatrix;
using foundation::RealMatrix;
using foundation::StorageOrder;

namespace FFTFrames {

void padTo(const double *x, int64_t length, int64_t n, double *out) {
    // Copies the first min(length, n) samples and zero-fills the rest: length 3 with n 5 gives x0
    // x1 x2 0 0, and length 7 with n 5 keeps x0 to x4.
    int64_t m = std::min(length, n);
    std::copy(x, x + m, out);
    std::fill(out + m, out + n, 0.0);
}

namespace {

// Plain products, nothing fused: every level's build of this loop rounds
// alike.
[[gnu::always_inline]] inline void windowLoop(const double *x, int64_t length, const double *w, int64_t n,
                                              double *out) {
    // Clamping treats a negative length as no samples and a length beyond n as exactly n.
    const int64_t m = std::clamp<int64_t>(length, 0, n);
    for (int64_t i = 0; i < m; ++i) out[i] = x[i] * w[i];
    // The tail is zero times the weight rather than plain zero, so it matches windowing
    // zero-padded samples: a negative weight gives -0.0 and a non-finite one gives NaN.
    for (int64_t i = m; i < n; ++i) out[i] = 0.0 * w[i];
}
void windowScalar(const double *x, int64_t length, const double *w, int64_t n, double *out) {
    windowLoop(x, length, w, n, out);
}
KS_SIMD_AVX2 void windowAvx2(const double *x, int64_t length, const double *w, int64_t n, double *out) {
    windowLoop(x, length, w, n, out);
}
KS_SIMD_AVX512 void windowAvx512(const double *x, int64_t length, const double *w, int64_t n, double *out) {
    windowLoop(x, length, w, n, out);
}

}  // namespace

void windowInto(foundation::simd::Level level, const double *x, int64_t length, const double *w, int64_t n,
                double *out) {
    // All three variants run the same loop under different target attributes; pick chooses one
    // from the level.
    foundation::simd::pick(level, windowScalar, windowAvx2, windowAvx512)(x, length, w, n, out);
}

void windowInto(const double *x, int64_t length, const double *w, int64_t n, double *out) {
    windowInto(foundation::simd::level(), x, length, w, n, out);
}

void checkEqualLengths(int64_t a, int64_t b) {
    if (a != b) throw foundation::Fail("Argument vectors must be of equal length");
}

void checkFFTSize(const FFTHandle &fft, int64_t n) {
    if (fft.size() != n) throw foundation::LengthFailure();
}

}  // namespace FFTFrames

namespace {

int kernelCount(int64_t n) {
    // Kernels take int counts, so a count outside the int range raises OverflowFailure instead of
    // wrapping.
    if (n < INT_MIN || n > INT_MAX) throw foundation::OverflowFailure();
    return static_cast<int>(n);
}

// The channels' re, im runs, laid end to end, seen as a complex matrix with
// a column per channel.
ComplexMatrix complexColumns(std::vector<double> &&joined, int64_t channels, int64_t valuesPerChannel) {
    return ComplexMatrix::fromFlat(StorageOrder::ColumnMajor, {channels, valuesPerChannel},
                                   foundation::share(std::move(joined)));
}

}  // namespace

double *AlignedScratch::get(size_t n) {
    constexpr size_t boundary = 64;
    // Adding 64 bytes of spare doubles guarantees that n doubles still fit after std::align moves
    // the start to a 64-byte boundary. For example, n = 2048 allocates 2056 doubles. A later get
    // that resizes invalidates earlier pointers.
    values_.resize(n + boundary / sizeof(double));
    void *p = values_.data();
    size_t room = values_.size() * sizeof(double);
    return static_cast<double *>(std::align(boundary, n * sizeof(double), p, room));
}

MagnitudeFrames::MagnitudeFrames(FrameTransform transform, double factor, std::optional<BinBand> band)
    : transform_(std::move(transform)), factor_(factor), band_(band) {}

// Windowed samples go to scratch, the FFT writes a scratch spectrum, and the
// band's scaled magnitudes land straight in `out`.
void MagnitudeFrames::band(const double *samples, int64_t length, BinBand band, double *out) const {
    const int64_t n = transform_.size;
    FFTFrames::checkEqualLengths(static_cast<int64_t>(transform_.window->size()), n);
    double *windowed = windowed_.get(static_cast<size_t>(n));
    FFTFrames::windowInto(samples, length, transform_.window->data(), n, windowed);
    FFTFrames::checkFFTSize(transform_.fft, n);
    // forwardInterleaved writes n + 2 values, the re and im of bins 0 to n/2.
    spectrum_.resize(static_cast<size_t>(n + 2));
    transform_.fft.forwardInterleaved(windowed, spectrum_.data());
    // Bin b starts at index 2b of the interleaved spectrum. The band is not range-checked here;
    // operator() checks it, and channel passes the full band.
    FFTHandle::magnitudes(spectrum_.data() + 2 * band.start, kernelCount(band.count), factor_,
                                                   out);
}

void MagnitudeFrames::channel(const double *samples, int64_t length, double *out) const {
    band(samples, length, BinBand{0, bins()}, out);
}

// A row per channel, every row in one shared array.
RealMatrix MagnitudeFrames::operator()(const Frame &frame) const {
    BinBand band = band_.value_or(BinBand{0, bins()});
    // Comparing start with bins() - count avoids overflowing start + count. With bins() 1025,
    // start 1000 and count 30, 1000 > 995 raises ShapeFailure.
    if (band.start < 0 || band.count < 0 || band.start > bins() - band.count) throw foundation::ShapeFailure<double>();
    const auto rows = static_cast<int64_t>(frame.channels.size());
    // With no channels, the result is an empty 0 by count matrix and no transform runs.
    if (rows == 0) return RealMatrix::constant(StorageOrder::RowMajor, {0, band.count}, 0.0);
    std::vector<double> values(static_cast<size_t>(foundation::Checked::mul(rows, band.count)));
    for (int64_t c = 0; c < rows; ++c)
        this->band(frame.channels[static_cast<size_t>(c)], frame.length, band, values.data() + c * band.count);
    return RealMatrix::fromFlat(StorageOrder::RowMajor, {rows, band.count}, foundation::share(std::move(values)));
}

InterleavedFrames::InterleavedFrames(FFTHandle fft, std::optional<WindowVector> window, Shift shift)
    : fft_(std::move(fft)), window_(std::move(window)), shift_(shift) {}

void InterleavedFrames::channel(const double *samples, int64_t length, double *out) const {
    const int64_t n = fft_.size();
    padded_.resize(static_cast<size_t>(n));
    const int count = kernelCount(n);
    if (window_) {
        FFTFrames::checkEqualLengths(static_cast<int64_t>((*window_)->size()), n);
        FFTFrames::windowInto(samples, length, (*window_)->data(), n, padded_.data());
    } else {
        FFTFrames::padTo(samples, length, n, padded_.data());
    }
    const double *input = padded_.data();
    // Centre swaps the halves of the padded frame so its middle sample comes first before the
    // transform.
    if (shift_ == Shift::Centre) {
        shifted_.resize(static_cast<size_t>(n));
        foundation::vectors::fftshift(shifted_.data(), padded_.data(), 0, count);
        input = shifted_.data();
    }
    FFTFrames::checkFFTSize(fft_, n);
    std::fill(out, out + n + 2, 0.0);
    fft_.forwardInterleaved(input, out);
}

ComplexMatrix InterleavedFrames::operator()(const Frame &frame) const {
    const int64_t n = fft_.size();
    const int64_t channels = static_cast<int64_t>(frame.channels.size());
    // Each channel gets a run of n + 2 doubles; n = 2048 gives 2050 doubles, read below as 1025
    // complex bins.
    std::vector<double> joined(static_cast<size_t>(foundation::Checked::mul(channels, n + 2)), 0.0);
    for (int64_t c = 0; c < channels; ++c) channel(frame.channels[static_cast<size_t>(c)], frame.length, joined.data() + c * (n + 2));
    return complexColumns(std::move(joined), channels, n / 2 + 1);
}

CompleteFrames::CompleteFrames(FFTHandle fft) : fft_(std::move(fft)) {}

ComplexMatrix CompleteFrames::operator()(const Frame &frame) const {
    const int64_t n = fft_.size();
    const int64_t channels = static_cast<int64_t>(frame.channels.size());
    // Each channel takes 2n doubles, which is n complex bins; samples are only cut or padded, with
    // no window.
    std::vector<double> joined(static_cast<size_t>(foundation::Checked::mul(channels, 2 * n)), 0.0);
    padded_.resize(static_cast<size_t>(n));
    for (int64_t c = 0; c < channels; ++c) {
        FFTFrames::padTo(frame.channels[static_cast<size_t>(c)], frame.length, n, padded_.data());
        fft_.forwardInterleavedComplete(padded_.data(), joined.data() + c * 2 * n);
    }
    return complexColumns(std::move(joined), channels, n);
}

}  // namespace spectral
