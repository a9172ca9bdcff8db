// Running median of a vector of doubles over a window of fixed length.
#pragma once

#include <cstdint>
#include <vector>

namespace foundation::MedianFilter {

// Output j is the median of the inputs j + h - w + 1 .. j + h (h = w / 2),
// cut off at the vector's bounds: the value at position m / 2 of the m sorted
// window values (the upper middle one for even m). w < 1 raises SizeFailure; a
// NaN that has to leave the window raises
// "MedianFilter: internal error: value missing in sorted vector".
std::vector<double> filter(const std::vector<double> &input, int64_t w);

}  // namespace foundation::MedianFilter
