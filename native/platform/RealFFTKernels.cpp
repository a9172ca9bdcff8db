#include "native/platform/RealFFTKernels.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cmath>
#include <cstdint>

// This file is built with -fno-math-errno: a square root then needs no call
// for errno's sake and the compiler vectorises the plain magnitude loop
// (values are unchanged: sqrt is correctly rounded either way).

namespace kestrum::platform::kernels {

namespace {

template <typename T>
[[gnu::always_inline]] inline void magnitudeLoop(const T *s, int bins, T factor, T *out) {
    for (int k = 0; k < bins; ++k) {
        const T re = s[2 * k], im = s[2 * k + 1];
        out[k] = std::sqrt(re * re + im * im) * factor;
    }
}

void magnitudesScalar(const double *s, int bins, double factor, double *out) { magnitudeLoop(s, bins, factor, out); }
KS_SIMD_AVX2 void magnitudesAvx2(const double *s, int bins, double factor, double *out) {
    magnitudeLoop(s, bins, factor, out);
}
KS_SIMD_AVX512 void magnitudesAvx512(const double *s, int bins, double factor, double *out) {
    magnitudeLoop(s, bins, factor, out);
}

// The real spectrum X of n = 2h samples from Z, the h-point complex
// transform of z[m] = x[2m] + i x[2m + 1]. For a pair k, h - k with
// W = exp(-2 pi i k / n), A = Z[k] and B = conj(Z[h - k]): S = A + B,
// D = A - B, T = -i D and P = W T give X[k] = (S + P) / 2 and
// X[h - k] = conj(S - P) / 2. The vector forms take P as (-i W) D, the
// same products (negation is exact) summed in the other order (addition
// commutes exactly), and otherwise round the same operations in the same
// order, none fused: every form gives the scalar form's bits.
template <typename T>
void splitPair(const T *z, const T *w, int h, int k, T *x) {
    const T *spread = w, *paired = w + 2 * (h / 2 + 1);
    const T ar = z[2 * k], ai = z[2 * k + 1];
    const T br = z[2 * (h - k)], bi = -z[2 * (h - k) + 1];
    const T sr = ar + br, si = ai + bi, dr = ar - br, di = ai - bi;
    const T tr = di, ti = -dr;
    const T wr = paired[2 * k], wi = spread[2 * k];
    const T pr = wr * tr - wi * ti, pi = wr * ti + wi * tr;
    x[2 * k] = T(0.5) * (sr + pr);
    x[2 * k + 1] = T(0.5) * (si + pi);
    x[2 * (h - k)] = T(0.5) * (sr - pr);
    x[2 * (h - k) + 1] = -(T(0.5) * (si - pi));
}

// Bins 0 and h, then the pairs from `from` up to the middle (bin h / 2 of an
// even h pairs with itself; its second value stands).
template <typename T>
void scalarSplit(const T *z, const T *w, int h, int from, T *x) {
    x[0] = z[0] + z[1];
    x[1] = 0;
    x[2 * h] = z[0] - z[1];
    x[2 * h + 1] = 0;
    for (int k = from; k <= h - k; ++k) splitPair(z, w, h, k, x);
}

#if defined(__x86_64__)

KS_SIMD_AVX512 __m512d xorBits(__m512d a, __m512d b) {
    return _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(a), _mm512_castpd_si512(b)));
}

