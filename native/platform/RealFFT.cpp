#include "native/platform/RealFFT.h"

#include "native/NativeAbort.h"
#include "native/platform/RealFFTKernels.h"

#include <fftw3.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
struct PlanRelease {
    void operator()(typename Fftw<T>::Plan p) const { Fftw<T>::destroy(p); }
};
template <typename T>
using PlanOwner = std::unique_ptr<std::remove_pointer_t<typename Fftw<T>::Plan>, PlanRelease<T>>;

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

}  // namespace

template <typename T>
void AlignedRelease<T>::operator()(T *p) const {
    Fftw<T>::release(p);
}

void magnitudesIn(simd::Level level, const double *spectrum, int bins, double *out) {
    kernels::magnitudes(level, spectrum, bins, 1.0, out);
}

void magnitudesIn(simd::Level level, const double *spectrum, int bins, double factor, double *out) {
    kernels::magnitudes(level, spectrum, bins, factor, out);
}

template <typename T>
void RealFFT<T>::magnitudes(const T *spectrum, int bins, T factor, T *out) {
    kernels::magnitudes(spectrum, bins, factor, out);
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
    PlanOwner<T> forward, inverse;
    AlignedBuffer<T> half, twiddles;

    void needForward(RealFFT &f) {
        if (forward) return;
        if (splits(f.m_n)) {
            half.reset(allocateAligned<T>(static_cast<size_t>(f.m_n)));
            twiddles = platform::twiddles<T>(f.m_n);
            forward.reset(Fftw<T>::planHalf(f.m_n / 2, complex(f.m_real.get()), complex(half.get()),
                                            planningFlags | FFTW_PRESERVE_INPUT));
        } else {
            forward.reset(Fftw<T>::planForward(f.m_n, f.m_real.get(), complex(f.m_spectrum.get()),
                                               planningFlags | FFTW_PRESERVE_INPUT));
        }
        if (!forward) planningFailed(f.m_n);
    }

    void needInverse(RealFFT &f) {
        if (inverse) return;
        inverse.reset(Fftw<T>::planInverse(f.m_n, complex(f.m_spectrum.get()), f.m_real.get(),
                                           planningFlags | FFTW_DESTROY_INPUT));
        if (!inverse) planningFailed(f.m_n);
    }

    static typename Fftw<T>::Complex *complex(T *p) { return reinterpret_cast<typename Fftw<T>::Complex *>(p); }
};

template <typename T>
RealFFT<T>::RealFFT(int n)
    : m_n(n),
      m_real(allocateAligned<T>(static_cast<size_t>(n))),
      m_spectrum(allocateAligned<T>(2 * static_cast<size_t>(bins()))),
      m_plans(std::make_unique<Plans>()) {}

template <typename T>
RealFFT<T>::~RealFFT() = default;

template <typename T>
T *RealFFT<T>::spectrum() {
    m_plans->needInverse(*this);
    return m_spectrum.get();
}

// FFTW may run a plan on other arrays aligned as the plan's own; the input
// is the caller's array when it can be and the object's buffer otherwise.
template <typename T>
void RealFFT<T>::forward(const T *realIn, T *complexOut, simd::Level level) {
    m_plans->needForward(*this);
    const size_t inBytes = static_cast<size_t>(m_n) * sizeof(T);
    const size_t outBytes = 2 * static_cast<size_t>(bins()) * sizeof(T);
    auto *in = const_cast<T *>(realIn);  // the forward plans preserve their input
    if (splits(m_n)) {
        // The output is written only after the input has been read.
        if (Fftw<T>::alignment(in) != Fftw<T>::alignment(m_real.get())) {
            std::memcpy(m_real.get(), realIn, inBytes);
            in = m_real.get();
        }
        T *half = m_plans->half.get();
        Fftw<T>::runHalf(m_plans->forward.get(), Plans::complex(in), Plans::complex(half));
        kernels::split(level, half, m_plans->twiddles.get(), m_n / 2, complexOut);
        return;
    }
    if (Fftw<T>::alignment(in) != Fftw<T>::alignment(m_real.get()) || overlap(realIn, inBytes, complexOut, outBytes)) {
        std::memmove(m_real.get(), realIn, inBytes);
        in = m_real.get();
    }
    const bool direct = Fftw<T>::alignment(complexOut) == Fftw<T>::alignment(m_spectrum.get());
    T *out = direct ? complexOut : m_spectrum.get();
    Fftw<T>::runForward(m_plans->forward.get(), in, Plans::complex(out));
    out[1] = 0;
    if (m_n % 2 == 0) out[m_n + 1] = 0;
    if (!direct) std::memcpy(complexOut, m_spectrum.get(), outBytes);
}

template <typename T>
void RealFFT<T>::forward(const T *realIn, T *complexOut) {
    forward(realIn, complexOut, simd::level());
}

template <typename T>
const T *RealFFT<T>::forward(const T *realIn) {
    forward(realIn, m_spectrum.get());
    return m_spectrum.get();
}

template <typename T>
void RealFFT<T>::inverse(T *realOut) {
    m_plans->needInverse(*this);
    m_spectrum[1] = 0;
    if (m_n % 2 == 0) m_spectrum[m_n + 1] = 0;
    auto *spectrum = reinterpret_cast<typename Fftw<T>::Complex *>(m_spectrum.get());
    if (Fftw<T>::alignment(realOut) == Fftw<T>::alignment(m_real.get())) {
        Fftw<T>::runInverse(m_plans->inverse.get(), spectrum, realOut);
    } else {
        Fftw<T>::runInverse(m_plans->inverse.get(), spectrum, m_real.get());
        std::memcpy(realOut, m_real.get(), static_cast<size_t>(m_n) * sizeof(T));
    }
}

template struct AlignedRelease<double>;
template struct AlignedRelease<float>;
template class RealFFT<double>;
template class RealFFT<float>;

}  // namespace kestrum::platform
