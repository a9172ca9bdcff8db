// FFT objects: the owner of one transform object of a fixed size, and the
// pairing of such an object with its analysis window that every frame stage
// is built on.
//
//   FFTHandle fft = FFTHandle::create(2048);        // one transform object
//   FrameTransform t = FFT::create(1024, Window::hann());  // + periodic window
//   fft.forwardMagnitude(frame, magnitudes);        // 2048 in, 1025 out
//
// Objects are not shared or looked up by size: each analysis stage creates
// its own, each time it is set up. Copies of a handle (the copies of one
// stream value) share its object, which is released once, with the last copy.
// All use is on the one thread of the process.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "native/FFT.h"
#include "spectral/Window.h"

namespace spectral {

class FFTHandle {
public:
    // A transform object of `size` points, owning its plans. A size beyond
    // 32 bits raises OverflowFailure before anything is made; an object that
    // could not be made (a negative size) is reported on standard error
    // ("caught exception 0", kestrum::constructOrRaise) and raises Fail
    // "Internal error: native object could not be created" of the native
    // failure's kind (InvalidSize for a negative size).
    static FFTHandle create(int64_t size);

    int64_t size() const { return size_; }
    kestrum::FFT *native() const { return native_.get(); }

    // The unscaled forward transforms of size() real samples at `in`:
    // magnitudes of bins 0 .. n/2 (n/2 + 1 values); re, im of bins 0 .. n/2
    // (n + 2 values); re, im of all n bins (2n values).
    void forwardMagnitude(const double *in, double *out) const;
    void forwardInterleaved(const double *in, double *out) const;
    void forwardInterleavedComplete(const double *in, double *out) const;
    // The n real values of the inverse transform of ln(m[k] + 1e-6) for the
    // n/2 + 1 magnitudes m.
    void inverseCepstral(const double *magnitudes, double *out) const;

    // The magnitude kernel of forwardMagnitude, for callers that hold the
    // spectrum: out[k] = |bin k| of `bins` interleaved bins, times factor
    // (each product rounded once) in the second form.
    static void magnitudes(const double *spectrum, int bins, double *out) {
        kestrum::FFT::magnitudes(spectrum, bins, out);
    }
    static void magnitudes(const double *spectrum, int bins, double factor, double *out) {
        kestrum::FFT::magnitudes(spectrum, bins, factor, out);
    }

private:
    FFTHandle(int64_t size, std::shared_ptr<kestrum::FFT> native) : size_(size), native_(std::move(native)) {}

    int64_t size_ = 0;
    std::shared_ptr<kestrum::FFT> native_;
};

using WindowVector = std::shared_ptr<const std::vector<double>>;

// The FFT object of a frame stage bound to its window: frames must have
// exactly `size` samples.
struct FrameTransform {
    int64_t size = 0;
    WindowVector window;
    FFTHandle fft;
};

namespace FFT {

// An FFT object of `size` points paired with the periodic window of `kind`
// of `size` points. Failures as FFTHandle::create.
FrameTransform create(int64_t size, const Window &kind);

// The same object paired with a window given as values.
FrameTransform withWindow(int64_t size, std::vector<double> window);

}  // namespace FFT

}  // namespace spectral
