/*
 * Derives a summary level's shape and picks its kind from the source's columnarity and its span
 * against an optional bound.
 */
#include "streams/LevelKind.h"

#include "foundation/Failure.h"
#include "foundation/MathUtil.h"

namespace streams {

LevelShape levelShape(int64_t sourceSpan, int64_t requestedSpan) {
    int64_t q = foundation::Checked::div(requestedSpan, sourceSpan);
    // With a nonzero remainder and opposite signs the quotient steps down by one, so R = -7 and S
    // = 2 give N = -4.
    if (requestedSpan % sourceSpan != 0 && ((requestedSpan < 0) != (sourceSpan < 0))) --q;
    return LevelShape{q, foundation::Checked::mul(q, sourceSpan)};
}

LevelKind levelKind(bool columnarSource, int64_t resultingSpan, std::optional<int64_t> bound) {
    bool inFile = bound && resultingSpan < *bound;
    if (columnarSource) return inFile ? LevelKind::ColumnsInFile : LevelKind::ColumnsInMemory;
    return inFile ? LevelKind::StoredInFile : LevelKind::StoredInMemory;
}

}  // namespace streams
