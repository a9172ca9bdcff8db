#include "foundation/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace foundation::NumberText {

namespace {

// glibc writes "-nan" for the NaN that 0.0/0.0 yields on x86; every text form
// of the system writes "nan" whatever the sign bit.
int writeNan(char *dst, int n) {
    if (n > 0) {
        std::snprintf(dst, static_cast<size_t>(n), "%s", "nan");
    }
    return 3;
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

int writeReal(char *dst, int n, double x) {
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

int writeInteger(char *dst, int n, int64_t x) {
    return std::snprintf(dst, n > 0 ? static_cast<size_t>(n) : 0, "%lld", static_cast<long long>(x));
}

}  // namespace foundation::NumberText
