/*
 * Writes numbers as text for logs, labels and descriptions: integer and real go through
 * NumberText's writers, and the other forms through snprintf. The rounding of realOrInt and
 * durationSeconds is decided here.
 */
#include "foundation/Format.h"

#include "foundation/NumberText.h"
#include "foundation/Real.h"

#include <cmath>
#include <cstdio>

namespace foundation::Format {

std::string integer(int64_t n) {
    char buf[24];
    // 24 bytes hold the 20 characters of the most negative int64 and the terminator.
    const int len = NumberText::writeInteger(buf, sizeof buf, n);
    return std::string(buf, static_cast<size_t>(len));
}

std::string real(double x) {
    char buf[32] = {};
    const int len = NumberText::writeReal(buf, sizeof buf, x);
    // "%.6lg" never needs more than 13 characters; clamp all the same.
    return std::string(buf, static_cast<size_t>(len < 0 ? 0 : len > 31 ? 31 : len));
}

std::string realOrInt(double x) {
    if (std::isinf(x)) return real(x);
    // roundHalfEven(x) differs from x for any fractional x, and a NaN never compares equal, so
    // both go to real().
    if (Real::roundHalfEven(x) != x) return real(x);  // NaN lands here too
    // Only whole values within ±1,000,000 are cast, far inside the int64 range; -0.0 casts to 0
    // and prints "0".
    if (std::fabs(x) <= 1000000.0) return integer(static_cast<int64_t>(x));
    return real(x);
}

std::string realText(double x) {
    if (std::isnan(x)) return "nan";
    char buf[40];
    const int len = std::snprintf(buf, sizeof buf, "%.12g", x);
    return std::string(buf, static_cast<size_t>(len));
}

std::string fixed(double x, int decimals) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    const int d = decimals < 0 ? 0 : decimals > 40 ? 40 : decimals;
    // The first call only measures; the second writes into a string of that size, with size + 1
    // leaving room for the terminator snprintf writes.
    const int len = std::snprintf(nullptr, 0, "%.*f", d, x);
    std::string text(static_cast<size_t>(len), '\0');
    std::snprintf(text.data(), text.size() + 1, "%.*f", d, x);
    return text;
}

std::string durationSeconds(int64_t nanoseconds) {
    // Work on the magnitude in unsigned arithmetic so the most negative
    // count has one too.
    const bool negative = nanoseconds < 0;
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(nanoseconds) : static_cast<uint64_t>(nanoseconds);
    uint64_t millis = magnitude / 1000000;
    const uint64_t rest = magnitude % 1000000;
    // Rounds ties to an even millisecond count: 2,500,000 ns stays 2 ms, 3,500,000 ns becomes 4
    // ms.
    if (rest > 500000 || (rest == 500000 && millis % 2 == 1)) ++millis;
    char buf[40];
    // The sign is dropped when the count rounds to 0 ms, so -400,000 ns prints "0.000", not
    // "-0.000".
    const int len = std::snprintf(buf, sizeof buf, "%s%llu.%03llu", negative && millis != 0 ? "-" : "",
                                  static_cast<unsigned long long>(millis / 1000),
                                  static_cast<unsigned long long>(millis % 1000));
    return std::string(buf, static_cast<size_t>(len));
}

std::string time(std::optional<RealTime> t) {
    if (!t) return "*none*";
    return t->toSecondsText();
}

}  // namespace foundation::Format
