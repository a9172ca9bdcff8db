// The vector kernels as plain loops: the compiler vectorises them. None
// allocates, none throws.
#include "foundation/VectorKernels.h"

#include "foundation/Simd.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// out[i] = op(a[i], b[i]) for i < n.
// The offsets are applied only when there is work, so that an empty call
// may pass arrays it does not have.
template <typename Op>
inline void binary(double *out, const double *a, int aOffset, const double *b, int bOffset, int n, Op op) noexcept {
    // out is indexed from 0 with no offset. out may equal a + aOffset, because each element is
    // read before its slot is written.
    if (n < 1) return;
    const double *x = a + aOffset;
    const double *y = b + bOffset;
    for (int i = 0; i < n; ++i) out[i] = op(x[i], y[i]);
}

template <typename Op>
inline void unary(double *out, const double *in, int offset, int n, Op op) noexcept {
    // As in binary, a negative n counts as empty; out equal to in + offset works in place for the
    // same reason.
    if (n < 1) return;
    const double *x = in + offset;
    for (int i = 0; i < n; ++i) out[i] = op(x[i]);
}

// |z|^2 formed as a fused multiply-add of re * re onto the rounded im * im.
inline double magnitude(double re, double im) noexcept { return std::sqrt(std::fma(re, re, im * im)); }

// Sums left to right in one accumulator, with no check of its own; its callers return 0.0 for n
// below 1 and add the offset before calling.
double sumOf(const double *in, int n) noexcept {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += in[i];
    return sum;
}

// Starts from the first element and takes a later one only when it is
// strictly better: the first of equal extremes wins and a NaN never replaces.
template <typename Better>
double extreme(const double *in, int offset, int n, Better better) noexcept {
    // An empty range gives 0.0 rather than an extreme, so both min and max of nothing read 0.0.
    if (n < 1) return 0.0;
    const double *p = in + offset;
    double m = p[0];
    for (int i = 1; i < n; ++i) {
        // A NaN at p[0] makes every comparison false, so the result stays NaN; for example, {NaN,
        // 3} gives NaN for both min and max.
        if (better(p[i], m)) m = p[i];
    }
    return m;
}

// op(a pair, b pair, out pair) over n interleaved complex pairs; the offsets
// count pairs.
template <typename Op>
inline void complexPairs(double *out, const double *a, int aOffset, const double *b, int bOffset, int n,
                         Op op) noexcept {
    if (n < 1) return;
    // Offsets count complex pairs, so offset 3 skips six doubles; the doubling is computed in
    // long, not int.
    const double *x = a + 2 * static_cast<long>(aOffset);
    const double *y = b + 2 * static_cast<long>(bOffset);
    // op copies both pairs into its parameters before writing, so out may alias a or b at the same
    // position.
    for (int i = 0; i < n; ++i) op(x[2 * i], x[2 * i + 1], y[2 * i], y[2 * i + 1], out + 2 * i);
}

}  // namespace

