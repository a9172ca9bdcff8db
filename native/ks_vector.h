// The C surface of the vector kernels of foundation/VectorKernels.h, one
// v_ function each. Vector kernels over arrays of doubles. Each input array is followed by the
// element offset it is read from; outputs are written from element 0. A count
// below 1 leaves every output untouched (reductions return 0.0). An output may
// be the first input itself at offset 0; the second input must not overlap it.
// The offsets of v_multiply_cartesian_interleaved and
// v_divide_cartesian_interleaved count complex pairs, all others elements.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Element-wise arithmetic, i = 0 .. n-1.
void v_add(double *out, const double *a, int aOffset, const double *b, int bOffset, int n);
void v_subtract(double *out, const double *a, int aOffset, const double *b, int bOffset, int n);
// out[i] = a[i] + gain * b[i] with one rounding (fused multiply-add).
void v_add_with_gain(double *out, const double *a, int aOffset, const double *b, int bOffset, int n, double gain);
void v_multiply(double *out, const double *a, int aOffset, const double *b, int bOffset, int n);
void v_divide(double *out, const double *a, int aOffset, const double *b, int bOffset, int n);
// out[i] = (a[i] + b[i]) * 0.5, the sum rounded before halving.
void v_mix_2(double *out, const double *a, int aOffset, const double *b, int bOffset, int n);
void v_increment(double *out, const double *in, int offset, int n, double value);
void v_scale(double *out, const double *in, int offset, int n, double factor);
void v_square(double *out, const double *in, int offset, int n);
void v_abs(double *out, const double *in, int offset, int n);
void v_log(double *out, const double *in, int offset, int n);
void v_exp(double *out, const double *in, int offset, int n);
void v_sqrt(double *out, const double *in, int offset, int n);

// Reductions, added in increasing index order from 0.0.
double v_sum(const double *in, int offset, int n);
double v_multiply_and_sum(const double *a, int aOffset, const double *b, int bOffset, int n);
// The first of equal extremes; a NaN never replaces the current extreme.
double v_min(const double *in, int offset, int n);
double v_max(const double *in, int offset, int n);
double v_mean(const double *in, int offset, int n);
double v_rms(const double *in, int offset, int n);

// Interleaving and reordering.
void v_interleave_2(double *out, const double *a, int aOffset, const double *b, int bOffset, int n);
void v_deinterleave_2(double *outA, double *outB, const double *in, int offset, int n);
// Copies n values, then swaps out[i] and out[i + n/2] for i < n/2: for odd n
// the last element stays last.
void v_fftshift(double *out, const double *in, int offset, int n);

// Complex conversions and arithmetic.
void v_cartesian_to_magnitudes(double *out, const double *re, int reOffset, const double *im, int imOffset, int n);
void v_cartesian_to_polar(double *magOut, double *phaseOut, const double *re, int reOffset, const double *im,
                          int imOffset, int n);
void v_polar_to_cartesian(double *reOut, double *imOut, const double *mag, int magOffset, const double *phase,
                          int phaseOffset, int n);
void v_cartesian_interleaved_to_magnitudes(double *out, const double *in, int offset, int n);
void v_cartesian_interleaved_to_polar(double *magOut, double *phaseOut, const double *in, int offset, int n);
void v_polar_to_cartesian_interleaved(double *out, const double *mag, int magOffset, const double *phase,
                                      int phaseOffset, int n);
void v_multiply_cartesian_interleaved(double *out, const double *a, int aOffset, const double *b, int bOffset,
                                      int n);
// out pair i = a pair i / b pair i.
void v_divide_cartesian_interleaved(double *out, const double *a, int aOffset, const double *b, int bOffset,
                                    int n);

#ifdef __cplusplus
}
#endif
