// The FFT's C interface over the facade.
#include "native/ks_fft.h"

#include "native/FFT.h"
#include "native/NativeAbort.h"

#include <iostream>

// Owns one facade FFT built for size n. An FFTHandle points to this struct, so ks_fft_delete frees
// it with a plain delete.
struct ks_fft {
    explicit ks_fft(int n) : fft(n, 0) {}
    kestrum::FFT fft;
};

namespace {

// Only a null handle is refused. The transform is then skipped and no output is written.
bool valid(FFTHandle h) {
    if (h) return true;
    std::cerr << "invalid fft object" << std::endl;
    return false;
}

// The input from its offset; a missing array stays missing, for the facade
// to report.
const double *at(const double *p, int offset) { return p ? p + offset : nullptr; }

// Runs one transform on a valid handle; nothing escapes to the caller.
template <typename F>
void transform(const char *where, FFTHandle h, F f) {
    // The null check runs inside the guard together with the transform. Capturing by reference
    // works because guardCall runs the lambda before transform returns.
    kestrum::guardCall(where, [&] {
        if (valid(h)) f(h->fft);
    });
}

}  // namespace

extern "C" FFTHandle ks_fft_new(int n) {
    // The guard's result is returned as it is; the header states that a negative size gives null.
    return kestrum::guardConstruction("ks_fft_new", [n] { return new ks_fft(n); });
}

// Deleting a null pointer does nothing in C++, so no check is needed; the handle must not be used
// again afterwards.
extern "C" void ks_fft_delete(FFTHandle h) { delete h; }

extern "C" void ks_fft_forward(FFTHandle h, const double *realIn, int offset, double *realOut, double *imagOut) {
    // The offset moves only the input. For n = 8, realOut and imagOut each receive h + 1 = 5
    // values from element 0.
    transform("ks_fft_forward", h, [&](kestrum::FFT &f) { f.forward(at(realIn, offset), realOut, imagOut); });
}

extern "C" void ks_fft_forward_complete(FFTHandle h, const double *realIn, int offset, double *realOut,
                                        double *imagOut) {
    // For n = 8, realOut and imagOut each receive all 8 bins.
    transform("ks_fft_forward_complete", h,
              [&](kestrum::FFT &f) { f.forwardComplete(at(realIn, offset), realOut, imagOut); });
}

extern "C" void ks_fft_forward_interleaved(FFTHandle h, const double *realIn, int offset, double *complexOut) {
    // For n = 8, complexOut receives 5 re/im pairs, which is 10 values.
    transform("ks_fft_forward_interleaved", h,
              [&](kestrum::FFT &f) { f.forwardInterleaved(at(realIn, offset), complexOut); });
}

extern "C" void ks_fft_forward_interleaved_complete(FFTHandle h, const double *realIn, int offset,
                                                    double *complexOut) {
    // For n = 8, complexOut receives 8 pairs, which is 16 values.
    transform("ks_fft_forward_interleaved_complete", h,
              [&](kestrum::FFT &f) { f.forwardInterleavedComplete(at(realIn, offset), complexOut); });
}

extern "C" void ks_fft_forward_magnitude(FFTHandle h, const double *realIn, int offset, double *magOut) {
    transform("ks_fft_forward_magnitude", h,
              [&](kestrum::FFT &f) { f.forwardMagnitude(at(realIn, offset), magOut); });
}

extern "C" void ks_fft_forward_polar(FFTHandle h, const double *realIn, int offset, double *magOut,
                                     double *phaseOut) {
    transform("ks_fft_forward_polar", h,
              [&](kestrum::FFT &f) { f.forwardPolar(at(realIn, offset), magOut, phaseOut); });
}

extern "C" void ks_fft_inverse(FFTHandle h, const double *realIn, int realOffset, const double *imagIn,
                               int imagOffset, double *realOut) {
    // Each input array takes its own offset. The result is unscaled, so forward then inverse at n
    // = 8 gives 8 times the input.
    transform("ks_fft_inverse", h,
              [&](kestrum::FFT &f) { f.inverse(at(realIn, realOffset), at(imagIn, imagOffset), realOut); });
}

extern "C" void ks_fft_inverse_interleaved(FFTHandle h, const double *complexIn, int offset, double *realOut) {
    transform("ks_fft_inverse_interleaved", h,
              [&](kestrum::FFT &f) { f.inverseInterleaved(at(complexIn, offset), realOut); });
}

extern "C" void ks_fft_inverse_polar(FFTHandle h, const double *magIn, int magOffset, const double *phaseIn,
                                     int phaseOffset, double *realOut) {
    transform("ks_fft_inverse_polar", h,
              [&](kestrum::FFT &f) { f.inversePolar(at(magIn, magOffset), at(phaseIn, phaseOffset), realOut); });
}

extern "C" void ks_fft_inverse_cepstral(FFTHandle h, const double *magIn, int offset, double *cepOut) {
    // Only the magnitude input takes an offset; cepOut is written from element 0.
    transform("ks_fft_inverse_cepstral", h, [&](kestrum::FFT &f) { f.inverseCepstral(at(magIn, offset), cepOut); });
}
