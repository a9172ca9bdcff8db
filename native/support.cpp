/*
 * Gives C callers foundation's number-to-text writers, float and double conversions, vector and
 * Hann kernels, build platform flags, a loop-system init request and syslog. Most functions pass
 * their arguments on to foundation unchanged. vec_partial_dot computes its sum here, and the three
 * standard-input entry points print a message to standard error and abort the process instead of
 * returning.
 */
#include "native/ks_support.h"

#include "foundation/NumberText.h"
#include "foundation/ProcessValues.h"
#include "foundation/VectorKernels.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <syslog.h>

namespace {

// Writes no newline of its own and flushes standard error before abort ends the process; noreturn
// lets the int functions below omit a return.
[[noreturn]] void notProvided(const char *what) {
    std::fputs(what, stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

extern "C" int string_from_double(char *dst, int n, double x) { return foundation::NumberText::writeReal(dst, n, x); }

// Widens the float and reuses the double writer, so both types share one text format.
extern "C" int string_from_float(char *dst, int n, float x) { return string_from_double(dst, n, static_cast<double>(x)); }

extern "C" int string_from_int64(char *dst, int n, int64_t x) { return foundation::NumberText::writeInteger(dst, n, x); }

// The conversions and the distance are foundation's kernels.
extern "C" void copyvec_64_32(float *dst, int64_t dOffset, const double *src, int64_t sOffset, int64_t n) {
    // A zero or negative count returns before the offsets are added to the pointers.
    if (n < 1) return;
    foundation::vectors::narrow(dst + dOffset, src + sOffset, n);
}

extern "C" void copyvec_32_64(double *dst, int64_t dOffset, const float *src, int64_t sOffset, int64_t n) {
    if (n < 1) return;
    foundation::vectors::widen(dst + dOffset, src + sOffset, n);
}

extern "C" double vec_partial_dot(int64_t n, const double *a, int64_t aOffset, const double *b, int64_t bOffset) {
    double sum = 0.0;
    // Each step multiplies and adds with a single rounding; with n=2, a={1,2} and b={3,4}:
    // fma(1,3,0)=3, then fma(2,4,3)=11. An n of 0 or less returns 0.0.
    for (int64_t i = 0; i < n; ++i) sum = std::fma(a[aOffset + i], b[bOffset + i], sum);
    return sum;
}

extern "C" double distance_manhattan(const double *a, const double *b, int64_t n) {
    return foundation::vectors::manhattanDistance(a, b, n);
}

// The frequency-domain Hann kernels are foundation's.
extern "C" void window_post_hann(const double *in, double *out, int64_t n) {
    foundation::vectors::postHann(in, out, n);
}

extern "C" void window_post_hann_deriv(const double *in, double *out, int64_t n) {
    foundation::vectors::postHannDeriv(in, out, n);
}

extern "C" void window_post_hann_deriv_bin(const double *in, int64_t n, int64_t k, double *out) {
    foundation::vectors::postHannDerivBin(in, n, k, out);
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

extern "C" void rrloop_system_init(void) { foundation::requestLoopSystemInit(); }

// A null text is logged as an empty string, and passing it through "%s" keeps any % in the text
// from being read as a conversion.
extern "C" void write_to_syslog(const char *text) { syslog(LOG_NOTICE, "%s", text ? text : ""); }
