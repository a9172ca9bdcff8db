// Instances of the columnar engine by element type. Columns are shared vectors
// of elements (64-bit reals, or component records), and a read's data is a
// column-major matrix with one column per delivered index (built from the
// stored vectors without copying them).
//
//   auto cols = makeInMemoryColumns(ColumnsSpec{.id = 3}, std::move(stream));
//   ReadResult r = cols->read(0, RenderMode::complete(), 5);
//   RandomAccess ra = randomAccessOf(cols, startTime, rate, height);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "foundation/Matrix.h"
#include "streams/BlockStream.h"
#include "streams/ColumnArray.h"
#include "streams/ColumnarRandomAccess.h"
#include "streams/RandomAccess.h"

namespace streams {

using RealColumn = foundation::RealVec;  // shared vector of 64-bit reals

// The columns of any element type: a shared vector of elements, and a read's
// data, a matrix with one column per delivered index. Reals and component
// records (ComponentSummary) are the two element types of the system.
template <class T>
using ColumnOf = foundation::SharedVector<T>;
template <class T>
using MatrixOf = foundation::Matrix<T>;
// The engine over blocks of T whose columns are of T.
template <class T>
using ColumnarOf = ColumnarRandomAccess<MatrixOf<T>, ColumnOf<T>, MatrixOf<T>>;
// A source of columns of T read directly (ColumnSource, ComponentSource).
template <class T>
using SourceOf = BasicColumnSource<MatrixOf<T>>;
using ComponentColumn = ColumnOf<ComponentSummary>;

// How a block becomes columns: its first column in column order, or every
// column of it. A row-major block of one row and H values is one column of
// height H.
enum class ColumnsPerBlock { First, All };

// The columns of a flat column-major block with at least one column, read
// straight from its one vector: a block of one column hands that vector on,
// shared; wider blocks give each column (or the first) a copy. Nothing for
// any other block.
template <class T>
std::optional<std::vector<typename MatrixOf<T>::Vec>> flatBlockColumns(const MatrixOf<T> &block,
                                                                       ColumnsPerBlock which) {
    using M = MatrixOf<T>;
    using Stored = typename M::Stored;
    if (block.order != StorageOrder::ColumnMajor || !block.rep().is(M::Kind::C) || block.dims().size() != 2)
        return std::nullopt;
    const typename M::Vec &v = block.rep().vector();
    const int64_t n = block.dims()[0], height = block.dims()[1];
    if (n < 1 || height < 0 || int64_t(v->size()) != n * height) return std::nullopt;
    if (n == 1) return std::vector<typename M::Vec>{v};
    const int64_t taken = which == ColumnsPerBlock::First ? 1 : n;
    std::vector<typename M::Vec> out;
    out.reserve(size_t(taken));
    for (int64_t k = 0; k < taken; ++k) {
        const Stored *from = v->data() + k * height;
        out.push_back(foundation::share(std::vector<Stored>(from, from + height)));
    }
    return out;
}

template <class T>
std::vector<typename MatrixOf<T>::Vec> blockColumnsOf(const MatrixOf<T> &block, ColumnsPerBlock which) {
    using M = MatrixOf<T>;
    if (block.order == StorageOrder::RowMajor && block.dims().size() == 2 && block.dims()[0] == 1)
        return {M::vectorAt(0, block, StorageOrder::RowMajor)};
    if (auto flat = flatBlockColumns<T>(block, which)) return std::move(*flat);
    if (which == ColumnsPerBlock::First) return {M::vectorAt(0, block, StorageOrder::ColumnMajor)};
    return M::disassembleVectors(block, StorageOrder::ColumnMajor);
}

std::vector<RealColumn> blockColumns(const foundation::RealMatrix &block, ColumnsPerBlock which);

// A column-major matrix of `height` rows and no columns.
template <class T>
MatrixOf<T> emptyColumnsOf(int64_t height) {
    return MatrixOf<T>::constant(StorageOrder::ColumnMajor, MatrixOf<T>::dims2(StorageOrder::ColumnMajor, height, 0),
                                 T{});
}

// One column-major matrix, one column per vector (shared, not copied);
// `height` rows and no columns for an empty list.
template <class T>
MatrixOf<T> assembleColumnsOf(std::vector<ColumnOf<T>> &&columns, int64_t height) {
    if (columns.empty()) return emptyColumnsOf<T>(height);
    return MatrixOf<T>::fromVectorList(columns, StorageOrder::ColumnMajor);
}
inline RealMatrix assembleColumns(std::vector<RealColumn> &&columns, int64_t height) {
    return assembleColumnsOf<double>(std::move(columns), height);
}

// Columns kept as 32-bit floats and widened when read.
struct Float32Columns {
    static std::vector<float> narrow(const RealColumn &c);
    static RealColumn widen(std::span<const float> s);
    // The same values written from out on.
    static void widenInto(std::span<const float> s, double *out);
};

template <class Block>
using RealColumnarAccess = ColumnarRandomAccess<Block, RealColumn, RealMatrix>;
using RealColumnar = RealColumnarAccess<foundation::RealMatrix>;
using ComponentColumnar = ColumnarOf<ComponentSummary>;

using DoubleTrieColumns = TrieColumnArray<RealColumn>;
using FloatTrieColumns = TrieColumnArray<RealColumn, std::vector<float>, Float32Columns>;
// Components in memory are kept as they are, positions included.
using ComponentTrieColumns = TrieColumnArray<ComponentColumn>;

// The in-memory column array of each element type: reals as 32-bit floats,
// components unchanged.
template <class T>
struct InMemoryColumns;
template <>
struct InMemoryColumns<double> {
    using Array = FloatTrieColumns;
};
template <>
struct InMemoryColumns<ComponentSummary> {
    using Array = ComponentTrieColumns;
};
template <class T>
std::shared_ptr<const ColumnArray<ColumnOf<T>>> inMemoryColumnsOf() {
    return std::make_shared<typename InMemoryColumns<T>::Array>();
}

enum class ColumnPrecision { Double, Float32 };

// The parameters of an instance whose columns are of T.
template <class T>
struct BasicColumnsSpec {
    int64_t id = 0;
    int64_t height = 0;  // values per column: the rows of an empty result
    ColumnsPerBlock perBlock = ColumnsPerBlock::First;
    ColumnPrecision precision = ColumnPrecision::Double;
    int64_t initialFill = 0;
    std::optional<std::vector<T>> placeholder = std::nullopt;
    // Seeking streams: the column rate, the time of column 0, the read-ahead.
    double rate = 0.0;
    RealTime startTime = RealTime();
    int64_t readAheadLimit = 0;
    // The clock the reads compare their deadlines with: always given (a read
    // under a deadline would call an empty one).
    foundation::ClockFn clock;
    // Where the instance hands its columns when it ends
    // (ColumnarRandomAccess::Params::released); none: freed with it.
    std::weak_ptr<foundation::ReleasedWork> released = {};
};
using ColumnsSpec = BasicColumnsSpec<double>;

// The engine parameters of an instance over blocks of type Block whose
// columns are of T: the block's columns as blockColumnsOf gives them.
template <class T, class Block = MatrixOf<T>>
typename ColumnarRandomAccess<Block, ColumnOf<T>, MatrixOf<T>>::Params columnParamsOf(
    const BasicColumnsSpec<T> &spec) {
    typename ColumnarRandomAccess<Block, ColumnOf<T>, MatrixOf<T>>::Params p;
    p.id = spec.id;
    ColumnsPerBlock which = spec.perBlock;
    p.columnsOf = [which](const Block &b) { return blockColumnsOf<T>(b, which); };
    int64_t height = spec.height;
    p.assemble = [height](std::vector<ColumnOf<T>> &&cols) { return assembleColumnsOf<T>(std::move(cols), height); };
    p.empty = emptyColumnsOf<T>(height);
    if (spec.placeholder) p.placeholder = foundation::share(*spec.placeholder);
    p.rate = spec.rate;
    p.startTime = spec.startTime;
    p.readAheadLimit = spec.readAheadLimit;
    p.clock = spec.clock;
    p.released = spec.released;
    return p;
}

// The engine parameters of a real-valued instance over blocks of type Block.
template <class Block>
typename RealColumnarAccess<Block>::Params realColumnParams(const ColumnsSpec &spec) {
    return columnParamsOf<double, Block>(spec);
}

// An instance with the source record through which it is read.
template <class T>
struct ColumnInstance {
    std::shared_ptr<ColumnarOf<T>> instance;
    SourceOf<T> source;
};

// The source record of an instance: its read with the given start time,
// column rate and height. Every copy shares the instance.
template <class T>
SourceOf<T> sourceOf(std::shared_ptr<ColumnarOf<T>> instance, RealTime startTime, double rate, int64_t height) {
    return SourceOf<T>{startTime, rate, height, [instance](int64_t start, const RenderMode &mode, int64_t count) {
                           return instance->read(start, mode, count);
                       }};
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
