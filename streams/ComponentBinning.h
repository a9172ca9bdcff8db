// The binning level of a column source kept in memory: each block of its
// stream is the summary of the next range of columns of the level below, read
// through that level's source, so levels stack. Every column of a summary
// block is stored.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "streams/SummaryLevels.h"

namespace streams {

using ComponentBinningColumnarRandomAccess = RealColumnar;
using ComponentBinningLevel = ColumnLevel<double>;

// The in-memory level over `upstream` summarising `columnsPerStep` columns a
// step with `summariser`: its rate is the upstream's divided by
// columnsPerStep, its start time the upstream's, its columns `height` high.
template <class T>
ColumnLevel<T> makeComponentBinningLevel(
    int64_t id, const SourceOf<T> &upstream, int64_t columnsPerStep,
    std::type_identity_t<std::function<MatrixOf<T>(const MatrixOf<T> &)>> summariser, int64_t height,
    const foundation::ClockFn &clock) {
    ColumnLevelSpec<T> spec;
    spec.id = id;
    spec.N = columnsPerStep;
    spec.summariser = [summariser](int64_t, const MatrixOf<T> &block) { return summariser(block); };
    spec.height = height;
    spec.clock = clock;
    return makeMemoryColumnLevel<T>(spec, upstream);
}

}  // namespace streams
