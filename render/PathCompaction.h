// Shorter path text for the same figure: lines become relative moves, level
// and upright segments the one-coordinate commands, offsets within a
// tolerance of a whole number that number, and runs of line segments one
// command with a list of points.
//
//   compact(1e-8, {moveTo({10, 10}), lineTo({{20, 10}}), lineTo({{20, 30}})})
//     == {moveTo({10, 10}), hLineBy(10), vLineBy(20)}      "M10,10 h10 v20"
#pragma once

#include <vector>

#include "render/Svg.h"

namespace render::PathCompaction {

// Every line command of k points as k one-point line commands of its kind.
std::vector<Svg::PathItem> explode(const std::vector<Svg::PathItem> &items);

// The compacted path. The first item passes unchanged; from the second on,
// absolute commands become relative ones measured from the pen's drawn
// position. Raises EmptyFailure for an empty path.
std::vector<Svg::PathItem> compact(double tolerance, const std::vector<Svg::PathItem> &items);

// The nearest whole number (ties to even) when within the tolerance, else x.
double snap(double x, double tolerance);

}  // namespace render::PathCompaction
