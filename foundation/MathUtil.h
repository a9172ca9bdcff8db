// Checked 64-bit integer arithmetic and small integer helpers. Every index,
// count and extent computation of the containers goes through these, so an
// overflow raises OverflowFailure instead of wrapping.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/Failure.h"

namespace foundation {

namespace Checked {

inline int64_t add(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) throw OverflowFailure();
    return r;
}

inline int64_t sub(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) throw OverflowFailure();
    return r;
}

inline int64_t mul(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) throw OverflowFailure();
    return r;
}

// Truncating division; a zero divisor raises DivFailure and the one quotient
// that does not fit (the smallest integer divided by -1) raises OverflowFailure.
inline int64_t div(int64_t a, int64_t b) {
    if (b == 0) throw DivFailure();
    if (a == INT64_MIN && b == -1) throw OverflowFailure();
    return a / b;
}

// Division rounding towards negative infinity (-7 div 2 is -4), with the
// failures of div.
inline int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = div(a, b);
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Whether 0 <= i < n, comparing as unsigned numbers so a negative i fails.
inline bool below(int64_t i, int64_t n) {
    return static_cast<uint64_t>(i) < static_cast<uint64_t>(n);
}

}  // namespace Checked

namespace MathUtil {

// The smallest power of two not below n: 1 for n below 2, n itself when it is a
// power of two. Raises OverflowFailure when that power does not fit 64 bits.
int64_t nextPowerOfTwo(int64_t n);

}  // namespace MathUtil

namespace IntList {

// The product of the list, formed from the last element towards the first;
// any partial product that overflows raises OverflowFailure, even when a later
// factor is 0. The empty list gives 1.
int64_t product(const std::vector<int64_t> &list);

// Same length and equal elements in the same positions.
bool equal(const std::vector<int64_t> &a, const std::vector<int64_t> &b);

}  // namespace IntList

}  // namespace foundation
