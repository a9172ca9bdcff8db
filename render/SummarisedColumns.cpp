/*
 * Holds the plain arithmetic behind reading a pane from a column tower: the pane's three-part
 * split, the requested span, the covering range of summary columns, column times, and budgets
 * turned into deadlines.
 */
#include "render/SummarisedColumns.h"

namespace render {

namespace Checked = foundation::Checked;

ColumnPane ColumnPane::of(RealTime start, RealTime duration, double resolution, const streams::RenderMode &mode) {
    ColumnPane p;
    p.start = start;
    p.duration = duration;
    p.resolution = resolution;
    p.mode = mode;
    // Example: d of 10 ticks gives a quarter of 2 and a middle of 6, so odd remainders stay in the
    // middle part.
    p.middle = duration - p.quarter() - p.quarter();
    return p;
}

RealTime ColumnPane::quarter() const { return RealTime::fromTicks(Checked::div(duration.ticks(), 4)); }

int64_t requestedSpan(int64_t frameCount, double resolution, foundation::Rounding rounding) {
    const double x = static_cast<double>(frameCount) / (resolution + resolution);
    const int64_t n = foundation::Real::toInt64(x, rounding);
    // Any result below 2, including 0 or a negative frame count, becomes 1. Example: 1000 frames
    // at resolution 100 give 5.
    return n < 2 ? 1 : n;
}

int64_t baseColumnOf(const ColumnTiming &timing, RealTime t, foundation::Rounding rounding) {
    return (t - timing.start).toFrames(timing.rate, rounding);
}

SummaryRange coveringRange(int64_t span, int64_t firstFrame, int64_t frameCount) {
    SummaryRange r;
    r.span = span;
    r.first = Checked::floorDiv(firstFrame, span);
    const int64_t a0 = Checked::mul(r.first, span);
    const int64_t e = Checked::add(firstFrame, frameCount);
    const int64_t covered = Checked::sub(e, a0);
    r.count = Checked::div(covered, span);
    // Rounds the count up. Example: span 4, f0 6 and nf 7 give first 1 and covered 9, so count is
    // 3, covering frames 4 .. 15.
    if (Checked::mul(r.count, span) != covered) r.count = Checked::add(r.count, 1);
    return r;
}

RealTime summaryColumnTime(const ColumnTiming &timing, int64_t span, int64_t column) {
    return timing.start + RealTime::fromFrames(timing.rate, Checked::mul(column, span));
}

RealTime summaryColumnDuration(const ColumnTiming &timing, int64_t span) {
    return RealTime::fromFrames(timing.rate, span);
}

streams::RenderMode asDeadline(const streams::RenderMode &mode, const foundation::ClockFn &clock) {
    if (mode.kind() != streams::RenderMode::Kind::WithBudget) return mode;
    // The deadline is measured on the same clock that the reads consult afterwards.
    return streams::RenderMode::withDeadline(Checked::add(clock(), mode.nanos()));
}

}  // namespace render
