// The summarisers of the component summary towers: each makes one column of
// a coarser level from a group of k consecutive component columns of the
// level below.
//
// Both share one frame: k < 1 raises Subscript; k = 1 and a matrix without
// columns come back unchanged; a row-major input is rebuilt column-major
// after a WARNING under "component"; groups of k columns from column 0 (the
// last possibly shorter); a one-column group is its column unchanged; the
// result is column-major, one column per group.
#pragma once

#include <cstdint>

#include "foundation/ComponentSummary.h"
#include "foundation/Matrix.h"

namespace summary {

using ComponentMatrix = foundation::Matrix<foundation::ComponentSummary>;

// Merges the components of a group into one column of the input's height:
// close components (values less than 0.005 apart, positions at most
// 0.2 s / rate apart, in RealTime ticks) join under the heavier rule, the
// strongest survive. `rate` is the rate of the level being built.
namespace ComponentSummaryTowerFn {
ComponentMatrix summariser(int64_t k, const ComponentMatrix &m, double rate);
}

// Ignores time: a group becomes a histogram of 81 value bins over 0 to 1
// (bin = value x 81 rounded down, limited to 0..80), each bin its strongest
// component with the total weight that fell in it; an empty bin is its
// centre value (b + 0.5) / 81 with position 0 and weight 0. The output is 81
// high whatever the input's height (a one-column group of another height is
// binned too). `rate` is not used.
namespace ComponentBinningWithoutTimeSummaryTowerFn {
inline constexpr int64_t binCount = 81;
ComponentMatrix summariser(int64_t k, const ComponentMatrix &m, double rate);
}

}  // namespace summary
