/*
 * Summarises successive ranges of an upstream column source into blocks and wraps them as an
 * in-memory level whose source runs at the upstream rate divided by the step. The stream keeps its
 * own read position in upstream columns, so ranges are taken strictly in order, and time() reports
 * where the next range begins.
 */
#include "streams/ComponentBinning.h"

#include "foundation/Failure.h"
#include "foundation/MathUtil.h"

namespace streams {

ColumnRangeSummaryStream::ColumnRangeSummaryStream(ColumnSource upstream, int64_t columnsPerStep,
                                                   ColumnSummariser summariser)
    : upstream_(std::move(upstream)), perStep_(columnsPerStep), summariser_(std::move(summariser)) {
    // A step of zero would read nothing and end the stream at once, so any step below one raises
    // the size failure.
    if (perStep_ < 1) throw foundation::SizeFailure();
}

std::optional<RealMatrix> ColumnRangeSummaryStream::read() {
    ReadResult r = streams::read(upstream_, position_, RenderMode::complete(), perStep_);
    // No columns means the upstream has ended, while a short final range of fewer than perStep
    // columns is still summarised.
    if (r.count < 1) return std::nullopt;
    // The position advances by the columns actually read, not by perStep.
    position_ = foundation::Checked::add(position_, r.count);
    return summariser_(r.data);
}

RealTime ColumnRangeSummaryStream::time() const {
    return upstream_.startTime + RealTime::fromFrames(upstream_.rate, position_);
}

ComponentBinningLevel makeComponentBinningLevel(int64_t id, const ColumnSource &upstream, int64_t columnsPerStep,
                                                ColumnSummariser summariser, int64_t height, const ClockFn &clock) {
    ColumnsSpec spec;
    spec.id = id;
    spec.height = height;
    spec.clock = clock;
    auto stream = std::make_unique<ColumnRangeSummaryStream>(upstream, columnsPerStep, std::move(summariser));
    auto instance = makeInMemoryColumns(spec, std::move(stream));
    // For example, 100 upstream columns a second at 4 per step gives a level rate of 25.
    double rate = upstream.rate / double(columnsPerStep);
    return ComponentBinningLevel{instance, columnSourceOf(instance, upstream.startTime, rate, height)};
}

}  // namespace streams
