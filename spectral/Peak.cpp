/*
 * Tests whether an element is a local peak, sums a peak with its flanks through the vector code,
 * and refines a peak's position by fitting a parabola through it and its two neighbours.
 * interpolate runs the peak test first.
 */
#include "spectral/Peak.h"

#include <cmath>

#include "foundation/Failure.h"
#include "foundation/MathUtil.h"
#include "foundation/Vector.h"

namespace spectral::Peak {

namespace {

// a < b, raising UnorderedFailure for NaN.
bool below(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) throw foundation::UnorderedFailure();
    return a < b;
}

}  // namespace

bool isLocalPeak(int64_t i, const std::vector<double> &v) {
    const int64_t n = static_cast<int64_t>(v.size());
    if (!foundation::Checked::below(i, n)) throw foundation::SubscriptFailure();
    const double x = v[size_t(i)];
    // With v = {1, 3, 3, 2}, index 1 is a peak because an equal right neighbour is allowed, but
    // index 2 is not. A plateau therefore counts once, at its left edge.
    if (i > 0 && !below(v[size_t(i - 1)], x)) return false;
    if (i + 1 < n && below(x, v[size_t(i + 1)])) return false;
    // An end element must rise above its one neighbour.
    if (i == 0 && n > 1 && !below(v[1], x)) return false;
    return true;
}

double mass(int64_t i, const std::vector<double> &v) { return foundation::RealVector::peakLobeSum(v, i); }

std::optional<double> interpolate(int64_t i, const std::vector<double> &v) {
    if (!isLocalPeak(i, v)) return std::nullopt;
    const int64_t n = static_cast<int64_t>(v.size());
    if (i == 0 || i + 1 == n) return double(i);
    const double a = v[size_t(i - 1)], b = v[size_t(i)], c = v[size_t(i + 1)];
    const double den = a - 2.0 * b + c;
    // For a, b, c = 1, 3, 2, den is -3 and delta is 0.5 * (1 - 2) / -3 ≈ 0.167, which gives 1.167,
    // a shift toward the higher neighbour.
    const double delta = den == 0.0 ? 0.0 : 0.5 * (a - c) / den;
    return double(i) + delta;
}

}  // namespace spectral::Peak