namespace foundation::vectors {

void add(double *out, const double *a, int aOffset, const double *b, int bOffset, int n) {
    binary(out, a, aOffset, b, bOffset, n, [](double x, double y) { return x + y; });
}

void subtract(double *out, const double *a, int aOffset, const double *b, int bOffset, int n) {
    binary(out, a, aOffset, b, bOffset, n, [](double x, double y) { return x - y; });
}

void addWithGain(double *out, const double *a, int aOffset, const double *b, int bOffset, int n, double gain) {
    // fma(gain, y, x) rounds gain * b + a once; for example, gain 0.5, a 1 and b 4 give 3.
    binary(out, a, aOffset, b, bOffset, n, [gain](double x, double y) { return std::fma(gain, y, x); });
}

void multiply(double *out, const double *a, int aOffset, const double *b, int bOffset, int n) {
    binary(out, a, aOffset, b, bOffset, n, [](double x, double y) { return x * y; });
}

void divide(double *out, const double *a, int aOffset, const double *b, int bOffset, int n) {
    // Division by zero follows IEEE rules and gives an infinity or NaN, not an exception.
    binary(out, a, aOffset, b, bOffset, n, [](double x, double y) { return x / y; });
}

namespace {

// The same sum and product per element at every level (nothing fused), so
// the same bits. The frame stage mixes every stereo sample through here.
[[gnu::always_inline]] inline void mixPairs(double *out, const double *a, int aOffset, const double *b, int bOffset,
                                            int n) {
    // For example, 3 and 5 give (3 + 5) * 0.5 = 4; only the sum is rounded, since halving a normal
    // double is exact.
    binary(out, a, aOffset, b, bOffset, n, [](double x, double y) { return (x + y) * 0.5; });
}
// The three forms share one inlined body and differ only in the target attribute they are compiled
// under, so the dispatcher can choose among them without changing the arithmetic.
void mixScalar(double *out, const double *a, int aOffset, const double *b, int bOffset, int n) {
    mixPairs(out, a, aOffset, b, bOffset, n);
}
KS_SIMD_AVX2 void mixAvx2(double *out, const double *a, int aOffset, const double *b, int bOffset, int n) {
    mixPairs(out, a, aOffset, b, bOffset, n);
}
KS_SIMD_AVX512 void mixAvx512(double *out, const double *a, int aOffset, const double *b, int bOffset, int n) {
    mixPairs(out, a, aOffset, b, bOffset, n);
}

}  // namespace

void mix2(simd::Level level, double *out, const double *a, int aOffset, const double *b, int bOffset, int n) {
    // pick returns one of the three functions for the given level, and that function is called at
    // once with the arguments.
    simd::pick(level, mixScalar, mixAvx2, mixAvx512)(out, a, aOffset, b, bOffset, n);
}

void mix2(double *out, const double *a, int aOffset, const double *b, int bOffset, int n) {
    // Reads simd::level() on each call; the overload above takes the level from the caller
    // instead.
    mix2(simd::level(), out, a, aOffset, b, bOffset, n);
}

void increment(double *out, const double *in, int offset, int n, double value) {
    unary(out, in, offset, n, [value](double x) { return x + value; });
}

void scale(double *out, const double *in, int offset, int n, double factor) {
    unary(out, in, offset, n, [factor](double x) { return x * factor; });
}

void square(double *out, const double *in, int offset, int n) {
    unary(out, in, offset, n, [](double x) { return x * x; });
}

void abs(double *out, const double *in, int offset, int n) {
    unary(out, in, offset, n, [](double x) { return std::fabs(x); });
}

void log(double *out, const double *in, int offset, int n) {
    unary(out, in, offset, n, [](double x) { return std::log(x); });
}

void exp(double *out, const double *in, int offset, int n) {
    unary(out, in, offset, n, [](double x) { return std::exp(x); });
}

void sqrt(double *out, const double *in, int offset, int n) {
    unary(out, in, offset, n, [](double x) { return std::sqrt(x); });
}

double sum(const double *in, int offset, int n) { return n < 1 ? 0.0 : sumOf(in + offset, n); }

double multiplyAndSum(const double *a, int aOffset, const double *b, int bOffset, int n) {
    if (n < 1) return 0.0;
    double sum = 0.0;
    // Unlike the other kernels, the offsets are applied per index inside the loop; the early
    // return only shortcuts, because the loop would not run anyway.
    for (int i = 0; i < n; ++i) sum += a[aOffset + i] * b[bOffset + i];
    return sum;
}

double min(const double *in, int offset, int n) {
    return extreme(in, offset, n, [](double x, double m) { return x < m; });
}

double max(const double *in, int offset, int n) {
    return extreme(in, offset, n, [](double x, double m) { return x > m; });
}

double mean(const double *in, int offset, int n) {
    // For example, {1, 2, 6} gives 9 / 3 = 3; an empty range gives 0.0 instead of dividing by
    // zero.
    return n < 1 ? 0.0 : sumOf(in + offset, n) / static_cast<double>(n);
}

double rms(const double *in, int offset, int n) {
    if (n < 1) return 0.0;
    const double *p = in + offset;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += p[i] * p[i];
    // The root of the mean square; for example, {3, 4} gives sqrt(25 / 2), about 3.536.
    return std::sqrt(sum / static_cast<double>(n));
}

void interleave2(double *out, const double *a, int aOffset, const double *b, int bOffset, int n) {
    if (n < 1) return;
    for (int i = 0; i < n; ++i) {
        // out receives 2n doubles, a's element first in each pair, and takes no offset.
        out[2 * i] = a[aOffset + i];
        out[2 * i + 1] = b[bOffset + i];
    }
}

void deinterleave2(double *outA, double *outB, const double *in, int offset, int n) {
    if (n < 1) return;
    const double *p = in + offset;
    for (int i = 0; i < n; ++i) {
        // Here offset counts doubles, not pairs, unlike the offsets of the complex kernels.
        outA[i] = p[2 * i];
        outB[i] = p[2 * i + 1];
    }
}

void fftshift(double *out, const double *in, int offset, int n) {
    if (n < 1) return;
    // The copy is skipped when out already is the source, so the call works in place; memmove also
    // tolerates partial overlap.
    if (out != in + offset) std::memmove(out, in + offset, static_cast<size_t>(n) * sizeof(double));
    // Swaps halves of length n / 2: for n = 4, [a b c d] becomes [c d a b]; for odd n the last
    // element stays put, so [a b c d e] gives [c d a b e].
    int h = n / 2;
    for (int i = 0; i < h; ++i) {
        double t = out[i];
        out[i] = out[i + h];
        out[i + h] = t;
    }
}

void cartesianToMagnitudes(double *out, const double *re, int reOffset, const double *im, int imOffset, int n) {
    binary(out, re, reOffset, im, imOffset, n, magnitude);
}

void cartesianToPolar(double *magOut, double *phaseOut, const double *re, int reOffset, const double *im,
                          int imOffset, int n) {
    if (n < 1) return;
    const double *r = re + reOffset;
    const double *m = im + imOffset;
    for (int i = 0; i < n; ++i) {
        // Here |z| is formed without magnitude's fused multiply-add, so its last bit can differ
        // from cartesianToMagnitudes for the same input.
        magOut[i] = std::sqrt(r[i] * r[i] + m[i] * m[i]);
        // atan2 takes the imaginary part first and gives phases in [-pi, pi]; for example, re -1
        // and im 0 give pi.
        phaseOut[i] = std::atan2(m[i], r[i]);
    }
}

void polarToCartesian(double *reOut, double *imOut, const double *mag, int magOffset, const double *phase,
                          int phaseOffset, int n) {
    if (n < 1) return;
    const double *m = mag + magOffset;
    const double *p = phase + phaseOffset;
    for (int i = 0; i < n; ++i) {
        reOut[i] = m[i] * std::cos(p[i]);
        imOut[i] = m[i] * std::sin(p[i]);
    }
}

void cartesianInterleavedToMagnitudes(double *out, const double *in, int offset, int n) {
    if (n < 1) return;
    const double *p = in + offset;
    // Each pair is re then im, and offset counts doubles, not pairs.
    for (int i = 0; i < n; ++i) out[i] = magnitude(p[2 * i], p[2 * i + 1]);
}

void cartesianInterleavedToPolar(double *magOut, double *phaseOut, const double *in, int offset, int n) {
    if (n < 1) return;
    const double *p = in + offset;
    for (int i = 0; i < n; ++i) {
        magOut[i] = magnitude(p[2 * i], p[2 * i + 1]);
        phaseOut[i] = std::atan2(p[2 * i + 1], p[2 * i]);
    }
}

void polarToCartesianInterleaved(double *out, const double *mag, int magOffset, const double *phase,
                                      int phaseOffset, int n) {
    if (n < 1) return;
    const double *m = mag + magOffset;
    const double *p = phase + phaseOffset;
    for (int i = 0; i < n; ++i) {
        out[2 * i] = m[i] * std::cos(p[i]);
        out[2 * i + 1] = m[i] * std::sin(p[i]);
    }
}

void multiplyCartesianInterleaved(double *out, const double *a, int aOffset, const double *b, int bOffset,
                                      int n) {
    complexPairs(out, a, aOffset, b, bOffset, n, [](double xr, double xi, double yr, double yi, double *z) {
        // For example, (1 + 2i)(3 + 4i) gives 3 - 8 = -5 and 4 + 6 = 10, that is -5 + 10i.
        z[0] = xr * yr - xi * yi;
        z[1] = xr * yi + xi * yr;
    });
}

void divideCartesianInterleaved(double *out, const double *a, int aOffset, const double *b, int bOffset,
                                    int n) {
    complexPairs(out, a, aOffset, b, bOffset, n, [](double xr, double xi, double yr, double yi, double *z) {
        // Multiplies by the conjugate of y and divides by |y|^2; for example, (-5 + 10i) / (3 +
        // 4i) gives 25 / 25 and 50 / 25, that is 1 + 2i; a zero y gives NaN parts.
        const double d = yr * yr + yi * yi;
        z[0] = (xr * yr + xi * yi) / d;
        z[1] = (xi * yr - xr * yi) / d;
    });
}

void narrow(float *out, const double *in, int64_t n) {
    // Each double is rounded to float; n is 64-bit here and no offsets are taken, unlike the
    // int-counted kernels.
    for (int64_t i = 0; i < n; ++i) out[i] = static_cast<float>(in[i]);
}

void widen(double *out, const float *in, int64_t n) {
    // Every float is exactly representable as a double, so widening loses nothing.
    for (int64_t i = 0; i < n; ++i) out[i] = static_cast<double>(in[i]);
}

double manhattanDistance(const double *a, const double *b, int64_t n) {
    double sum = 0.0;
    // The sum of absolute differences; for example, {1, 5} and {4, 3} give 3 + 2 = 5.
    for (int64_t i = 0; i < n; ++i) sum += std::fabs(a[i] - b[i]);
    return sum;
}

}  // namespace foundation::vectors

