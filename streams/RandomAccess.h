// The one read interface of the system. Every source read by index range (the
// frames of an audio file, the columns of an analysis, the levels of a
// summary tower, the frames of a linear random access) is a RandomAccess:
// a start time, a rate, a height (values per index) and the source's own
// read, which every copy of the record shares.
//
//   ReadOutcome r = read(source, start, RenderMode::complete(), count, ReadFill::with(0.0));
//   RealMatrix frames = read(source, start, count);       // complete, no fill
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "foundation/ComponentSummary.h"
#include "foundation/MathUtil.h"
#include "foundation/Matrix.h"
#include "foundation/RealTime.h"
#include "streams/RenderMode.h"

namespace streams {

using foundation::RealMatrix;
using foundation::RealTime;
using foundation::StorageOrder;

// What a source's own read returns: the first index delivered, one column
// per delivered index (its storage order is the source's), the number
// delivered, and whether the source delivered all it ever will for the
// request (false when the render mode stopped it short).
template <class Data>
struct BasicReadResult {
    int64_t start = 0;
    Data data;
    int64_t count = 0;
    bool complete = true;
};
using ReadResult = BasicReadResult<RealMatrix>;

// A source's own read: (start, mode, count) -> ReadResult.
using ReadFunction = std::function<ReadResult(int64_t start, const RenderMode &mode, int64_t count)>;

struct RandomAccess {
    RealTime startTime;
    double rate = 0.0;
    int64_t height = 0;
    ReadFunction read;

    // startTime + the duration of i indices at rate (the range failure
    // outside the RealTime range).
    RealTime timeOfIndex(int64_t i) const;
    // The index of time t, rounded as asked.
    int64_t indexOfTime(RealTime t, foundation::Rounding rounding) const;
};

// The fill policy of RandomAccess reads: FillWith x gives exactly the
// requested number of columns, undelivered ones filled with x; NoFill gives
// only the delivered columns.
class ReadFill {
public:
    static ReadFill with(double x) { return ReadFill(true, x); }
    static ReadFill none() { return ReadFill(false, 0.0); }
    bool fills() const { return fills_; }
    double value() const { return value_; }

private:
    ReadFill(bool f, double v) : fills_(f), value_(v) {}
    bool fills_;
    double value_;
};

struct ReadOutcome {
    RealMatrix data;
    bool complete = true;
};

// Reads count indices from start: the source's read, then the fill.
// start + count beyond the 64-bit range raises the overflow failure when the
// source delivers another span than the one asked for.
ReadOutcome read(const RandomAccess &source, int64_t start, const RenderMode &mode, int64_t count,
                 const ReadFill &fill);
// The complete render mode without fill: up to count columns from start,
// fewer at the end of the source, none at or past it.
RealMatrix read(const RandomAccess &source, int64_t start, int64_t count);

// What readBudgeted gives: the values read (one row per channel), their count,
// and whether the source has no more to give.
struct BudgetedRead {
    RealMatrix data;
    int64_t count = 0;
    bool exhausted = false;
};
// Reads from position (a negative position counts as 0) in blocks of at most
// blockFrames, reading the clock after each block, until workMillis have
// passed since the call began or the source ends (a block shorter than
// asked). The source keeps what it produced, so a later read of the range
// returns it again. A source whose values are costly to make asks for smaller
// blocks, so that the call ends close to its budget.
inline constexpr int64_t budgetBlockFrames = 8192;
BudgetedRead readBudgeted(const RandomAccess &source, int64_t position, int64_t workMillis,
                          const foundation::ClockFn &clock, int64_t blockFrames = budgetBlockFrames);

// A source read directly by summary towers and column code, with no fill
// policy: the caller gets the source's own result unchanged. The same record
// shape as RandomAccess, kept apart so that it is never passed to
// RandomAccess reads. Data is the matrix type of its columns: ColumnSource
// reads reals, ComponentSource reads component records.
template <class Data>
struct BasicColumnSource {
    RealTime startTime;
    double rate = 0.0;
    int64_t height = 0;
    std::function<BasicReadResult<Data>(int64_t start, const RenderMode &mode, int64_t count)> read;
};
using ColumnSource = BasicColumnSource<RealMatrix>;

// Sources whose columns are component records (value, position, weight).
using ComponentSummary = foundation::ComponentSummary;
using ComponentMatrix = foundation::Matrix<ComponentSummary>;
using ComponentReadResult = BasicReadResult<ComponentMatrix>;
using ComponentSource = BasicColumnSource<ComponentMatrix>;

// The source's own read, its result unchanged.
template <class Data>
BasicReadResult<Data> read(const BasicColumnSource<Data> &source, int64_t start, const RenderMode &mode,
                           int64_t count) {
    return source.read(start, mode, count);
}

// ---- helpers for the sources' own reads -------------------------------

// The common clipping of every read: a negative start is moved to 0 and the
// count shortened to match (overflow failure). Absent when nothing is to be
// read (a count below 1 after clipping, or given below 1); otherwise the
// clipped (start, count).
std::optional<std::pair<int64_t, int64_t>> clipRequest(int64_t start, int64_t count);
// The start an empty read reports: 0 when start was negative, else start.
inline int64_t clippedStart(int64_t start) { return start < 0 ? 0 : start; }

// A matrix of `height` rows and no columns in the given order.
RealMatrix emptyColumns(int64_t height, StorageOrder order = StorageOrder::ColumnMajor);
// (start, empty, 0, true).
ReadResult emptyResult(int64_t start, int64_t height, StorageOrder order = StorageOrder::ColumnMajor);

}  // namespace streams