// Pairs k .. k + 3 with h - k - 3 .. h - k up to the middle bin, whose
// second value (the mirror run's, stored last) stands, as in the scalar form.
// P = (wi, wi) D + (wr, -wr) (di, dr). (The zero-masked forms of the
// permutes keep the compiler from warning about the undefined source of the
// plain ones.)
KS_SIMD_AVX512 void splitAvx512(const double *z, const double *w, int h, double *x) {
    const double *spread = w, *paired = w + 2 * (h / 2 + 1);
    const __m512d imagSign = _mm512_castsi512_pd(_mm512_set_epi64(INT64_MIN, 0, INT64_MIN, 0, INT64_MIN, 0, INT64_MIN, 0));
    const __m512i reversed = _mm512_set_epi64(1, 0, 3, 2, 5, 4, 7, 6);  // bins in reverse order
    const __m512d half = _mm512_set1_pd(0.5);
    int k = 1;
    for (; 2 * (k + 3) <= h; k += 4) {
        const __m512d a = _mm512_loadu_pd(z + 2 * k);
        const __m512d b = xorBits(_mm512_maskz_permutexvar_pd(0xFF, reversed, _mm512_loadu_pd(z + 2 * (h - k - 3))), imagSign);
        const __m512d s = _mm512_add_pd(a, b), d = _mm512_sub_pd(a, b);
        const __m512d p = _mm512_add_pd(_mm512_mul_pd(_mm512_loadu_pd(spread + 2 * k), d),
                                        _mm512_mul_pd(_mm512_loadu_pd(paired + 2 * k), _mm512_maskz_permute_pd(0xFF, d, 0x55)));
        _mm512_storeu_pd(x + 2 * k, _mm512_mul_pd(half, _mm512_add_pd(s, p)));
        const __m512d y = xorBits(_mm512_mul_pd(half, _mm512_sub_pd(s, p)), imagSign);
        _mm512_storeu_pd(x + 2 * (h - k - 3), _mm512_maskz_permutexvar_pd(0xFF, reversed, y));
    }
    // GCC puts no vzeroupper before this tail call: clear the upper halves
    // here, or every SSE instruction after the split pays for them.
    _mm256_zeroupper();
    scalarSplit(z, w, h, k, x);
}

// Pairs k, k + 1 with h - k - 1, h - k up to the middle bin, as above.
KS_SIMD_AVX2 void splitAvx2(const double *z, const double *w, int h, double *x) {
    const double *spread = w, *paired = w + 2 * (h / 2 + 1);
    const __m256d imagSign = _mm256_set_pd(-0.0, 0.0, -0.0, 0.0);
    const __m256d half = _mm256_set1_pd(0.5);
    int k = 1;
    for (; 2 * (k + 1) <= h; k += 2) {
        const __m256d a = _mm256_loadu_pd(z + 2 * k);
        const __m256d r = _mm256_loadu_pd(z + 2 * (h - k - 1));
        const __m256d b = _mm256_xor_pd(_mm256_permute2f128_pd(r, r, 1), imagSign);
        const __m256d s = _mm256_add_pd(a, b), d = _mm256_sub_pd(a, b);
        const __m256d p = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(spread + 2 * k), d),
                                        _mm256_mul_pd(_mm256_loadu_pd(paired + 2 * k), _mm256_permute_pd(d, 0x5)));
        _mm256_storeu_pd(x + 2 * k, _mm256_mul_pd(half, _mm256_add_pd(s, p)));
        const __m256d y = _mm256_xor_pd(_mm256_mul_pd(half, _mm256_sub_pd(s, p)), imagSign);
        _mm256_storeu_pd(x + 2 * (h - k - 1), _mm256_permute2f128_pd(y, y, 1));
    }
    _mm256_zeroupper();  // as above
    scalarSplit(z, w, h, k, x);
}

#endif

void splitScalar(const double *z, const double *w, int h, double *x) { scalarSplit(z, w, h, 1, x); }

}  // namespace

void magnitudes(simd::Level level, const double *spectrum, int bins, double factor, double *out) {
    simd::pick(level, magnitudesScalar, magnitudesAvx2, magnitudesAvx512)(spectrum, bins, factor, out);
}

void magnitudes(const double *spectrum, int bins, double factor, double *out) {
    magnitudes(simd::level(), spectrum, bins, factor, out);
}

void magnitudes(const float *spectrum, int bins, float factor, float *out) {
    magnitudeLoop(spectrum, bins, factor, out);
}

void split(simd::Level level, const double *z, const double *w, int h, double *x) {
#if defined(__x86_64__)
    simd::pick(level, splitScalar, splitAvx2, splitAvx512)(z, w, h, x);
#else
    (void)level;
    splitScalar(z, w, h, x);
#endif
}

void split(simd::Level, const float *z, const float *w, int h, float *x) { scalarSplit(z, w, h, 1, x); }

}  // namespace kestrum::platform::kernels
