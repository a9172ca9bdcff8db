// The kernels of the real transform with forms per instruction-set level
// (foundation/Simd.h): the magnitudes of a spectrum and the split of the
// forward transform. The forms taking a level run that one; every form gives
// the scalar form's bits (the split: but for the bits of a NaN, below).
#pragma once

#include "foundation/Simd.h"

namespace kestrum::platform::kernels {

namespace simd = foundation::simd;

// out[k] = sqrt(re * re + im * im) * factor for `bins` interleaved bins:
// the rounded squares, their rounded sum, its correctly rounded square root
// and that times the factor, rounded.
void magnitudes(simd::Level level, const double *spectrum, int bins, double factor, double *out);
void magnitudes(const double *spectrum, int bins, double factor, double *out);
void magnitudes(const float *spectrum, int bins, float factor, float *out);

// The real spectrum x (h + 1 interleaved bins) of n = 2h samples from z, the
// h-point complex transform of the samples taken in pairs, with the
// twiddles w laid out as RealFFT.cpp makes them. Floats have one form. Every
// level gives the same values; where the spectrum holds NaNs, which NaN
// (sign and payload) comes out may differ between levels.
void split(simd::Level level, const double *z, const double *w, int h, double *x);
void split(simd::Level level, const float *z, const float *w, int h, float *x);

}  // namespace kestrum::platform::kernels
