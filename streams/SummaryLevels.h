// Column levels of the summary towers: the columnar engine over a summarising
// stream. Each step of the stream reads the next N columns of the level below
// (in the complete mode, so a step always yields the summary of a whole
// group) and gives them to the level's summariser; every column of the
// summary block is stored. The level's column rate is the level below's
// divided by N, its start time the level below's, its height the level
// below's unless the summariser makes columns of another height.
//
// Generic over the element (reals or components), the store (a column store
// in a file, or an in-memory trie) and the summariser, which is passed in:
//
//   element      in a file                            in memory
//   reals        32-bit floats (makeFileColumnLevel)  32-bit floats (makeMemoryColumnLevel)
//   components   packed: value and weight as 32-bit   kept as they are, positions
//                floats, position read back as 0      included
//
//   auto level = makeMemoryColumnLevel<double>(
//       {.id = 4, .N = 16, .summariser = columnSummariser(SummaryKind::Maximum),
//        .placeholderValue = -INFINITY}, below);
//   ReadResult r = read(level.source, 0, RenderMode::withBudget(ms), 100);
//
// Making a level reads nothing: no column of the level below is read until
// the level is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "foundation/Failure.h"
#include "foundation/MathUtil.h"
#include "streams/BlockStream.h"
#include "streams/ColumnSummary.h"
#include "streams/Columns.h"
#include "streams/FileColumns.h"
#include "streams/RandomAccess.h"

namespace streams {

// Makes the summary columns of a block read from the level below: groups of
// N columns in order, one summary column (or, for the binning summarisers,
// several) per group.
template <class Data>
using GroupSummariser = std::function<Data(int64_t N, const Data &block)>;

// The column summariser of a summary kind as a group summariser.
GroupSummariser<foundation::RealMatrix> columnSummariser(SummaryKind kind);

// Reads `columnsPerStep` columns of the upstream at a time (complete mode)
// and yields their summary; ends when the upstream delivers nothing or the
// summary has no columns. Its time is the upstream's time of the next column
// to read. A step size below 1 is refused with the size failure.
template <class Data>
class BasicColumnRangeSummaryStream : public BasicBlockStream<Data> {
public:
    using Summariser = std::function<Data(const Data &columns)>;

    BasicColumnRangeSummaryStream(BasicColumnSource<Data> upstream, int64_t columnsPerStep, Summariser summariser)
        : upstream_(std::move(upstream)), perStep_(columnsPerStep), summariser_(std::move(summariser)) {
        if (perStep_ < 1) throw foundation::SizeFailure();
    }

    std::unique_ptr<BasicBlockStream<Data>> clone() const override {
        return std::make_unique<BasicColumnRangeSummaryStream>(*this);
    }
    std::optional<Data> read() override {
        BasicReadResult<Data> r = upstream_.read(position_, RenderMode::complete(), perStep_);
        if (r.count < 1) return std::nullopt;
        position_ = foundation::Checked::add(position_, r.count);
        return summariser_(r.data);
    }
    RealTime time() const override { return upstream_.startTime + RealTime::fromFrames(upstream_.rate, position_); }
    RealTime startTime() const override { return upstream_.startTime; }
    int64_t position() const { return position_; }

private:
    BasicColumnSource<Data> upstream_;
    int64_t perStep_;
    Summariser summariser_;
    int64_t position_ = 0;
};
using ColumnRangeSummaryStream = BasicColumnRangeSummaryStream<foundation::RealMatrix>;
using ColumnSummariser = ColumnRangeSummaryStream::Summariser;

template <class T>
struct ColumnLevelSpec {
    int64_t id = 0;  // the level's number in its log lines
    int64_t N = 1;   // columns of the level below per step
    GroupSummariser<MatrixOf<T>> summariser;
    // Every value of the placeholder column (a slot that can no longer be
    // computed).
    T placeholderValue = T{};
    // The height of the summary columns, when it is not the level below's.
    std::optional<int64_t> height = std::nullopt;
    // The clock the reads compare their deadlines with: always given (a read
    // under a deadline would call an empty one).
    foundation::ClockFn clock;
    // Where the level hands its columns when it ends
    // (ColumnarRandomAccess::Params::released); none: freed with it.
    std::weak_ptr<foundation::ReleasedWork> released = {};
};

template <class T>
using ColumnLevel = ColumnInstance<T>;

// The level over `below` keeping its columns in `columns`.
template <class T>
ColumnLevel<T> makeColumnLevel(const ColumnLevelSpec<T> &spec, const SourceOf<T> &below,
                               std::shared_ptr<const ColumnArray<ColumnOf<T>>> columns) {
    int64_t N = spec.N;
    GroupSummariser<MatrixOf<T>> summarise = spec.summariser;
    auto stream = std::make_unique<BasicColumnRangeSummaryStream<MatrixOf<T>>>(
        below, N, [N, summarise](const MatrixOf<T> &block) { return summarise(N, block); });
    BasicColumnsSpec<T> cs;
    cs.id = spec.id;
    cs.height = spec.height.value_or(below.height);
    cs.perBlock = ColumnsPerBlock::All;
    cs.placeholder = std::vector<T>(size_t(cs.height), spec.placeholderValue);
    cs.clock = spec.clock;
    cs.released = spec.released;
    auto instance = std::make_shared<ColumnarOf<T>>(columnParamsOf<T>(cs), std::move(stream), std::move(columns));
    return ColumnLevel<T>{instance, sourceOf<T>(instance, below.startTime, below.rate / double(N), cs.height)};
}

// The level with its columns in a new column store in the temporary
// directory (removed by the file-close callbacks).
template <class T>
ColumnLevel<T> makeFileColumnLevel(const ColumnLevelSpec<T> &spec, const SourceOf<T> &below,
                                   const storage::TempBackingFileFn::Dir &tempDir) {
    if (spec.N < 1) throw foundation::SizeFailure();
    return makeColumnLevel<T>(spec, below, fileColumnsOf<T>(spec.height.value_or(below.height), tempDir));
}

// The level with its columns in memory.
template <class T>
ColumnLevel<T> makeMemoryColumnLevel(const ColumnLevelSpec<T> &spec, const SourceOf<T> &below) {
    return makeColumnLevel<T>(spec, below, inMemoryColumnsOf<T>());
}

}  // namespace streams
