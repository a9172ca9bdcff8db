#include "native/platform/RealFFT.h"

#include "native/NativeAbort.h"

#include <fftw3.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <numbers>
#include <type_traits>

namespace kestrum::platform {

namespace {

// The double and float forms of the FFTW calls we use.
template <typename T>
struct Fftw;

template <>
struct Fftw<double> {
    using Plan = fftw_plan;
    using Complex = fftw_complex;
    static void *allocate(size_t bytes) { return fftw_malloc(bytes); }
    static void release(void *p) { fftw_free(p); }
    static Plan planForward(int n, double *in, Complex *out, unsigned flags) {
        return fftw_plan_dft_r2c_1d(n, in, out, flags);
    }
    static Plan planInverse(int n, Complex *in, double *out, unsigned flags) {
        return fftw_plan_dft_c2r_1d(n, in, out, flags);
    }
    static Plan planHalf(int h, Complex *in, Complex *out, unsigned flags) {
        return fftw_plan_dft_1d(h, in, out, FFTW_FORWARD, flags);
    }
    static void runForward(Plan p, double *in, Complex *out) { fftw_execute_dft_r2c(p, in, out); }
    static void runHalf(Plan p, Complex *in, Complex *out) { fftw_execute_dft(p, in, out); }
    static void runInverse(Plan p, Complex *in, double *out) { fftw_execute_dft_c2r(p, in, out); }
    static void destroy(Plan p) { fftw_destroy_plan(p); }
    static int alignment(double *p) { return fftw_alignment_of(p); }
};

template <>
struct Fftw<float> {
    using Plan = fftwf_plan;
    using Complex = fftwf_complex;
    static void *allocate(size_t bytes) { return fftwf_malloc(bytes); }
    static void release(void *p) { fftwf_free(p); }
    static Plan planForward(int n, float *in, Complex *out, unsigned flags) {
        return fftwf_plan_dft_r2c_1d(n, in, out, flags);
    }
    static Plan planInverse(int n, Complex *in, float *out, unsigned flags) {
        return fftwf_plan_dft_c2r_1d(n, in, out, flags);
    }
    static Plan planHalf(int h, Complex *in, Complex *out, unsigned flags) {
        return fftwf_plan_dft_1d(h, in, out, FFTW_FORWARD, flags);
    }
    static void runForward(Plan p, float *in, Complex *out) { fftwf_execute_dft_r2c(p, in, out); }
    static void runHalf(Plan p, Complex *in, Complex *out) { fftwf_execute_dft(p, in, out); }
    static void runInverse(Plan p, Complex *in, float *out) { fftwf_execute_dft_c2r(p, in, out); }
    static void destroy(Plan p) { fftwf_destroy_plan(p); }
    static int alignment(float *p) { return fftwf_alignment_of(p); }
};

template <typename T>
T *allocateAligned(size_t count) {
    void *p = Fftw<T>::allocate(count * sizeof(T));
    if (!p) abortOutOfMemory("RealFFT");
    return static_cast<T *>(p);
}

template <typename T>
struct AlignedRelease {
    void operator()(T *p) const { Fftw<T>::release(p); }
};
template <typename T>
using AlignedBuffer = std::unique_ptr<T[], AlignedRelease<T>>;

// W^k = exp(-2 pi i k / n) = wr + i wi for k = 0 .. n / 4 (-i exactly at
// k = n / 4), laid out for the split's vector forms: (wi, wi) for every k,
// then (wr, -wr) for every k.
template <typename T>
AlignedBuffer<T> twiddles(int n) {
    const size_t count = static_cast<size_t>(n / 4 + 1);
    AlignedBuffer<T> w(allocateAligned<T>(4 * count));
    T *spread = w.get(), *paired = w.get() + 2 * count;
    for (size_t k = 0; k < count; ++k) {
        const double angle = 2 * std::numbers::pi * static_cast<double>(k) / n;
        const T wr = 4 * k == static_cast<size_t>(n) ? T(0) : T(std::cos(angle));
        const T wi = 4 * k == static_cast<size_t>(n) ? T(-1) : T(-std::sin(angle));
        spread[2 * k] = spread[2 * k + 1] = wi;
        paired[2 * k] = wr;
        paired[2 * k + 1] = -wr;
    }
    return w;
}

bool overlap(const void *a, size_t aBytes, const void *b, size_t bBytes) {
    const auto x = reinterpret_cast<uintptr_t>(a);
    const auto y = reinterpret_cast<uintptr_t>(b);
    return x < y + bBytes && y < x + aBytes;
}

// Plans come from FFTW's estimate of operation counts, never from timing
// runs: the same size on the same machine always gets the same algorithm, so
// results are the same bits in every process, and planning takes microseconds
// instead of the tenths of a second measuring costs. (A measured plan
// made elsewhere in the process would be reused through FFTW's wisdom; the
// project never makes one outside its benchmarks.)
constexpr unsigned planningFlags = FFTW_ESTIMATE;

[[noreturn]] void planningFailed(int n) {
    std::fprintf(stderr, "RealFFT: FFTW could not plan a transform of size %d\n", n);
    std::fflush(stderr);
    std::abort();
}

// Scaled magnitudes of interleaved bins. Every form computes, for each bin,
// the rounded re * re and im * im, their rounded sum, its correctly rounded
// square root and that times the factor, rounded: the same bits whichever
// form runs. (The scalar form cannot be vectorised by the compiler, whose
// sqrt must keep errno.)
template <typename T>
void scalarMagnitudes(const T *s, int from, int bins, T factor, T *out) {
    for (int k = from; k < bins; ++k) {
        const T re = s[2 * k], im = s[2 * k + 1];
        out[k] = std::sqrt(re * re + im * im) * factor;
    }
}

#if defined(__x86_64__)

__attribute__((target("avx512f"))) void magnitudesAvx512(const double *s, int bins, double factor, double *out) {
    const __m512d f = _mm512_set1_pd(factor);
    const __m512i evens = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i odds = _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1);
    for (int k = 0; k < bins; k += 8) {
        // Eight bins at a time, the last 1 to 8 through masks: lanes masked
        // off are neither read nor written.
        const int left = bins - k < 8 ? bins - k : 8;
        const auto lanes = static_cast<__mmask8>((1u << left) - 1);
        const auto low = static_cast<__mmask8>(left >= 4 ? 0xFF : (1u << 2 * left) - 1);
        const auto high = static_cast<__mmask8>(left <= 4 ? 0 : (1u << 2 * (left - 4)) - 1);
        __m512d a = _mm512_maskz_loadu_pd(low, s + 2 * k);
        __m512d b = _mm512_maskz_loadu_pd(high, s + 2 * k + 8);
        a = _mm512_mul_pd(a, a);
        b = _mm512_mul_pd(b, b);
        const __m512d re2 = _mm512_permutex2var_pd(a, evens, b);
        const __m512d im2 = _mm512_permutex2var_pd(a, odds, b);
        _mm512_mask_storeu_pd(out + k, lanes,
                              _mm512_mul_pd(_mm512_maskz_sqrt_pd(lanes, _mm512_add_pd(re2, im2)), f));
    }
}

__attribute__((target("avx2"))) void magnitudesAvx2(const double *s, int bins, double factor, double *out) {
    const __m256d f = _mm256_set1_pd(factor);
    int k = 0;
    for (; k + 4 <= bins; k += 4) {
        __m256d a = _mm256_loadu_pd(s + 2 * k);      // bins k, k + 1
        __m256d b = _mm256_loadu_pd(s + 2 * k + 4);  // bins k + 2, k + 3
        a = _mm256_mul_pd(a, a);
        b = _mm256_mul_pd(b, b);
        // re^2 + im^2 of bins k, k + 2, k + 1, k + 3, put back in order.
        const __m256d sums = _mm256_permute4x64_pd(_mm256_hadd_pd(a, b), 0xD8);
        _mm256_storeu_pd(out + k, _mm256_mul_pd(_mm256_sqrt_pd(sums), f));
    }
    scalarMagnitudes(s, k, bins, factor, out);
}

void magnitudesSse2(const double *s, int bins, double factor, double *out) {
    const __m128d f = _mm_set1_pd(factor);
    int k = 0;
    for (; k + 2 <= bins; k += 2) {
        __m128d a = _mm_loadu_pd(s + 2 * k);
        __m128d b = _mm_loadu_pd(s + 2 * k + 2);
        a = _mm_mul_pd(a, a);
        b = _mm_mul_pd(b, b);
        _mm_storeu_pd(out + k, _mm_mul_pd(_mm_sqrt_pd(_mm_add_pd(_mm_unpacklo_pd(a, b), _mm_unpackhi_pd(a, b))), f));
    }
    scalarMagnitudes(s, k, bins, factor, out);
}

#endif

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

__attribute__((target("avx512f"))) __m512d xorBits(__m512d a, __m512d b) {
    return _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(a), _mm512_castpd_si512(b)));
}

