// Real-valued column instances whose columns live in a column store of 32-bit
// floats, among them the constant-Q column store.
#pragma once

#include <cstdint>
#include <memory>

#include "storage/ColumnarBacking.h"
#include "streams/Columns.h"
#include "streams/FileColumnArray.h"

namespace streams {

// Columns in a column store of 32-bit floats.
using FileColumns = FileColumnArray<RealColumn, storage::FloatElement, Float32Columns>;
// A column array over a new column store of the given height in the
// temporary directory (removed by the file-close callbacks).
std::shared_ptr<const FileColumns> fileColumnArray(int64_t height, const storage::TempBackingFileFn::Dir &tempDir);

// The constant-Q column store: the columns of a complex block stream, each
// made real with its real and imaginary parts interleaved, kept as 32-bit
// floats in a column store of height 2 x bins. Its stream may seek: set
// the column rate, the time of column 0 and the read-ahead limit in spec.
using CQColumnarRandomAccess = RealColumnarAccess<foundation::ComplexMatrix>;
std::shared_ptr<CQColumnarRandomAccess> makeCQColumnarRandomAccess(const ColumnsSpec &spec,
                                                                   std::unique_ptr<ComplexBlockStream> stream,
                                                                   const storage::TempBackingFileFn::Dir &tempDir);

}  // namespace streams
