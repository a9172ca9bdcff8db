// Our real FFT over FFTW3, for doubles and floats: each direction is planned
// once per object, at its first use, with FFTW_ESTIMATE on the object's own
// aligned buffers; no transform allocates. Estimated plans do not depend on
// timing, so one input gives the same output bits in every process on a
// machine. Forward and inverse are unscaled (forward then inverse gives
// n times the input). Spectra are h + 1 interleaved complex bins, h = n / 2.
//
// The forward transform of an even size up to 4096 runs FFTW's complex
// transform of h points over the samples taken in pairs (x[2m] + i x[2m + 1])
// and splits its result into the n-point real spectrum here: at these sizes
// FFTW's estimated complex plans are much faster than its estimated real
// ones, and the split costs less than the difference. Other sizes use FFTW's
// real transform.
#pragma once

#include <cstddef>
#include <memory>

#include "foundation/Simd.h"

namespace kestrum::platform {

namespace simd = foundation::simd;

// An array of T aligned for FFTW, released through FFTW's allocator.
template <typename T>
struct AlignedRelease {
    void operator()(T *p) const;
};
template <typename T>
using AlignedBuffer = std::unique_ptr<T[], AlignedRelease<T>>;

template <typename T>
class RealFFT {
public:
    // n >= 1. Planning failure ends the process with a message.
    explicit RealFFT(int n);
    ~RealFFT();
    RealFFT(const RealFFT &) = delete;
    RealFFT &operator=(const RealFFT &) = delete;

    int size() const { return m_n; }
    int bins() const { return m_n / 2 + 1; }

    // Transforms n reals into complexOut (2 (h + 1) values). The imaginary
    // parts of bin 0 and, for even n, bin h are exactly +0.
    void forward(const T *realIn, T *complexOut);
    // The same with the split at the given level of foundation/Simd.h
    // (doubles only; floats and the sizes that do not split have one form),
    // which the process must be able to run.
    void forward(const T *realIn, T *complexOut, simd::Level level);
    // The same into the object's spectrum buffer, which it returns; valid
    // until the next transform.
    const T *forward(const T *realIn);

    // out[k] = sqrt(re * re + im * im) for the `bins` interleaved bins of
    // `spectrum`: each value rounded as the scalar expression would be, so
    // the vector forms used where the processor has them give the same bits.
    static void magnitudes(const T *spectrum, int bins, T *out);
    // The same times `factor`: out[k] = sqrt(re * re + im * im) * factor,
    // the product rounded once, so folding a scale into the kernel gives the
    // bits of scaling its output afterwards.
    static void magnitudes(const T *spectrum, int bins, T factor, T *out);

    // The buffer the caller fills with bins 0 .. h before inverse().
    T *spectrum();
    // Transforms the spectrum buffer into n reals. The imaginary parts of
    // bin 0 and (for even n) bin h are ignored. The buffer is consumed.
    void inverse(T *realOut);

private:
    struct Plans;

    int m_n;
    AlignedBuffer<T> m_real;      // n values
    AlignedBuffer<T> m_spectrum;  // 2 (h + 1) values
    std::unique_ptr<Plans> m_plans;
};

// RealFFT<double>::magnitudes at a given level.
void magnitudesIn(simd::Level level, const double *spectrum, int bins, double *out);
void magnitudesIn(simd::Level level, const double *spectrum, int bins, double factor, double *out);

extern template class RealFFT<double>;
extern template class RealFFT<float>;

}  // namespace kestrum::platform
