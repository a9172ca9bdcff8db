/*
 * Implements the shared RandomAccess reads. It covers index and time conversion, request clipping
 * and empty results for sources' own reads, a read that pads a source's result with a fill value
 * out to the span asked for, and a budgeted read that pulls blocks until a clock budget is spent
 * or the source ends.
 */
#include "streams/RandomAccess.h"

#include "foundation/Clock.h"
#include "foundation/Failure.h"

namespace streams {


RealTime RandomAccess::timeOfIndex(int64_t i) const { return startTime + RealTime::fromFrames(rate, i); }

int64_t RandomAccess::indexOfTime(RealTime t, foundation::Rounding rounding) const {
    return (t - startTime).toFrames(rate, rounding);
}

std::optional<std::pair<int64_t, int64_t>> clipRequest(int64_t start, int64_t count) {
    // start -3 with count 5 gives (0, 2); start -5 with count 5 leaves nothing to read and gives
    // none.
    if (start < 0) {
        count = foundation::Checked::add(count, start);
        start = 0;
    }
    if (count < 1) return std::nullopt;
    return std::make_pair(start, count);
}

RealMatrix emptyColumns(int64_t height, StorageOrder order) {
    return RealMatrix::constant(order, RealMatrix::dims2(order, height, 0), 0.0);
}

ReadResult emptyResult(int64_t start, int64_t height, StorageOrder order) {
    return ReadResult{start, emptyColumns(height, order), 0, true};
}

namespace {

RealMatrix constantColumns(StorageOrder order, int64_t height, int64_t columns, double x) {
    return RealMatrix::constant(order, RealMatrix::dims2(order, height, columns), x);
}

}  // namespace

ReadOutcome read(const RandomAccess &source, int64_t start, const RenderMode &mode, int64_t count,
                 const ReadFill &fill) {
    ReadResult r = source.read(start, mode, count);
    // An exact span is returned unchanged, with no fill and no overflow check on start + count.
    if (r.start == start && r.count == count) return ReadOutcome{std::move(r.data), r.complete};
    int64_t e = foundation::Checked::add(start, count);
    int64_t f = foundation::Checked::add(r.start, r.count);
    StorageOrder order = r.data.order;
    bool overlaps = r.count > 0 && r.start < e && f > start;
    // No delivered column lies in [start, e): with a fill the result is count fill columns,
    // otherwise height rows and no columns.
    if (!overlaps) {
        if (fill.fills() && count > 0)
            return ReadOutcome{constantColumns(order, source.height, count, fill.value()), r.complete};
        return ReadOutcome{emptyColumns(source.height, order), r.complete};
    }
    if (!fill.fills()) return ReadOutcome{std::move(r.data), r.complete};
    std::vector<RealMatrix> pieces;
    // Fill pads before and after the delivered columns: a request for 10..14 answered with 12..13
    // gives two fill columns, the two delivered, then one fill column (e 15, f 14).
    if (r.start > start) pieces.push_back(constantColumns(order, source.height, r.start - start, fill.value()));
    pieces.push_back(std::move(r.data));
    if (f < e) pieces.push_back(constantColumns(order, source.height, e - f, fill.value()));
    if (pieces.size() == 1) return ReadOutcome{std::move(pieces.front()), r.complete};
    return ReadOutcome{RealMatrix::concatColumns(pieces), r.complete};
}

RealMatrix read(const RandomAccess &source, int64_t start, int64_t count) {
    return read(source, start, RenderMode::complete(), count, ReadFill::none()).data;
}

BudgetedRead readBudgeted(const RandomAccess &source, int64_t position, int64_t workMillis,
                          const foundation::ClockFn &clock, int64_t blockFrames) {
    if (blockFrames < 1) throw foundation::SizeFailure();
    int64_t began = clock();
    int64_t budget;
    // The clock is compared in nanoseconds; a budget too large to multiply saturates at the
    // extreme of its sign.
    if (__builtin_mul_overflow(workMillis, foundation::Clock::nanosPerMilli, &budget))
        budget = workMillis > 0 ? INT64_MAX : INT64_MIN;
    int64_t pos = position < 0 ? 0 : position;
    std::vector<RealMatrix> blocks;
    int64_t total = 0;
    bool exhausted = false;
    // At least one block is read even with a budget of zero or less, since the clock is read only
    // after a block.
    for (;;) {
        ReadResult r = source.read(pos, RenderMode::complete(), blockFrames);
        if (r.count > 0) {
            blocks.push_back(std::move(r.data));
            total = foundation::Checked::add(total, r.count);
            pos = foundation::Checked::add(pos, r.count);
        }
        // A short block, an empty one included, marks the source exhausted and ends the loop
        // before the clock is read.
        if (r.count < blockFrames) {
            exhausted = true;
            break;
        }
        int64_t now = clock();
        int64_t elapsed;
        // A clock difference that overflows stops the loop as if the budget were spent.
        if (__builtin_sub_overflow(now, began, &elapsed) || elapsed >= budget) break;
    }
    RealMatrix data = blocks.empty()        ? emptyColumns(source.height, StorageOrder::RowMajor)
                      : blocks.size() == 1 ? std::move(blocks.front())
                                           : RealMatrix::concatColumns(blocks);
    return BudgetedRead{std::move(data), total, exhausted};
}

}  // namespace streams
