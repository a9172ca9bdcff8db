// Numbers as text into a caller's buffer, for the paths that write many of
// them (drawings, log fields); Format builds its strings on these.
//
// Each writes the text of x into dst (at most n - 1 characters and a NUL when
// n > 0) and returns the length of the full text, so a short buffer truncates
// and the length still says how long the text is. NaN is always written
// "nan", whatever its sign bit.
#pragma once

#include <cstdint>

namespace foundation::NumberText {

// The C "%.6lg" text of x: six significant digits, the exponent form when the
// decimal exponent is below -4 or at least 6, trailing zeros and point
// dropped; "inf", "-inf", "-0".
int writeReal(char *dst, int n, double x);

// Decimal digits, "-" before a negative value (the C "%lld" text).
int writeInteger(char *dst, int n, int64_t x);

}  // namespace foundation::NumberText
