/*
 * Bounds-checked reads and sets of single positions, and growth of a BitSet; growth only adds
 * positions, never removes any.
 */
#include "storage/BitSet.h"

#include "foundation/Failure.h"
#include "storage/Checked.h"

namespace storage {

bool BitSet::sub(int64_t i) const {
    if (i < 0 || i >= size_) throw foundation::SubscriptFailure();
    return (words_[i / 32] >> (i % 32)) & 1u;
}

void BitSet::set(int64_t i) {
    if (i < 0 || i >= size_) throw foundation::SubscriptFailure();
    words_[i / 32] |= 1u << (i % 32);
}

void BitSet::extendTo(int64_t n) {
    if (n < size_) throw foundation::SizeFailure();
    if (n == size_) return;
    // This bound keeps n + 31 from overflowing, so need is n / 32 rounded up: n = 33 gives 2
    // words.
    if (n > INT64_MAX - 31) throw foundation::OverflowFailure();
    const int64_t need = (n + 31) / 32;
    const int64_t have = capacityWords();
    if (need > have) {
        int64_t capacity = 256;
        // A need under 256 words gets 256. A larger need doubles the capacity, or takes twice the
        // need when doubling would not exceed it.
        if (need >= 256) {
            capacity = detail::checkedMul(2, have);
            if (capacity <= need) capacity = detail::checkedMul(2, need);
        }
        words_.resize(static_cast<size_t>(capacity), 0u);
    }
    size_ = n;
}

}  // namespace storage
