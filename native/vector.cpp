// The C surface of the vector kernels: each v_ function runs the kernel of
// the same name in foundation/VectorKernels.h.
#include "native/ks_vector.h"

#include "foundation/VectorKernels.h"

namespace vec = foundation::vectors;

extern "C" {

// Every argument goes to the kernel unchanged; each input carries its own offset, while out takes
// none.
void v_add(double *out, const double *a, int aOffset, const double *b, int bOffset, int n) {
    vec::add(out, a, aOffset, b, bOffset, n);
}

void v_subtract(double *out, const double *a, int aOffset, const double *b, int bOffset, int n) {
    vec::subtract(out, a, aOffset, b, bOffset, n);
}

// The gain comes last, after the count, both here and in the kernel call.
void v_add_with_gain(double *out, const double *a, int aOffset, const double *b, int bOffset, int n, double gain) {
    vec::addWithGain(out, a, aOffset, b, bOffset, n, gain);
}

void v_multiply(double *out, const double *a, int aOffset, const double *b, int bOffset, int n) {
    vec::multiply(out, a, aOffset, b, bOffset, n);
}

void v_divide(double *out, const double *a, int aOffset, const double *b, int bOffset, int n) {
    vec::divide(out, a, aOffset, b, bOffset, n);
}

void v_mix_2(double *out, const double *a, int aOffset, const double *b, int bOffset, int n) {
    vec::mix2(out, a, aOffset, b, bOffset, n);
}

// The one-input forms give in a single offset; out again takes none.
void v_increment(double *out, const double *in, int offset, int n, double value) {
    vec::increment(out, in, offset, n, value);
}

void v_scale(double *out, const double *in, int offset, int n, double factor) {
    vec::scale(out, in, offset, n, factor);
}

void v_square(double *out, const double *in, int offset, int n) { vec::square(out, in, offset, n); }

void v_abs(double *out, const double *in, int offset, int n) { vec::abs(out, in, offset, n); }

void v_log(double *out, const double *in, int offset, int n) { vec::log(out, in, offset, n); }

void v_exp(double *out, const double *in, int offset, int n) { vec::exp(out, in, offset, n); }

void v_sqrt(double *out, const double *in, int offset, int n) { vec::sqrt(out, in, offset, n); }

// The reductions write no buffer and return the kernel's double as is.
double v_sum(const double *in, int offset, int n) { return vec::sum(in, offset, n); }

double v_multiply_and_sum(const double *a, int aOffset, const double *b, int bOffset, int n) {
    return vec::multiplyAndSum(a, aOffset, b, bOffset, n);
}

double v_min(const double *in, int offset, int n) { return vec::min(in, offset, n); }

double v_max(const double *in, int offset, int n) { return vec::max(in, offset, n); }

double v_mean(const double *in, int offset, int n) { return vec::mean(in, offset, n); }

double v_rms(const double *in, int offset, int n) { return vec::rms(in, offset, n); }

// Two inputs, each with its own offset, go into one output array.
void v_interleave_2(double *out, const double *a, int aOffset, const double *b, int bOffset, int n) {
    vec::interleave2(out, a, aOffset, b, bOffset, n);
}

// The reverse shape: one input with one offset, split into two output arrays.
void v_deinterleave_2(double *outA, double *outB, const double *in, int offset, int n) {
    vec::deinterleave2(outA, outB, in, offset, n);
}

void v_fftshift(double *out, const double *in, int offset, int n) { vec::fftshift(out, in, offset, n); }

// Real and imaginary parts come from two separate arrays, each with its own offset.
void v_cartesian_to_magnitudes(double *out, const double *re, int reOffset, const double *im, int imOffset, int n) {
    vec::cartesianToMagnitudes(out, re, reOffset, im, imOffset, n);
}

// Magnitudes and phases go to two separate output arrays.
void v_cartesian_to_polar(double *magOut, double *phaseOut, const double *re, int reOffset, const double *im,
                          int imOffset, int n) {
    vec::cartesianToPolar(magOut, phaseOut, re, reOffset, im, imOffset, n);
}

// Magnitude and phase inputs keep separate offsets; real and imaginary parts go to separate
// outputs.
void v_polar_to_cartesian(double *reOut, double *imOut, const double *mag, int magOffset, const double *phase,
                          int phaseOffset, int n) {
    vec::polarToCartesian(reOut, imOut, mag, magOffset, phase, phaseOffset, n);
}

// The interleaved forms read real and imaginary parts from one array under one offset.
void v_cartesian_interleaved_to_magnitudes(double *out, const double *in, int offset, int n) {
    vec::cartesianInterleavedToMagnitudes(out, in, offset, n);
}

void v_cartesian_interleaved_to_polar(double *magOut, double *phaseOut, const double *in, int offset, int n) {
    vec::cartesianInterleavedToPolar(magOut, phaseOut, in, offset, n);
}

void v_polar_to_cartesian_interleaved(double *out, const double *mag, int magOffset, const double *phase,
                                      int phaseOffset, int n) {
    vec::polarToCartesianInterleaved(out, mag, magOffset, phase, phaseOffset, n);
}

// Both operands are interleaved arrays with separate offsets; the product goes to out.
void v_multiply_cartesian_interleaved(double *out, const double *a, int aOffset, const double *b, int bOffset, int n) {
    vec::multiplyCartesianInterleaved(out, a, aOffset, b, bOffset, n);
}

void v_divide_cartesian_interleaved(double *out, const double *a, int aOffset, const double *b, int bOffset, int n) {
    vec::divideCartesianInterleaved(out, a, aOffset, b, bOffset, n);
}

}  // extern "C"
