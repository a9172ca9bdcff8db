/*
 * Builds column arrays of doubles kept as 32-bit floats in a temporary column store, and the
 * constant-Q columnar instance over one.
 */
#include "streams/FileColumns.h"

namespace streams {

std::shared_ptr<const FileColumns> fileColumnArray(int64_t height, const storage::TempBackingFileFn::Dir &tempDir) {
    return fileColumnsOf<double>(height, tempDir);
}

std::shared_ptr<CQColumnarRandomAccess> makeCQColumnarRandomAccess(const ColumnsSpec &spec,
                                                                   std::unique_ptr<BlockStream> stream,
                                                                   const storage::TempBackingFileFn::Dir &tempDir) {
    // The spec is copied so that the per-block setting can be forced to First without touching the
    // caller's spec.
    ColumnsSpec s = spec;
    s.perBlock = ColumnsPerBlock::First;
    return makeColumns<foundation::RealMatrix>(s, std::move(stream), fileColumnArray(spec.height, tempDir));
}

}  // namespace streams
