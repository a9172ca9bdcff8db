/*
 * Builds the buffer at a capacity of at least one zero-filled byte, and grows it by doubling into
 * a fresh zero-filled array that receives only the used bytes.
 */
#include "foundation/StringBuilder.h"

#include "foundation/Failure.h"
#include "foundation/MathUtil.h"

namespace foundation {

StringBuilder::StringBuilder(int64_t capacity)
    : capacity_(capacity < 1 ? 1 : capacity), bytes_(new char[static_cast<size_t>(capacity_)]()) {}

void StringBuilder::grow(int64_t pieceLength) {
    const int64_t needed = Checked::add(used_, pieceLength);
    int64_t capacity = capacity_;
    // For example, a need of 4096 with capacity 4096 still doubles to 8192, because the loop runs
    // while capacity is not above the need.
    while (capacity <= needed) {
        if (capacity >= (int64_t{1} << 62)) throw OverflowFailure();
        capacity *= 2;
    }
    std::unique_ptr<char[]> bytes(new char[static_cast<size_t>(capacity)]());
    std::memcpy(bytes.get(), bytes_.get(), static_cast<size_t>(used_));
    bytes_ = std::move(bytes);
    capacity_ = capacity;
}

}  // namespace foundation
