#include "spectral/FFTFrames.h"

#include <algorithm>
#include <climits>

#include "foundation/Failure.h"
#include "native/ks_vector.h"

namespace spectral {

using foundation::ComplexMatrix;
using foundation::RealMatrix;
using foundation::StorageOrder;

namespace FFTFrames {

void padTo(const double *x, int64_t length, int64_t n, double *out) {
    int64_t m = std::min(length, n);
    std::copy(x, x + m, out);
    std::fill(out + m, out + n, 0.0);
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
    if (n < INT_MIN || n > INT_MAX) throw foundation::OverflowFailure();
    return static_cast<int>(n);
}

// The interleaved columns of a complex matrix, one per channel, joined end
// to end.
ComplexMatrix complexColumns(std::vector<double> &&joined, int64_t channels, int64_t valuesPerChannel) {
    return ComplexMatrix::fromFlat(StorageOrder::ColumnMajor, {channels, valuesPerChannel},
                                   foundation::share(std::move(joined)));
}

}  // namespace

MagnitudeFrames::MagnitudeFrames(FrameTransform transform, double factor, std::optional<BinBand> band)
    : transform_(std::move(transform)), factor_(factor), band_(band) {}

void MagnitudeFrames::channel(const double *samples, int64_t length, double *out) const {
    const int64_t n = transform_.size;
    windowed_.resize(static_cast<size_t>(n));
    magnitudes_.resize(static_cast<size_t>(bins()));
    FFTFrames::padTo(samples, length, n, windowed_.data());
    FFTFrames::checkEqualLengths(static_cast<int64_t>(transform_.window->size()), n);
    const int count = kernelCount(n);
    v_multiply(windowed_.data(), windowed_.data(), 0, transform_.window->data(), 0, count);
    FFTFrames::checkFFTSize(transform_.fft, n);
    std::fill(magnitudes_.begin(), magnitudes_.end(), 0.0);
    transform_.fft.forwardMagnitude(windowed_.data(), magnitudes_.data());
    v_scale(out, magnitudes_.data(), 0, kernelCount(bins()), factor_);
}

RealMatrix MagnitudeFrames::operator()(const Frame &frame) const {
    BinBand band = band_.value_or(BinBand{0, bins()});
    if (band.start < 0 || band.count < 0 || band.start > bins() - band.count) throw foundation::ShapeFailure<double>();
    std::vector<std::vector<double>> rows;
    rows.reserve(frame.channels.size());
    std::vector<double> spectrum(static_cast<size_t>(bins()));
    for (const double *samples : frame.channels) {
        channel(samples, frame.length, spectrum.data());
        auto first = spectrum.begin() + band.start;
        rows.emplace_back(first, first + band.count);
    }
    if (rows.empty()) return RealMatrix::constant(StorageOrder::RowMajor, {0, band.count}, 0.0);
    return RealMatrix::fromVectorList(std::move(rows), StorageOrder::RowMajor);
}

InterleavedFrames::InterleavedFrames(FFTHandle fft, std::optional<WindowVector> window, Shift shift)
    : fft_(std::move(fft)), window_(std::move(window)), shift_(shift) {}

void InterleavedFrames::channel(const double *samples, int64_t length, double *out) const {
    const int64_t n = fft_.size();
    padded_.resize(static_cast<size_t>(n));
    FFTFrames::padTo(samples, length, n, padded_.data());
    const int count = kernelCount(n);
    if (window_) {
        FFTFrames::checkEqualLengths(static_cast<int64_t>((*window_)->size()), n);
        v_multiply(padded_.data(), padded_.data(), 0, (*window_)->data(), 0, count);
    }
    const double *input = padded_.data();
    if (shift_ == Shift::Centre) {
        shifted_.resize(static_cast<size_t>(n));
        v_fftshift(shifted_.data(), padded_.data(), 0, count);
        input = shifted_.data();
    }
    FFTFrames::checkFFTSize(fft_, n);
    std::fill(out, out + n + 2, 0.0);
    fft_.forwardInterleaved(input, out);
}

ComplexMatrix InterleavedFrames::operator()(const Frame &frame) const {
    const int64_t n = fft_.size();
    const int64_t channels = static_cast<int64_t>(frame.channels.size());
    std::vector<double> joined(static_cast<size_t>(foundation::Checked::mul(channels, n + 2)), 0.0);
    for (int64_t c = 0; c < channels; ++c) channel(frame.channels[static_cast<size_t>(c)], frame.length, joined.data() + c * (n + 2));
    return complexColumns(std::move(joined), channels, n / 2 + 1);
}

CompleteFrames::CompleteFrames(FFTHandle fft) : fft_(std::move(fft)) {}

ComplexMatrix CompleteFrames::operator()(const Frame &frame) const {
    const int64_t n = fft_.size();
    const int64_t channels = static_cast<int64_t>(frame.channels.size());
    std::vector<double> joined(static_cast<size_t>(foundation::Checked::mul(channels, 2 * n)), 0.0);
    padded_.resize(static_cast<size_t>(n));
    for (int64_t c = 0; c < channels; ++c) {
        FFTFrames::padTo(frame.channels[static_cast<size_t>(c)], frame.length, n, padded_.data());
        fft_.forwardInterleavedComplete(padded_.data(), joined.data() + c * 2 * n);
    }
    return complexColumns(std::move(joined), channels, n);
}

}  // namespace spectral
