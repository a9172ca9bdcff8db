/*
 * Implements the out-of-line integer helpers: rounding up to a power of two, a checked list
 * product, and list equality.
 */
#include "foundation/MathUtil.h"

namespace foundation {

int64_t MathUtil::nextPowerOfTwo(int64_t n) {
    if (n < 2) return 1;
    // 2^62 is the largest power of two an int64_t holds, so any larger n would need 2^63, which
    // overflows.
    if (n > (INT64_C(1) << 62)) throw OverflowFailure();
    int64_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

int64_t IntList::product(const std::vector<int64_t> &list) {
    int64_t p = 1;
    for (auto it = list.rbegin(); it != list.rend(); ++it) p = Checked::mul(*it, p);
    return p;
}

bool IntList::equal(const std::vector<int64_t> &a, const std::vector<int64_t> &b) {
    return a == b;
}

}  // namespace foundation
