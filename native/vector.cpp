// The vector kernels as plain loops: the compiler vectorises them. None
// allocates, none throws.
#include "native/ks_vector.h"

#include <cmath>
#include <cstring>

namespace {

// out[i] = op(a[i], b[i]) for i < n.
// The offsets are applied only when there is work, so that an empty call
// may pass arrays it does not have.
template <typename Op>
inline void binary(double *out, const double *a, int aOffset, const double *b, int bOffset, int n, Op op) noexcept {
    if (n < 1) return;
    const double *x = a + aOffset;
    const double *y = b + bOffset;
    for (int i = 0; i < n; ++i) out[i] = op(x[i], y[i]);
}

template <typename Op>
inline void unary(double *out, const double *in, int offset, int n, Op op) noexcept {
    if (n < 1) return;
    const double *x = in + offset;
    for (int i = 0; i < n; ++i) out[i] = op(x[i]);
}

// |z|^2 formed as a fused multiply-add of re * re onto the rounded im * im.
inline double magnitude(double re, double im) noexcept { return std::sqrt(std::fma(re, re, im * im)); }

double sumOf(const double *in, int n) noexcept {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += in[i];
    return sum;
}

// Starts from the first element and takes a later one only when it is
// strictly better: the first of equal extremes wins and a NaN never replaces.
template <typename Better>
double extreme(const double *in, int offset, int n, Better better) noexcept {
    if (n < 1) return 0.0;
    const double *p = in + offset;
    double m = p[0];
    for (int i = 1; i < n; ++i) {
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
    const double *x = a + 2 * static_cast<long>(aOffset);
    const double *y = b + 2 * static_cast<long>(bOffset);
    for (int i = 0; i < n; ++i) op(x[2 * i], x[2 * i + 1], y[2 * i], y[2 * i + 1], out + 2 * i);
}

}  // namespace

extern "C" {

void v_add(double *out, const double *a, int aOffset, const double *b, int bOffset, int n) {
    binary(out, a, aOffset, b, bOffset, n, [](double x, double y) { return x + y; });
}

void v_subtract(double *out, const double *a, int aOffset, const double *b, int bOffset, int n) {
    binary(out, a, aOffset, b, bOffset, n, [](double x, double y) { return x - y; });
}

void v_add_with_gain(double *out, const double *a, int aOffset, const double *b, int bOffset, int n, double gain) {
    binary(out, a, aOffset, b, bOffset, n, [gain](double x, double y) { return std::fma(gain, y, x); });
}

void v_multiply(double *out, const double *a, int aOffset, const double *b, int bOffset, int n) {
    binary(out, a, aOffset, b, bOffset, n, [](double x, double y) { return x * y; });
}

void v_divide(double *out, const double *a, int aOffset, const double *b, int bOffset, int n) {
    binary(out, a, aOffset, b, bOffset, n, [](double x, double y) { return x / y; });
}

// Wider forms where the processor has them: the same sum and product per
// element (nothing fused), so the same bits. The frame stage mixes every
// stereo sample through here.
__attribute__((target_clones("avx512f", "avx2", "default"))) void v_mix_2(double *out, const double *a, int aOffset,
                                                                           const double *b, int bOffset, int n) {
    binary(out, a, aOffset, b, bOffset, n, [](double x, double y) { return (x + y) * 0.5; });
}

void v_increment(double *out, const double *in, int offset, int n, double value) {
    unary(out, in, offset, n, [value](double x) { return x + value; });
}

void v_scale(double *out, const double *in, int offset, int n, double factor) {
    unary(out, in, offset, n, [factor](double x) { return x * factor; });
}

void v_square(double *out, const double *in, int offset, int n) {
    unary(out, in, offset, n, [](double x) { return x * x; });
}

void v_abs(double *out, const double *in, int offset, int n) {
    unary(out, in, offset, n, [](double x) { return std::fabs(x); });
}

void v_log(double *out, const double *in, int offset, int n) {
    unary(out, in, offset, n, [](double x) { return std::log(x); });
}

void v_exp(double *out, const double *in, int offset, int n) {
    unary(out, in, offset, n, [](double x) { return std::exp(x); });
}

void v_sqrt(double *out, const double *in, int offset, int n) {
    unary(out, in, offset, n, [](double x) { return std::sqrt(x); });
}

double v_sum(const double *in, int offset, int n) { return n < 1 ? 0.0 : sumOf(in + offset, n); }

double v_multiply_and_sum(const double *a, int aOffset, const double *b, int bOffset, int n) {
    if (n < 1) return 0.0;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += a[aOffset + i] * b[bOffset + i];
    return sum;
}

double v_min(const double *in, int offset, int n) {
    return extreme(in, offset, n, [](double x, double m) { return x < m; });
}

double v_max(const double *in, int offset, int n) {
    return extreme(in, offset, n, [](double x, double m) { return x > m; });
}

double v_mean(const double *in, int offset, int n) {
    return n < 1 ? 0.0 : sumOf(in + offset, n) / static_cast<double>(n);
}

double v_rms(const double *in, int offset, int n) {
    if (n < 1) return 0.0;
    const double *p = in + offset;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += p[i] * p[i];
    return std::sqrt(sum / static_cast<double>(n));
}

void v_interleave_2(double *out, const double *a, int aOffset, const double *b, int bOffset, int n) {
    if (n < 1) return;
    for (int i = 0; i < n; ++i) {
        out[2 * i] = a[aOffset + i];
        out[2 * i + 1] = b[bOffset + i];
    }
}

void v_deinterleave_2(double *outA, double *outB, const double *in, int offset, int n) {
    if (n < 1) return;
    const double *p = in + offset;
    for (int i = 0; i < n; ++i) {
        outA[i] = p[2 * i];
        outB[i] = p[2 * i + 1];
    }
}

void v_fftshift(double *out, const double *in, int offset, int n) {
    if (n < 1) return;
    if (out != in + offset) std::memmove(out, in + offset, static_cast<size_t>(n) * sizeof(double));
    int h = n / 2;
    for (int i = 0; i < h; ++i) {
        double t = out[i];
        out[i] = out[i + h];
        out[i + h] = t;
    }
}

void v_cartesian_to_magnitudes(double *out, const double *re, int reOffset, const double *im, int imOffset, int n) {
    binary(out, re, reOffset, im, imOffset, n, magnitude);
}

void v_cartesian_to_polar(double *magOut, double *phaseOut, const double *re, int reOffset, const double *im,
                          int imOffset, int n) {
    if (n < 1) return;
    const double *r = re + reOffset;
    const double *m = im + imOffset;
    for (int i = 0; i < n; ++i) {
        magOut[i] = std::sqrt(r[i] * r[i] + m[i] * m[i]);
        phaseOut[i] = std::atan2(m[i], r[i]);
    }
}

void v_polar_to_cartesian(double *reOut, double *imOut, const double *mag, int magOffset, const double *phase,
                          int phaseOffset, int n) {
    if (n < 1) return;
    const double *m = mag + magOffset;
    const double *p = phase + phaseOffset;
    for (int i = 0; i < n; ++i) {
        reOut[i] = m[i] * std::cos(p[i]);
        imOut[i] = m[i] * std::sin(p[i]);
    }
}

void v_cartesian_interleaved_to_magnitudes(double *out, const double *in, int offset, int n) {
    if (n < 1) return;
    const double *p = in + offset;
    for (int i = 0; i < n; ++i) out[i] = magnitude(p[2 * i], p[2 * i + 1]);
}

void v_cartesian_interleaved_to_polar(double *magOut, double *phaseOut, const double *in, int offset, int n) {
    if (n < 1) return;
    const double *p = in + offset;
    for (int i = 0; i < n; ++i) {
        magOut[i] = magnitude(p[2 * i], p[2 * i + 1]);
        phaseOut[i] = std::atan2(p[2 * i + 1], p[2 * i]);
    }
}

void v_polar_to_cartesian_interleaved(double *out, const double *mag, int magOffset, const double *phase,
                                      int phaseOffset, int n) {
    if (n < 1) return;
    const double *m = mag + magOffset;
    const double *p = phase + phaseOffset;
    for (int i = 0; i < n; ++i) {
        out[2 * i] = m[i] * std::cos(p[i]);
        out[2 * i + 1] = m[i] * std::sin(p[i]);
    }
}

void v_multiply_cartesian_interleaved(double *out, const double *a, int aOffset, const double *b, int bOffset,
                                      int n) {
    complexPairs(out, a, aOffset, b, bOffset, n, [](double xr, double xi, double yr, double yi, double *z) {
        z[0] = xr * yr - xi * yi;
        z[1] = xr * yi + xi * yr;
    });
}

void v_divide_cartesian_interleaved(double *out, const double *a, int aOffset, const double *b, int bOffset,
                                    int n) {
    complexPairs(out, a, aOffset, b, bOffset, n, [](double xr, double xi, double yr, double yi, double *z) {
        const double d = yr * yr + yi * yi;
        z[0] = (xr * yr + xi * yi) / d;
        z[1] = (xi * yr - xr * yi) / d;
    });
}

}  // extern "C"
