// A summary level of a column source kept in memory: each block of its
// stream is the summary of the next range of columns of the level below, read
// through that level's ColumnSource, so levels stack.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "streams/BlockStream.h"
#include "streams/Columns.h"
#include "streams/RandomAccess.h"

namespace streams {

// Makes the summary column(s) of a block of columns read from the level below.
using ColumnSummariser = std::function<RealMatrix(const RealMatrix &columns)>;

// Reads `columnsPerStep` columns of the upstream at a time (complete mode)
// and yields their summary; ends when the upstream delivers nothing. Its time
// is the upstream's time of the next column to read.
class ColumnRangeSummaryStream : public BlockStream {
public:
    ColumnRangeSummaryStream(ColumnSource upstream, int64_t columnsPerStep, ColumnSummariser summariser);

    std::unique_ptr<BlockStream> clone() const override { return std::make_unique<ColumnRangeSummaryStream>(*this); }
    std::optional<RealMatrix> read() override;
    RealTime time() const override;
    RealTime startTime() const override { return upstream_.startTime; }

private:
    ColumnSource upstream_;
    int64_t perStep_;
    ColumnSummariser summariser_;
    int64_t position_ = 0;
};

using ComponentBinningColumnarRandomAccess = RealColumnar;

// The level over `upstream`: an in-memory instance (64-bit columns, the first
// column of each summary block) read through the returned ColumnSource, whose
// rate is the upstream's divided by columnsPerStep and whose start time is
// the upstream's.
struct ComponentBinningLevel {
    std::shared_ptr<ComponentBinningColumnarRandomAccess> instance;
    ColumnSource source;
};
ComponentBinningLevel makeComponentBinningLevel(int64_t id, const ColumnSource &upstream, int64_t columnsPerStep,
                                                ColumnSummariser summariser, int64_t height,
                                                const ClockFn &clock = defaultClock());

}  // namespace streams
