/*
 * Wraps the native transform object. create checks that the size fits an int and builds the object
 * through the native constructor helper. The handle's transforms forward to that object, and the
 * FFT namespace pairs a fresh handle with its window.
 */
#include "spectral/FFT.h"

#include <climits>

#include "foundation/Failure.h"
#include "native/NativeAbort.h"

namespace spectral {

namespace {

int checkedSize(int64_t size) {
    // Only the int range is checked here, so a negative size reaches the native constructor, which
    // reports it.
    if (size < INT_MIN || size > INT_MAX) throw foundation::OverflowFailure();
    return static_cast<int>(size);
}

}  // namespace

FFTHandle FFTHandle::create(int64_t size) {
    const int n = checkedSize(size);
    std::shared_ptr<kestrum::FFT> native =
        kestrum::constructOrRaise("spectral::FFTHandle::create", [n] { return std::make_unique<kestrum::FFT>(n, 0); });
    return FFTHandle(size, std::move(native));
}

void FFTHandle::forwardMagnitude(const double *in, double *out) const {
    native_->forwardMagnitude(in, out);
}

void FFTHandle::forwardInterleaved(const double *in, double *out) const {
    native_->forwardInterleaved(in, out);
}

void FFTHandle::forwardInterleavedComplete(const double *in, double *out) const {
    native_->forwardInterleavedComplete(in, out);
}

void FFTHandle::inverseCepstral(const double *magnitudes, double *out) const {
    native_->inverseCepstral(magnitudes, out);
}

namespace FFT {

FrameTransform create(int64_t size, const Window &kind) {
    // The check runs before Window::periodic, so an oversized size fails before any window values
    // are built.
    checkedSize(size);
    return withWindow(size, Window::periodic(size, kind));
}

FrameTransform withWindow(int64_t size, std::vector<double> window) {
    FFTHandle fft = FFTHandle::create(size);
    return FrameTransform{size, std::make_shared<const std::vector<double>>(std::move(window)), std::move(fft)};
}

}  // namespace FFT

}  // namespace spectral
