// Real-valued instances of the columnar engine: columns are shared vectors of
// 64-bit reals, and a read's data is a column-major matrix with one column
// per delivered index (built from the stored vectors without copying them).
//
//   auto cols = makeInMemoryColumns(ColumnsSpec{.id = 3}, std::move(stream));
//   ReadResult r = cols->read(0, RenderMode::complete(), 5);
//   RandomAccess ra = randomAccessOf(cols, startTime, rate, height);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/ComplexMatrix.h"
#include "foundation/Matrix.h"
#include "streams/BlockStream.h"
#include "streams/ColumnArray.h"
#include "streams/ColumnarRandomAccess.h"
#include "streams/RandomAccess.h"

namespace streams {

using RealColumn = foundation::RealVec;  // shared vector of 64-bit reals

// How a block becomes columns: its first column in column order, or every
// column of it. A row-major block of one row and H values is one column of
// height H.
enum class ColumnsPerBlock { First, All };

std::vector<RealColumn> blockColumns(const foundation::RealMatrix &block, ColumnsPerBlock which);
// The same for complex blocks: each column becomes its interleaved real and
// imaginary parts.
std::vector<RealColumn> blockColumns(const foundation::ComplexMatrix &block, ColumnsPerBlock which);

// One column-major matrix, one column per vector; `height` rows and no
// columns for an empty list.
RealMatrix assembleColumns(std::vector<RealColumn> &&columns, int64_t height);

// Columns kept in memory as 32-bit floats and widened when read.
struct Float32Columns {
    static std::vector<float> narrow(const RealColumn &c);
    static RealColumn widen(const std::vector<float> &s);
};

template <class Block>
using RealColumnarAccess = ColumnarRandomAccess<Block, RealColumn, RealMatrix>;
using RealColumnar = RealColumnarAccess<foundation::RealMatrix>;

using DoubleTrieColumns = TrieColumnArray<RealColumn>;
using FloatTrieColumns = TrieColumnArray<RealColumn, std::vector<float>, Float32Columns>;

enum class ColumnPrecision { Double, Float32 };

// The parameters of a real-valued instance.
struct ColumnsSpec {
    int64_t id = 0;
    int64_t height = 0;  // values per column: the rows of an empty result
    ColumnsPerBlock perBlock = ColumnsPerBlock::First;
    ColumnPrecision precision = ColumnPrecision::Double;
    int64_t initialFill = 0;
    std::optional<std::vector<double>> placeholder = std::nullopt;
    // Seeking streams: the column rate, the time of column 0, the read-ahead.
    double rate = 0.0;
    RealTime startTime = RealTime();
    int64_t readAheadLimit = 0;
    ClockFn clock = defaultClock();
};

// The engine parameters of a real-valued instance over blocks of type Block.
template <class Block>
typename RealColumnarAccess<Block>::Params realColumnParams(const ColumnsSpec &spec) {
    typename RealColumnarAccess<Block>::Params p;
    p.id = spec.id;
    ColumnsPerBlock which = spec.perBlock;
    p.columnsOf = [which](const Block &b) { return blockColumns(b, which); };
    int64_t height = spec.height;
    p.assemble = [height](std::vector<RealColumn> &&cols) { return assembleColumns(std::move(cols), height); };
    p.empty = emptyColumns(height);
    if (spec.placeholder) p.placeholder = foundation::share(*spec.placeholder);
    p.rate = spec.rate;
    p.startTime = spec.startTime;
    p.readAheadLimit = spec.readAheadLimit;
    p.clock = spec.clock;
    return p;
}

// An empty in-memory column array of the given precision.
std::shared_ptr<const ColumnArray<RealColumn>> inMemoryColumnArray(ColumnPrecision precision);

// An instance over `stream` keeping its columns in `columns`.
template <class Block>
std::shared_ptr<RealColumnarAccess<Block>> makeColumns(const ColumnsSpec &spec,
                                                       std::unique_ptr<BasicBlockStream<Block>> stream,
                                                       std::shared_ptr<const ColumnArray<RealColumn>> columns) {
    return std::make_shared<RealColumnarAccess<Block>>(realColumnParams<Block>(spec), std::move(stream),
                                                      std::move(columns), spec.initialFill);
}

// An instance over `stream` keeping its columns in memory.
std::shared_ptr<RealColumnar> makeInMemoryColumns(const ColumnsSpec &spec, std::unique_ptr<BlockStream> stream);

// The RandomAccess and the ColumnSource of an instance: its read with the
// given start time, column rate and height. Every copy shares the instance.
template <class Block>
RandomAccess randomAccessOf(std::shared_ptr<RealColumnarAccess<Block>> instance, RealTime startTime, double rate,
                            int64_t height) {
    return RandomAccess{startTime, rate, height, [instance](int64_t start, const RenderMode &mode, int64_t count) {
                            return instance->read(start, mode, count);
                        }};
}
template <class Block>
ColumnSource columnSourceOf(std::shared_ptr<RealColumnarAccess<Block>> instance, RealTime startTime, double rate,
                            int64_t height) {
    return ColumnSource{startTime, rate, height, [instance](int64_t start, const RenderMode &mode, int64_t count) {
                            return instance->read(start, mode, count);
                        }};
}

// The record with which an instance read through ColumnSource is handed on:
// the time of column 0, the column rate, the height and the instance.
struct InMemoryColumnSource {
    RealTime startTime = RealTime();
    double rate = 0.0;
    int64_t height = 0;
    std::shared_ptr<RealColumnar> instance;

    ColumnSource columnSource() const { return columnSourceOf(instance, startTime, rate, height); }
};

}  // namespace streams
