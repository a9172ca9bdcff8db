/*
 * Computes a pane's inclusive range of columns from its start and end times.
 */
#include "panes/ColumnPanes.h"

#include <algorithm>

#include "foundation/MathUtil.h"

namespace panes {

using foundation::Rounding;

ColumnRange paneColumns(const PaneValues &v, double rate, RealTime origin) {
    const int64_t first = (v.start() - origin).toFrames(rate, Rounding::Nearest);
    const int64_t last = (v.start() + v.span() - origin).toFrames(rate, Rounding::Nearest);
    // Both ends count: columns 3 to 7 give 5, and an end before the start gives 0.
    return ColumnRange{first, std::max<int64_t>(0, foundation::Checked::add(foundation::Checked::sub(last, first), 1))};
}

}  // namespace panes
