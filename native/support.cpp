#include "native/ks_support.h"

#include "foundation/VectorKernels.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <syslog.h>

namespace {

// glibc writes "-nan" for the NaN that 0.0/0.0 yields on x86; every text form
// of the system writes "nan" whatever the sign bit.
int writeNan(char *dst, int n) {
    if (n > 0) {
        std::snprintf(dst, static_cast<size_t>(n), "%s", "nan");
    }
    return 3;
}

[[noreturn]] void notProvided(const char *what) {
    std::fputs(what, stderr);
    std::fflush(stderr);
    std::abort();
}

// "%.6g" of x into text for 1e-4 <= |x| < 1e6, where it is the fixed form:
// the six significant digits are the scaled value rounded to an integer. The
// scaling rounds once, far below the digits; a value within 1e-6 of a
// rounding tie, or one that rounds up to the next power of ten, is left to
// the exact path. Returns the length, or 0 when it leaves x to that path.
int fixedSixDigits(char *text, double x) {
    static constexpr double powers[] = {1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    const double a = std::fabs(x);
    if (!(a >= 1e-4 && a < 1e6)) return 0;
    int e = -4;  // the decimal exponent of a
    while (e < 5 && a >= powers[e + 5]) ++e;
    const double scaled = a * powers[9 - e];  // exact power: 10^(5 - e)
    const auto below = static_cast<int64_t>(scaled);  // about 1e6 at most: the exact floor
    const double fraction = scaled - static_cast<double>(below);
    if (std::fabs(fraction - 0.5) < 1e-6) return 0;
    int64_t r = below + (fraction > 0.5 ? 1 : 0);
    if (r < 100000 || r > 999999) return 0;
    char digits[6];
    for (int k = 5; k >= 0; --k, r /= 10) digits[k] = static_cast<char>('0' + r % 10);
    char *p = text;
    if (x < 0) *p++ = '-';
    int fractionStart = e + 1;  // digits before the point
    if (e < 0) {
        *p++ = '0';
        fractionStart = 0;
    } else {
        for (int k = 0; k <= e; ++k) *p++ = digits[k];
    }
    int last = 5;  // the last digit kept: trailing zeros of the fraction go
    while (last >= fractionStart && digits[last] == '0') --last;
    if (last >= fractionStart) {
        *p++ = '.';
        for (int k = e; k < -1; ++k) *p++ = '0';
        for (int k = fractionStart; k <= last; ++k) *p++ = digits[k];
    }
    return static_cast<int>(p - text);
}

}  // namespace

extern "C" int string_from_double(char *dst, int n, double x) {
    if (std::isnan(x)) return writeNan(dst, n);
    // What "%.6lg" writes (exact rounding, the same exponent form), without
    // the C library's multi-precision path, which dominated drawings of many
    // points: the fixed form directly, the rest by the general form of 6
    // significant digits.
    char text[32];
    int len = fixedSixDigits(text, x);
    if (len == 0) len = static_cast<int>(std::to_chars(text, text + sizeof text, x, std::chars_format::general, 6).ptr - text);
    if (n > 0) {
        const int kept = len < n ? len : n - 1;
        std::memcpy(dst, text, static_cast<size_t>(kept));
        dst[kept] = '\0';
    }
    return len;
}

extern "C" int string_from_float(char *dst, int n, float x) { return string_from_double(dst, n, static_cast<double>(x)); }

extern "C" int string_from_int64(char *dst, int n, int64_t x) {
    return std::snprintf(dst, n > 0 ? static_cast<size_t>(n) : 0, "%lld", static_cast<long long>(x));
}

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

extern "C" int is_windows_ish(void) { return 0; }

extern "C" int is_mac_ish(void) {
#ifdef __APPLE__
    return 1;
#else
    return 0;
#endif
}

extern "C" int are_stdin_functions_implemented(void) { return 0; }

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