namespace foundation::vectors {

namespace {

// out bin k = 0.5 in bin k - 0.25 (in bin k-1 + in bin k+1). The end steps add
// the mirrored neighbour: bin -1 is the conjugate of bin 1, the bin after the
// last the conjugate of the bin before it. Every fused multiply-add is
// std::fma, the C library's call in the scalar form and one instruction where
// the level has FMA: the same bits.
[[gnu::always_inline]] inline void postHannBody(const double *in, double *out, int64_t n) {
    // Every bin starts at half its input, for any n, before the neighbour terms are added.
    for (int64_t i = 0; i < n; ++i) out[i] = 0.5 * in[i];
    // n counts doubles, two per bin; below two bins the neighbour and mirror steps are skipped and
    // out is just half of in.
    if (n < 4) return;
    // Index i + 2 is the same part of the next bin, so this loop subtracts a quarter of the
    // previous bin, and the next loop a quarter of the following one.
    for (int64_t i = 0; i + 2 < n; ++i) out[i + 2] = std::fma(-0.25, in[i], out[i + 2]);
    for (int64_t i = 0; i + 2 < n; ++i) out[i] = std::fma(-0.25, in[i + 2], out[i]);
    // Bin -1 is the conjugate of bin 1, (in[2], -in[3]), so the real part subtracts a quarter of
    // in[2] and the imaginary part adds a quarter of in[3].
    out[0] = std::fma(-0.25, in[2], out[0]);
    out[1] = std::fma(0.25, in[3], out[1]);
    // The bin after the last is the conjugate of the one before it, (in[n - 4], -in[n - 3]), which
    // gives the same pair of signs.
    out[n - 2] = std::fma(-0.25, in[n - 4], out[n - 2]);
    out[n - 1] = std::fma(0.25, in[n - 3], out[n - 1]);
}

// out bin k = (i / 4) (in bin k+1 - in bin k-1), with the same mirrored ends.
[[gnu::always_inline]] inline void postHannDerivBody(const double *in, double *out, int64_t n) {
    for (int64_t i = 0; i < n; ++i) out[i] = 0.0;
    if (n < 4) return;
    // Multiplying by i swaps the parts: a real output (even j) takes +0.25 of the previous bin's
    // imaginary part here and -0.25 of the next bin's in the following loop.
    for (int64_t j = 2; j < n; j += 2) out[j] = std::fma(0.25, in[j - 1], out[j]);
    for (int64_t j = 0; j < n - 3; j += 2) out[j] = std::fma(-0.25, in[j + 3], out[j]);
    // An imaginary output (odd j) takes -0.25 of the previous bin's real part here and +0.25 of
    // the next bin's in the following loop.
    for (int64_t j = 3; j < n; j += 2) out[j] = std::fma(-0.25, in[j - 3], out[j]);
    for (int64_t j = 1; j < n - 1; j += 2) out[j] = std::fma(0.25, in[j + 1], out[j]);
    // The missing left neighbour of bin 0 is (in[2], -in[3]), so the real part gets -0.25 in[3]
    // and the imaginary part -0.25 in[2].
    out[0] = std::fma(-0.25, in[3], out[0]);
    out[1] = std::fma(-0.25, in[2], out[1]);
    // The missing right neighbour of the top bin is (in[n - 4], -in[n - 3]), giving +0.25 in[n -
    // 3] to the real part and +0.25 in[n - 4] to the imaginary part.
    out[n - 2] = std::fma(0.25, in[n - 3], out[n - 2]);
    out[n - 1] = std::fma(0.25, in[n - 4], out[n - 1]);
}

// The steps of postHannDerivBody that write elements 2k and 2k + 1, in its
// order.
[[gnu::always_inline]] inline void postHannDerivBinBody(const double *in, int64_t n, int64_t k, double *out) {
    double re = 0.0, im = 0.0;
    // Below four doubles the result is 0 + 0i, matching the zeroed output of the whole-array form.
    if (n >= 4) {
        const int64_t j = 2 * k;
        // Each guard repeats a loop bound of postHannDerivBody for j or j + 1, and the adds run in
        // the same order, so the fused sums round identically and bin k equals elements 2k and 2k
        // + 1 of the full output.
        if (j >= 2) re = std::fma(0.25, in[j - 1], re);
        if (j < n - 3) re = std::fma(-0.25, in[j + 3], re);
        if (j + 1 >= 3) im = std::fma(-0.25, in[j - 2], im);
        if (j + 1 < n - 1) im = std::fma(0.25, in[j + 2], im);
        if (j == 0) re = std::fma(-0.25, in[3], re);
        if (j == 0) im = std::fma(-0.25, in[2], im);
        if (j == n - 2) re = std::fma(0.25, in[n - 3], re);
        if (j == n - 2) im = std::fma(0.25, in[n - 4], im);
    }
    out[0] = re;
    out[1] = im;
}

// Each wrapper inlines the shared body, so the scalar and AVX2 forms differ only in the
// instructions the compiler may use.
void postHannScalar(const double *in, double *out, int64_t n) { postHannBody(in, out, n); }
KS_SIMD_AVX2 void postHannAvx2(const double *in, double *out, int64_t n) { postHannBody(in, out, n); }
void postHannDerivScalar(const double *in, double *out, int64_t n) { postHannDerivBody(in, out, n); }
KS_SIMD_AVX2 void postHannDerivAvx2(const double *in, double *out, int64_t n) { postHannDerivBody(in, out, n); }
void postHannDerivBinScalar(const double *in, int64_t n, int64_t k, double *out) {
    postHannDerivBinBody(in, n, k, out);
}
KS_SIMD_AVX2 void postHannDerivBinAvx2(const double *in, int64_t n, int64_t k, double *out) {
    postHannDerivBinBody(in, n, k, out);
}

}  // namespace

// The widest form of these is AVX2 with FMA: AVX-512 adds nothing to a loop
// this short.
void postHann(simd::Level level, const double *in, double *out, int64_t n) {
    simd::pick(level, postHannScalar, postHannAvx2, nullptr)(in, out, n);
}
void postHannDeriv(simd::Level level, const double *in, double *out, int64_t n) {
    simd::pick(level, postHannDerivScalar, postHannDerivAvx2, nullptr)(in, out, n);
}
void postHannDerivBin(simd::Level level, const double *in, int64_t n, int64_t k, double *out) {
    simd::pick(level, postHannDerivBinScalar, postHannDerivBinAvx2, nullptr)(in, n, k, out);
}
// These overloads read simd::level() on every call and pass it to the dispatching form above.
void postHann(const double *in, double *out, int64_t n) { postHann(simd::level(), in, out, n); }
void postHannDeriv(const double *in, double *out, int64_t n) { postHannDeriv(simd::level(), in, out, n); }
void postHannDerivBin(const double *in, int64_t n, int64_t k, double *out) {
    postHannDerivBin(simd::level(), in, n, k, out);
}

}  // namespace foundation::vectors
