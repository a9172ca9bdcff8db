// Local peaks of real vectors: the peak test, the mass of a peak with its
// descending flanks, and parabolic interpolation of a peak's position.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace spectral::Peak {

// v[i] is a peak when its left neighbour (if any) is strictly lower and its
// right neighbour (if any) is not higher. An end element must stand strictly
// above its one neighbour, so a flat vector has no peak. A NaN in the comparison raises UnorderedFailure; an index
// outside v SubscriptFailure.
bool isLocalPeak(int64_t i, const std::vector<double> &v);

// 0.0 for a non-peak; else v[i] plus the strictly falling runs on both sides
// (a run that reaches an end of v includes the end element).
double mass(int64_t i, const std::vector<double> &v);

// Absent for a non-peak; i itself at either end of v; otherwise i plus the
// vertex offset of the parabola through v[i - 1], v[i], v[i + 1] (0 for a
// flat second difference).
std::optional<double> interpolate(int64_t i, const std::vector<double> &v);

}  // namespace spectral::Peak
