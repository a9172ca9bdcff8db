// The kinds of element that the file-backed stores keep on disk. A kind fixes
// how many bytes one element takes in a file and how an element is turned into
// those bytes and back. Files hold the bytes in host order (little-endian on
// every platform we build for), with no header and nothing between elements.
#pragma once

#include <cstdint>
#include <cstring>

#include "foundation/ComponentSummary.h"

namespace storage {

// One summary record of a component summary tower. Only value and weight are
// kept on disk; position always reads back as 0.
using ComponentSummary = foundation::ComponentSummary;

// A 32-bit float, stored as its 4 bytes: the bytes on disk are the bytes in
// memory, so reads may land straight in the destination.
struct FloatElement {
    using Value = float;
    static constexpr int64_t bytesPerElem = 4;
    static constexpr bool storedAsIs = true;

    static void encode(const Value &v, unsigned char *dst) { std::memcpy(dst, &v, 4); }
    static Value decode(const unsigned char *src) {
        Value v;
        std::memcpy(&v, src, 4);
        return v;
    }
};

// A 64-bit real, stored as its 8 bytes: for columns that must come back with
// every bit they were computed with (the aligner's feature columns).
struct DoubleElement {
    using Value = double;
    static constexpr int64_t bytesPerElem = 8;
    static constexpr bool storedAsIs = true;

    static void encode(const Value &v, unsigned char *dst) { std::memcpy(dst, &v, 8); }
    static Value decode(const unsigned char *src) {
        Value v;
        std::memcpy(&v, src, 8);
        return v;
    }
};

// A component summary record, stored as value and weight narrowed to two
// 32-bit floats (rounded to nearest), 8 bytes in all.
struct ComponentElement {
    using Value = ComponentSummary;
    static constexpr int64_t bytesPerElem = 8;
    static constexpr bool storedAsIs = false;

    static void encode(const Value &v, unsigned char *dst) {
        const float value = static_cast<float>(v.value);
        const float weight = static_cast<float>(v.weight);
        std::memcpy(dst, &value, 4);
        std::memcpy(dst + 4, &weight, 4);
    }
    static Value decode(const unsigned char *src) {
        float value;
        float weight;
        std::memcpy(&value, src, 4);
        std::memcpy(&weight, src + 4, 4);
        return ComponentSummary{value, 0, weight};
    }
};

}  // namespace storage
