// A growable set of positions 0 .. size - 1, one bit each in 32-bit words
// (position i is bit i mod 32 of word i div 32). Bits are only ever set. A new
// set has 256 words; growth past the capacity doubles it.
#pragma once

#include <cstdint>
#include <vector>

namespace storage {

class BitSet {
public:
    BitSet() : words_(256, 0u) {}

    int64_t size() const { return size_; }
    int64_t capacityWords() const { return static_cast<int64_t>(words_.size()); }

    // Whether position i is set; SubscriptFailure unless 0 <= i < size.
    bool sub(int64_t i) const;
    // Sets position i; SubscriptFailure unless 0 <= i < size.
    void set(int64_t i);
    // Grows the set to n positions: SizeFailure when n < size, OverflowFailure
    // when n > 2^63 - 32.
    void extendTo(int64_t n);

private:
    int64_t size_ = 0;
    std::vector<uint32_t> words_;
};

}  // namespace storage
