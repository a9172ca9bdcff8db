// Column instances whose columns live in a column store: reals as 32-bit
// floats, components packed into 8 bytes (value and weight as 32-bit floats,
// no position), among them the constant-Q column store.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "storage/ColumnarBacking.h"
#include "streams/Columns.h"
#include "streams/FileColumnArray.h"

namespace streams {

// Columns in a column store of 32-bit floats.
using FileColumns = FileColumnArray<RealColumn, storage::FloatElement, Float32Columns>;

// Components written as the column store packs them and read back as it
// unpacks them: value and weight rounded to 32-bit floats, position 0.
struct PackedComponents {
    static std::vector<ComponentSummary> narrow(const ComponentColumn &c) { return *c; }
    static ComponentColumn widen(std::span<const ComponentSummary> s) {
        return foundation::share(std::vector<ComponentSummary>(s.begin(), s.end()));
    }
    static void widenInto(std::span<const ComponentSummary> s, ComponentSummary *out) {
        std::copy(s.begin(), s.end(), out);
    }
};
using PackedComponentColumns = FileColumnArray<ComponentColumn, storage::ComponentElement, PackedComponents>;

// The column-store array of each element type.
template <class T>
struct InFileColumns;
template <>
struct InFileColumns<double> {
    using Kind = storage::FloatElement;
    using Array = FileColumns;
    using Store = storage::FloatColumnStore;
};
template <>
struct InFileColumns<ComponentSummary> {
    using Kind = storage::ComponentElement;
    using Array = PackedComponentColumns;
    using Store = storage::ComponentColumnStore;
};
// A column array of T over a new column store of the given height in the
// temporary directory (removed by the file-close callbacks).
template <class T>
std::shared_ptr<const typename InFileColumns<T>::Array> fileColumnsOf(int64_t height,
                                                                      const storage::TempBackingFileFn::Dir &tempDir) {
    using Files = InFileColumns<T>;
    return std::make_shared<typename Files::Array>(std::make_shared<typename Files::Store>(height, tempDir));
}
// A column array over a new column store of the given height in the
// temporary directory (removed by the file-close callbacks).
std::shared_ptr<const FileColumns> fileColumnArray(int64_t height, const storage::TempBackingFileFn::Dir &tempDir);

// The constant-Q column store: the real columns of the region's constant-Q
// stream (one column per block, spec.height values: each octave's bins in
// its own rows, -infinity where the octave gave nothing at that step), kept
// as 32-bit floats in a column store of that height. Its stream may seek:
// set the column rate, the time of column 0 and the read-ahead limit in spec.
using CQColumnarRandomAccess = RealColumnar;
std::shared_ptr<CQColumnarRandomAccess> makeCQColumnarRandomAccess(const ColumnsSpec &spec,
                                                                   std::unique_ptr<BlockStream> stream,
                                                                   const storage::TempBackingFileFn::Dir &tempDir);

}  // namespace streams
