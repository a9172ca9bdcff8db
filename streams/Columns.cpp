#include "streams/Columns.h"

namespace streams {

using foundation::ComplexMatrix;
using foundation::RealMatrix;

namespace {

template <class T>
std::vector<RealColumn> columnsOfMatrix(const foundation::Matrix<T> &block, ColumnsPerBlock which) {
    using M = foundation::Matrix<T>;
    if (block.order == StorageOrder::RowMajor && block.dims().size() == 2 && block.dims()[0] == 1)
        return {M::vectorAt(0, block, StorageOrder::RowMajor)};
    if (which == ColumnsPerBlock::First) return {M::vectorAt(0, block, StorageOrder::ColumnMajor)};
    return M::disassembleVectors(block, StorageOrder::ColumnMajor);
}

}  // namespace

std::vector<RealColumn> blockColumns(const RealMatrix &block, ColumnsPerBlock which) {
    return columnsOfMatrix(block, which);
}

std::vector<RealColumn> blockColumns(const ComplexMatrix &block, ColumnsPerBlock which) {
    return columnsOfMatrix(block, which);
}

RealMatrix assembleColumns(std::vector<RealColumn> &&columns, int64_t height) {
    if (columns.empty()) return emptyColumns(height);
    return RealMatrix::fromVectorList(columns, StorageOrder::ColumnMajor);
}

std::vector<float> Float32Columns::narrow(const RealColumn &c) {
    return std::vector<float>(c->begin(), c->end());
}

RealColumn Float32Columns::widen(const std::vector<float> &s) {
    return foundation::share(std::vector<double>(s.begin(), s.end()));
}

std::shared_ptr<const ColumnArray<RealColumn>> inMemoryColumnArray(ColumnPrecision precision) {
    if (precision == ColumnPrecision::Float32) return std::make_shared<FloatTrieColumns>();
    return std::make_shared<DoubleTrieColumns>();
}

std::shared_ptr<RealColumnar> makeInMemoryColumns(const ColumnsSpec &spec, std::unique_ptr<BlockStream> stream) {
    return std::make_shared<RealColumnar>(realColumnParams<RealMatrix>(spec), std::move(stream),
                                          inMemoryColumnArray(spec.precision), spec.initialFill);
}

}  // namespace streams
