#include "native/ks_support.h"

#include "foundation/NumberText.h"
#include "foundation/ProcessValues.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <syslog.h>

namespace {

[[noreturn]] void notProvided(const char *what) {
    std::fputs(what, stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

extern "C" int string_from_double(char *dst, int n, double x) { return foundation::NumberText::writeReal(dst, n, x); }

extern "C" int string_from_float(char *dst, int n, float x) { return string_from_double(dst, n, static_cast<double>(x)); }

extern "C" int string_from_int64(char *dst, int n, int64_t x) { return foundation::NumberText::writeInteger(dst, n, x); }

extern "C" void copyvec_64_32(float *dst, int64_t dOffset, const double *src, int64_t sOffset, int64_t n) {
    if (n < 1) return;
    float *d = dst + dOffset;
    const double *s = src + sOffset;
    for (int64_t i = 0; i < n; ++i) d[i] = static_cast<float>(s[i]);
}

extern "C" void copyvec_32_64(double *dst, int64_t dOffset, const float *src, int64_t sOffset, int64_t n) {
    if (n < 1) return;
    double *d = dst + dOffset;
    const float *s = src + sOffset;
    for (int64_t i = 0; i < n; ++i) d[i] = static_cast<double>(s[i]);
}

extern "C" double vec_partial_dot(int64_t n, const double *a, int64_t aOffset, const double *b, int64_t bOffset) {
    double sum = 0.0;
    for (int64_t i = 0; i < n; ++i) sum = std::fma(a[aOffset + i], b[bOffset + i], sum);
    return sum;
}

extern "C" double distance_manhattan(const double *a, const double *b, int64_t n) {
    double sum = 0.0;
    for (int64_t i = 0; i < n; ++i) sum += std::fabs(a[i] - b[i]);
    return sum;
}

// The frequency-domain Hann kernels are built twice, with and without FMA
// instructions, and the loader picks the one the processor runs: a fused
// multiply-add gives the bits of the C library's fma, without the call.
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define KS_FMA_CLONES __attribute__((target_clones("fma", "default")))
#endif
#endif
#ifndef KS_FMA_CLONES
#define KS_FMA_CLONES
#endif

// out bin k = 0.5 in bin k - 0.25 (in bin k-1 + in bin k+1). The end steps add
// the mirrored neighbour: bin -1 is the conjugate of bin 1, the bin after the
// last the conjugate of the bin before it.
extern "C" KS_FMA_CLONES void window_post_hann(const double *in, double *out, int64_t n) {
    for (int64_t i = 0; i < n; ++i) out[i] = 0.5 * in[i];
    if (n < 4) return;
    for (int64_t i = 0; i + 2 < n; ++i) out[i + 2] = std::fma(-0.25, in[i], out[i + 2]);
    for (int64_t i = 0; i + 2 < n; ++i) out[i] = std::fma(-0.25, in[i + 2], out[i]);
    out[0] = std::fma(-0.25, in[2], out[0]);
    out[1] = std::fma(0.25, in[3], out[1]);
    out[n - 2] = std::fma(-0.25, in[n - 4], out[n - 2]);
    out[n - 1] = std::fma(0.25, in[n - 3], out[n - 1]);
}

// out bin k = (i / 4) (in bin k+1 - in bin k-1), with the same mirrored ends.
extern "C" KS_FMA_CLONES void window_post_hann_deriv(const double *in, double *out, int64_t n) {
    for (int64_t i = 0; i < n; ++i) out[i] = 0.0;
    if (n < 4) return;
    for (int64_t j = 2; j < n; j += 2) out[j] = std::fma(0.25, in[j - 1], out[j]);
    for (int64_t j = 0; j < n - 3; j += 2) out[j] = std::fma(-0.25, in[j + 3], out[j]);
    for (int64_t j = 3; j < n; j += 2) out[j] = std::fma(-0.25, in[j - 3], out[j]);
    for (int64_t j = 1; j < n - 1; j += 2) out[j] = std::fma(0.25, in[j + 1], out[j]);
    out[0] = std::fma(-0.25, in[3], out[0]);
    out[1] = std::fma(-0.25, in[2], out[1]);
    out[n - 2] = std::fma(0.25, in[n - 3], out[n - 2]);
    out[n - 1] = std::fma(0.25, in[n - 4], out[n - 1]);
}

// The steps of window_post_hann_deriv that write elements 2k and 2k + 1, in
// its order.
extern "C" KS_FMA_CLONES void window_post_hann_deriv_bin(const double *in, int64_t n, int64_t k, double *out) {
    double re = 0.0, im = 0.0;
    if (n >= 4) {
        const int64_t j = 2 * k;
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

extern "C" int is_windows_ish(void) { return foundation::buildPlatformFlags().windowsIsh; }

extern "C" int is_mac_ish(void) { return foundation::buildPlatformFlags().macIsh; }

extern "C" int are_stdin_functions_implemented(void) { return foundation::buildPlatformFlags().stdinFunctionsImplemented; }

extern "C" int can_read_from_stdin(void) {
    notProvided("can_read_from_stdin: not implemented via FFI on this platform; should be using Basis library");
}

extern "C" int is_stdin_at_eof(void) {
    notProvided("is_stdin_at_eof: not implemented via FFI on this platform; should be using Basis library");
}

extern "C" char *read_line_from_stdin(void) {
    notProvided("read_line_from_stdin: not implemented via FFI on this platform; should be using Basis library");
}

extern "C" void rrloop_system_init(void) {}

extern "C" void write_to_syslog(const char *text) { syslog(LOG_NOTICE, "%s", text ? text : ""); }