// Pairs k .. k + 3 with h - k - 3 .. h - k up to the middle bin, whose
// second value (the mirror run's, stored last) stands, as in the scalar form.
// P = (wi, wi) D + (wr, -wr) (di, dr). (The zero-masked forms of the
// permutes keep the compiler from warning about the undefined source of the
// plain ones.)
__attribute__((target("avx512f"))) void splitAvx512(const double *z, const double *w, int h, double *x) {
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
__attribute__((target("avx2"))) void splitAvx2(const double *z, const double *w, int h, double *x) {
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

template <typename T>
void split(MagnitudeForm form, const T *z, const T *w, int h, T *x) {
#if defined(__x86_64__)
    if constexpr (std::is_same_v<T, double>) {
        if (form == MagnitudeForm::Avx512) return splitAvx512(z, w, h, x);
        if (form == MagnitudeForm::Avx2) return splitAvx2(z, w, h, x);
    }
#endif
    (void)form;
    scalarSplit(z, w, h, 1, x);
}

MagnitudeForm widestForm() {
    for (MagnitudeForm f : {MagnitudeForm::Avx512, MagnitudeForm::Avx2, MagnitudeForm::Sse2})
        if (canRun(f)) return f;
    return MagnitudeForm::Scalar;
}

}  // namespace

bool canRun(MagnitudeForm form) {
#if defined(__x86_64__)
    switch (form) {
    case MagnitudeForm::Avx512: return __builtin_cpu_supports("avx512f");
    case MagnitudeForm::Avx2: return __builtin_cpu_supports("avx2");
    default: return true;
    }
#else
    return form == MagnitudeForm::Scalar;
#endif
}

void magnitudesIn(MagnitudeForm form, const double *spectrum, int bins, double factor, double *out) {
#if defined(__x86_64__)
    switch (form) {
    case MagnitudeForm::Avx512: return magnitudesAvx512(spectrum, bins, factor, out);
    case MagnitudeForm::Avx2: return magnitudesAvx2(spectrum, bins, factor, out);
    case MagnitudeForm::Sse2: return magnitudesSse2(spectrum, bins, factor, out);
    case MagnitudeForm::Scalar: break;
    }
#endif
    (void)form;
    scalarMagnitudes(spectrum, 0, bins, factor, out);
}

void magnitudesIn(MagnitudeForm form, const double *spectrum, int bins, double *out) {
    magnitudesIn(form, spectrum, bins, 1.0, out);
}

template <typename T>
void RealFFT<T>::magnitudes(const T *spectrum, int bins, T factor, T *out) {
    if constexpr (std::is_same_v<T, double>) magnitudesIn(widestForm(), spectrum, bins, factor, out);
    else scalarMagnitudes(spectrum, 0, bins, factor, out);
}

template <typename T>
void RealFFT<T>::magnitudes(const T *spectrum, int bins, T *out) {
    magnitudes(spectrum, bins, T(1), out);
}

// Even sizes up to this one take the half-size complex transform and the
// split. Beyond it FFTW's estimated complex plans lose their lead: against
// its estimated real plan the split route took 0.68-0.90 of the time from
// 256 to 4096 points, but 1.12 at 8192 and 1.5-2.1 from 16384 to 65536.
namespace {

constexpr int largestSplitSize = 4096;

bool splits(int n) { return n % 2 == 0 && n <= largestSplitSize; }

}  // namespace

// Each direction is planned at its first use, on the object's own aligned
// buffers. The forward plan of a size that splits is the complex transform
// of n / 2 points into `half`, which the split turns into the real spectrum.
template <typename T>
struct RealFFT<T>::Plans {
    typename Fftw<T>::Plan forward = nullptr;
    typename Fftw<T>::Plan inverse = nullptr;
    AlignedBuffer<T> half, twiddles;

    void needForward(RealFFT &f) {
        if (forward) return;
        if (splits(f.m_n)) {
            half.reset(allocateAligned<T>(static_cast<size_t>(f.m_n)));
            twiddles = platform::twiddles<T>(f.m_n);
            forward = Fftw<T>::planHalf(f.m_n / 2, complex(f.m_real), complex(half.get()), planningFlags | FFTW_PRESERVE_INPUT);
        } else {
            forward = Fftw<T>::planForward(f.m_n, f.m_real, complex(f.m_spectrum), planningFlags | FFTW_PRESERVE_INPUT);
        }
        if (!forward) planningFailed(f.m_n);
    }

    void needInverse(RealFFT &f) {
        if (inverse) return;
        inverse = Fftw<T>::planInverse(f.m_n, complex(f.m_spectrum), f.m_real, planningFlags | FFTW_DESTROY_INPUT);
        if (!inverse) planningFailed(f.m_n);
    }

    static typename Fftw<T>::Complex *complex(T *p) { return reinterpret_cast<typename Fftw<T>::Complex *>(p); }
};

template <typename T>
RealFFT<T>::RealFFT(int n) : m_n(n) {
    m_real = allocateAligned<T>(static_cast<size_t>(n));
    m_spectrum = allocateAligned<T>(2 * static_cast<size_t>(bins()));
    m_plans = new Plans;
}

template <typename T>
RealFFT<T>::~RealFFT() {
    if (m_plans->forward) Fftw<T>::destroy(m_plans->forward);
    if (m_plans->inverse) Fftw<T>::destroy(m_plans->inverse);
    delete m_plans;
    Fftw<T>::release(m_real);
    Fftw<T>::release(m_spectrum);
}

template <typename T>
T *RealFFT<T>::spectrum() {
    m_plans->needInverse(*this);
    return m_spectrum;
}

// FFTW may run a plan on other arrays aligned as the plan's own; the input
// is the caller's array when it can be and the object's buffer otherwise.
template <typename T>
void RealFFT<T>::forward(const T *realIn, T *complexOut, MagnitudeForm form) {
    m_plans->needForward(*this);
    const size_t inBytes = static_cast<size_t>(m_n) * sizeof(T);
    const size_t outBytes = 2 * static_cast<size_t>(bins()) * sizeof(T);
    auto *in = const_cast<T *>(realIn);  // the forward plans preserve their input
    if (splits(m_n)) {
        // The output is written only after the input has been read.
        if (Fftw<T>::alignment(in) != Fftw<T>::alignment(m_real)) {
            std::memcpy(m_real, realIn, inBytes);
            in = m_real;
        }
        T *half = m_plans->half.get();
        Fftw<T>::runHalf(m_plans->forward, Plans::complex(in), Plans::complex(half));
        split(form, half, m_plans->twiddles.get(), m_n / 2, complexOut);
        return;
    }
    if (Fftw<T>::alignment(in) != Fftw<T>::alignment(m_real) || overlap(realIn, inBytes, complexOut, outBytes)) {
        std::memmove(m_real, realIn, inBytes);
        in = m_real;
    }
    const bool direct = Fftw<T>::alignment(complexOut) == Fftw<T>::alignment(m_spectrum);
    T *out = direct ? complexOut : m_spectrum;
    Fftw<T>::runForward(m_plans->forward, in, Plans::complex(out));
    out[1] = 0;
    if (m_n % 2 == 0) out[m_n + 1] = 0;
    if (!direct) std::memcpy(complexOut, m_spectrum, outBytes);
}

template <typename T>
void RealFFT<T>::forward(const T *realIn, T *complexOut) {
    forward(realIn, complexOut, widestForm());
}

template <typename T>
const T *RealFFT<T>::forward(const T *realIn) {
    forward(realIn, m_spectrum);
    return m_spectrum;
}

template <typename T>
void RealFFT<T>::inverse(T *realOut) {
    m_plans->needInverse(*this);
    m_spectrum[1] = 0;
    if (m_n % 2 == 0) m_spectrum[m_n + 1] = 0;
    auto *spectrum = reinterpret_cast<typename Fftw<T>::Complex *>(m_spectrum);
    if (Fftw<T>::alignment(realOut) == Fftw<T>::alignment(m_real)) {
        Fftw<T>::runInverse(m_plans->inverse, spectrum, realOut);
    } else {
        Fftw<T>::runInverse(m_plans->inverse, spectrum, m_real);
        std::memcpy(realOut, m_real, static_cast<size_t>(m_n) * sizeof(T));
    }
}

template class RealFFT<double>;
template class RealFFT<float>;

}  // namespace kestrum::platform
