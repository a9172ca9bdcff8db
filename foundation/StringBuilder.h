// A growable byte buffer that texts are appended to, piece by piece, and
// copied out once at the end.
//
//   StringBuilder b;              // 4096 zero bytes, nothing used
//   b.append("<svg");
//   b.appendAll({" width=", "\"", "400", "\""});
//   std::string text = b.text();  // exactly the used bytes
//
// When a piece does not fit with room to spare, the capacity doubles until it
// exceeds the bytes needed, so the buffer never ends exactly full. A needed
// length or a doubled capacity beyond 2^62 bytes raises OverflowFailure.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace foundation {

class StringBuilder {
public:
    static constexpr int64_t initialCapacity = 4096;

    explicit StringBuilder(int64_t capacity = initialCapacity);

    void append(std::string_view piece) {
        const int64_t n = static_cast<int64_t>(piece.size());
        if (n >= capacity_ - used_) grow(n);
        std::memcpy(bytes_.get() + used_, piece.data(), piece.size());
        used_ += n;
    }
    void appendAll(std::initializer_list<std::string_view> pieces) {
        for (std::string_view p : pieces) append(p);
    }

    int64_t used() const { return used_; }
    int64_t capacity() const { return capacity_; }
    std::string_view view() const { return {bytes_.get(), static_cast<size_t>(used_)}; }
    // A copy of the used bytes.
    std::string text() const { return std::string(view()); }

private:
    void grow(int64_t pieceLength);

    int64_t used_ = 0;
    int64_t capacity_;
    std::unique_ptr<char[]> bytes_;
};

}  // namespace foundation
