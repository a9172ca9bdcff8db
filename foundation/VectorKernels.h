// Vector kernels over arrays of doubles (their C surface is native/ks_vector.h). Each input array is followed by the
// element offset it is read from; outputs are written from element 0. A count
// below 1 leaves every output untouched (reductions return 0.0). An output may
// be the first input itself at offset 0; the second input must not overlap it.
// The offsets of multiplyCartesianInterleaved and
// divideCartesianInterleaved count complex pairs, all others elements.
#pragma once

#include "foundation/Simd.h"

#include <cstdint>

namespace foundation::vectors {

// Element-wise arithmetic, i = 0 .. n-1.
void add(double *out, const double *a, int aOffset, const double *b, int bOffset, int n);
void subtract(double *out, const double *a, int aOffset, const double *b, int bOffset, int n);
// out[i] = a[i] + gain * b[i] with one rounding (fused multiply-add).
void addWithGain(double *out, const double *a, int aOffset, const double *b, int bOffset, int n, double gain);
void multiply(double *out, const double *a, int aOffset, const double *b, int bOffset, int n);
void divide(double *out, const double *a, int aOffset, const double *b, int bOffset, int n);
// out[i] = (a[i] + b[i]) * 0.5, the sum rounded before halving; built for
// each level of foundation/Simd.h, the second form at the given one.
void mix2(double *out, const double *a, int aOffset, const double *b, int bOffset, int n);
void mix2(simd::Level level, double *out, const double *a, int aOffset, const double *b, int bOffset, int n);
void increment(double *out, const double *in, int offset, int n, double value);
void scale(double *out, const double *in, int offset, int n, double factor);
void square(double *out, const double *in, int offset, int n);
void abs(double *out, const double *in, int offset, int n);
void log(double *out, const double *in, int offset, int n);
void exp(double *out, const double *in, int offset, int n);
void sqrt(double *out, const double *in, int offset, int n);

// Reductions, added in increasing index order from 0.0.
double sum(const double *in, int offset, int n);
double multiplyAndSum(const double *a, int aOffset, const double *b, int bOffset, int n);
// The first of equal extremes; a NaN never replaces the current extreme.
double min(const double *in, int offset, int n);
double max(const double *in, int offset, int n);
double mean(const double *in, int offset, int n);
double rms(const double *in, int offset, int n);

// Interleaving and reordering.
void interleave2(double *out, const double *a, int aOffset, const double *b, int bOffset, int n);
void deinterleave2(double *outA, double *outB, const double *in, int offset, int n);
// Copies n values, then swaps out[i] and out[i + n/2] for i < n/2: for odd n
// the last element stays last.
void fftshift(double *out, const double *in, int offset, int n);

// Complex conversions and arithmetic.
void cartesianToMagnitudes(double *out, const double *re, int reOffset, const double *im, int imOffset, int n);
void cartesianToPolar(double *magOut, double *phaseOut, const double *re, int reOffset, const double *im,
                          int imOffset, int n);
void polarToCartesian(double *reOut, double *imOut, const double *mag, int magOffset, const double *phase,
                          int phaseOffset, int n);
void cartesianInterleavedToMagnitudes(double *out, const double *in, int offset, int n);
void cartesianInterleavedToPolar(double *magOut, double *phaseOut, const double *in, int offset, int n);
void polarToCartesianInterleaved(double *out, const double *mag, int magOffset, const double *phase,
                                      int phaseOffset, int n);
void multiplyCartesianInterleaved(double *out, const double *a, int aOffset, const double *b, int bOffset,
                                      int n);
// out pair i = a pair i / b pair i.
void divideCartesianInterleaved(double *out, const double *a, int aOffset, const double *b, int bOffset,
                                    int n);

// Between the 64-bit reals of the analyses and the 32-bit floats of the
// stores and payloads, i = 0 .. n-1: narrow rounds each value to the nearest
// float, widen is exact. Nothing is written for n < 1.
void narrow(float *out, const double *in, int64_t n);
void widen(double *out, const float *in, int64_t n);
// The sum of |a[i] - b[i]| over i < n, added in increasing index order from
// 0.0 (0.0 for n < 1).
double manhattanDistance(const double *a, const double *b, int64_t n);

// The Hann window and its time derivative applied in the frequency domain to
// an interleaved half spectrum of n doubles (n / 2 bins, bin 0 first, the
// highest bin last); neighbours beyond either end are taken by conjugate
// symmetry. in and out must be separate arrays. For n < 4 (fewer than two
// bins) the windowed spectrum is 0.5 * in and its derivative 0. Each is built
// for the levels of foundation/Simd.h; the forms taking a level run that one.
void postHann(const double *in, double *out, int64_t n);
void postHannDeriv(const double *in, double *out, int64_t n);
// Bin k (re, im) of postHannDeriv's output, computed alone, to the same bits.
// n even, 0 <= k < n / 2.
void postHannDerivBin(const double *in, int64_t n, int64_t k, double *out);
void postHann(simd::Level level, const double *in, double *out, int64_t n);
void postHannDeriv(simd::Level level, const double *in, double *out, int64_t n);
void postHannDerivBin(simd::Level level, const double *in, int64_t n, int64_t k, double *out);

}  // namespace foundation::vectors
