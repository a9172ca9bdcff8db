// Signed 64-bit arithmetic that raises OverflowFailure instead of wrapping.
#pragma once

#include "foundation/Failure.h"

#include <cstdint>

namespace storage::detail {

inline int64_t checkedMul(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) throw foundation::OverflowFailure();
    return r;
}

inline int64_t checkedAdd(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) throw foundation::OverflowFailure();
    return r;
}

}  // namespace storage::detail
