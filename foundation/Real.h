// Rounding of reals and their checked conversion to 64-bit integers.
#pragma once

#include <cstdint>

namespace foundation {

// How a real between two integers becomes an integer.
enum class Rounding { Floor, Ceiling, Nearest };

namespace Real {

// The integral value nearest to x, a tie going to the even neighbour
// (2.5 -> 2, 3.5 -> 4, -2.5 -> -2). NaN and infinities come back unchanged.
// Rounds to nearest whatever the thread's rounding mode, and leaves the mode
// as it found it.
double roundHalfEven(double x);

// x rounded as asked (Nearest: ties to even), as a signed 64-bit integer.
// Throws DomainFailure for NaN and OverflowFailure when the rounded value lies
// outside [-2^63, 2^63 - 1] (infinities included).
int64_t toInt64(double x, Rounding rounding);

// toInt64(x, Rounding::Nearest).
int64_t roundToInt(double x);

}  // namespace Real
}  // namespace foundation
