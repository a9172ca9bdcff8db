// A real-input FFT of any size. The facade picks one of its two
// implementations by size (the FFTW-backed one for powers of two from 4
// upward, the plain DFT for every other size), holds it by value and checks
// the array arguments of each transform before calling it.
//
// Contract, for n = size and h = n / 2, bins k = 0 .. h:
//   forward:  re[k] = sum x[j] cos(2 pi j k / n), im[k] = -sum x[j] sin(2 pi j k / n); no scaling.
//   inverse:  bins above h are the conjugates of bins n - k; no scaling, so
//             forward then inverse gives n times the input. The imaginary
//             parts of bin 0 and (for even n) bin h take no part.
//   polar:    magnitude and atan2(im, re); cepstral: the inverse of
//             ln(mag + 1e-6) with no imaginary part.
#pragma once

#include "native/FFTImplementations.h"

#include <set>
#include <string>
#include <variant>

namespace kestrum {

class FFT {
public:
    // A negative size throws NativeException of kind InvalidSize. A size that no accelerated
    // implementation supports falls back to the plain DFT after a warning
    // on standard error. debugLevel 1 or more names the choice there.
    FFT(int size, int debugLevel = 0);
    ~FFT();
    FFT(const FFT &) = delete;
    FFT &operator=(const FFT &) = delete;

    // Arrays: realIn[n]; realOut, imagOut, magOut, phaseOut, imagIn, magIn,
    // phaseIn[h + 1]; complexOut, complexIn[2 (h + 1)]; inverse outputs and
    // cepOut[n]. A null array is reported on standard error and nothing is done.
    void forward(const double *realIn, double *realOut, double *imagOut);
    void forwardInterleaved(const double *realIn, double *complexOut);
    void forwardPolar(const double *realIn, double *magOut, double *phaseOut);
    void forwardMagnitude(const double *realIn, double *magOut);
    // forward and forwardInterleaved with all n bins: bins above h are the
    // conjugates of bins n - k (realOut, imagOut[n]; complexOut[2n]).
    void forwardComplete(const double *realIn, double *realOut, double *imagOut);
    void forwardInterleavedComplete(const double *realIn, double *complexOut);
    void forward(const float *realIn, float *realOut, float *imagOut);
    void forwardInterleaved(const float *realIn, float *complexOut);
    void forwardPolar(const float *realIn, float *magOut, float *phaseOut);
    void forwardMagnitude(const float *realIn, float *magOut);

    void inverse(const double *realIn, const double *imagIn, double *realOut);
    void inverseInterleaved(const double *complexIn, double *realOut);
    void inversePolar(const double *magIn, const double *phaseIn, double *realOut);
    void inverseCepstral(const double *magIn, double *cepOut);
    void inverse(const float *realIn, const float *imagIn, float *realOut);
    void inverseInterleaved(const float *complexIn, float *realOut);
    void inversePolar(const float *magIn, const float *phaseIn, float *realOut);
    void inverseCepstral(const float *magIn, float *cepOut);

    // The magnitude kernel of forwardMagnitude on a spectrum the caller holds:
    // out[k] = sqrt(re * re + im * im) for `bins` interleaved bins, and the
    // same times factor, the product rounded once.
    static void magnitudes(const double *spectrum, int bins, double *out);
    static void magnitudes(const double *spectrum, int bins, double factor, double *out);

    int getSize() const;
    int getSupportedPrecisions() const;
    void initFloat();
    void initDouble();

    // The names of the implementations built in: "vdsp" (powers of two,
    // over FFTW) and "dft".
    static std::set<std::string> getImplementations();
    static std::string getDefaultImplementation();
    // An empty name clears the default; an unknown name is refused with a warning.
    static void setDefaultImplementation(const std::string &name);

private:
    using Implementation = std::variant<FFTs::D_VDSP, FFTs::D_DFT>;
    static Implementation implementationFor(int size, int debugLevel);

    Implementation m_impl;
};

}  // namespace kestrum
