// The one way the system writes numbers in log messages, labels and
// descriptions.
//
//   Format::integer(-12)        "-12"
//   Format::real(0.1)           "0.1"      C "%.6lg": six significant digits
//   Format::real(1e-5)          "1e-05"
//   Format::real(0.0 / 0.0)     "nan"      (also "inf", "-inf")
//   Format::realOrInt(-3.0)     "-3"       whole and |x| <= 1,000,000
//   Format::realOrInt(1000001)  "1e+06"    otherwise as real()
//   Format::realText(0.1)       "0.1"      up to 12 significant digits
//   Format::fixed(2.25, 1)      "2.2"      C "%.*f": exactly n decimals
//   Format::durationSeconds(40 * Clock::nanosPerMilli)   "0.040"
//
// Negative numbers are always written with "-". None of these fails.
#pragma once

#include "foundation/RealTime.h"

#include <cstdint>
#include <optional>
#include <string>

namespace foundation::Format {

// Decimal digits, "-" before a negative value; no padding or grouping.
std::string integer(int64_t n);

// The C "%.6lg" text of x: exponent form when the decimal exponent is below -4
// or at least 6, trailing zeros and point dropped; "-0" for negative zero.
std::string real(double x);

// A whole x with |x| <= 1,000,000 as an integer (negative zero gives "0"),
// anything else as real(x).
std::string realOrInt(double x);

// The general real text with at most 12 significant digits (the C "%.12g"
// form), "nan", "inf" and "-inf" for the non-finite values.
std::string realText(double x);

// x with exactly `decimals` digits after the point and no point for 0
// decimals, rounded as C's "%.*f" does (to nearest, ties to even on the
// binary value): fixed(-1.5, 0) is "-2", fixed(0.05, 3) "0.050". "nan", "inf"
// and "-inf" for the non-finite values; a negative value that rounds to zero
// keeps its sign ("-0.0"). Decimals are clamped to 0 .. 40.
std::string fixed(double x, int decimals);

// A duration in nanoseconds as seconds with exactly three digits after the
// point, rounded to the nearest millisecond (a tie to even): 40 ms gives
// "0.040", half a second "0.500", minus two seconds "-2.000".
std::string durationSeconds(int64_t nanoseconds);

// A time in seconds: "-" for a negative time, then real() of the magnitude;
// an absent time gives "*none*".
std::string time(std::optional<RealTime> t);

}  // namespace foundation::Format
