/*
 * Real-valued helpers behind the columnar engine: taking a block's columns of 64-bit reals, moving
 * columns between doubles and stored 32-bit floats, and building an in-memory instance over a
 * stream from its spec.
 */
#include "streams/Columns.h"

namespace streams {

using foundation::RealMatrix;

std::vector<RealColumn> blockColumns(const RealMatrix &block, ColumnsPerBlock which) {
    return blockColumnsOf<double>(block, which);
}

std::vector<float> Float32Columns::narrow(const RealColumn &c) {
    return std::vector<float>(c->begin(), c->end());
}

RealColumn Float32Columns::widen(std::span<const float> s) {
    return foundation::share(std::vector<double>(s.begin(), s.end()));
}

// out must have room for s.size() values; nothing is allocated here.
void Float32Columns::widenInto(std::span<const float> s, double *out) {
    for (size_t k = 0; k < s.size(); ++k) out[k] = double(s[k]);
}

std::shared_ptr<const ColumnArray<RealColumn>> inMemoryColumnArray(ColumnPrecision precision) {
    // Float32 precision narrows columns to floats when stored and widens them when read; Double
    // keeps them as they are.
    if (precision == ColumnPrecision::Float32) return std::make_shared<FloatTrieColumns>();
    return std::make_shared<DoubleTrieColumns>();
}

std::shared_ptr<RealColumnar> makeInMemoryColumns(const ColumnsSpec &spec, std::unique_ptr<BlockStream> stream) {
    // The new instance starts from an empty array of spec.precision, with its fill at
    // spec.initialFill.
    return std::make_shared<RealColumnar>(realColumnParams<RealMatrix>(spec), std::move(stream),
                                          inMemoryColumnArray(spec.precision), spec.initialFill);
}

}  // namespace streams
