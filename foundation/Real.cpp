/*
 * Rounds reals to integral doubles and converts them to int64, throwing on NaN and on any rounded
 * value beyond the 64-bit range; the Nearest case goes through roundHalfEven.
 */
#include "foundation/Real.h"

#include "foundation/Failure.h"

#include <cfenv>
#include <cmath>

namespace foundation::Real {

double roundHalfEven(double x) {
    const int mode = std::fegetround();
    if (mode == FE_TONEAREST) return std::nearbyint(x);
    // nearbyint follows the current mode, so the mode is set to nearest for this one call and then
    // restored.
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(x);
    std::fesetround(mode);
    return r;
}

int64_t toInt64(double x, Rounding rounding) {
    if (std::isnan(x)) throw DomainFailure();
    double r = 0.0;
    switch (rounding) {
    case Rounding::Floor: r = std::floor(x); break;
    case Rounding::Ceiling: r = std::ceil(x); break;
    case Rounding::Nearest: r = roundHalfEven(x); break;
    }
    // 2^63 is exact in doubles; every double below it fits in int64.
    constexpr double twoTo63 = 9223372036854775808.0;
    if (!(r < twoTo63 && r >= -twoTo63)) throw OverflowFailure();
    return static_cast<int64_t>(r);
}

int64_t roundToInt(double x) { return toInt64(x, Rounding::Nearest); }

}  // namespace foundation::Real
