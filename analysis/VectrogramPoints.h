// The vectrogram's points and peak sets: what a frame yields and what its
// column store keeps. Vectrogram.h analyses them, PeakSetColumns.h stores
// them; both include this and neither includes the other's header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/RealTime.h"

namespace analysis::Vectrogram {

using foundation::RealTime;

// The most points a frame keeps.
inline constexpr size_t maxPoints = 35;

struct Point {
    RealTime time;
    double magnitude = 0.0;
    double frequency = 0.0;  // Hz
    int64_t bin = 0;
    std::optional<int64_t> link;  // the previous frame's bin it continues
    friend bool operator==(const Point &, const Point &) = default;
};
using PeakSet = std::vector<Point>;

}  // namespace analysis::Vectrogram
