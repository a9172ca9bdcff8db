// The containers and enumerations the state is built from.
#pragma once

#include "foundation/RedBlackMap.h"
#include "foundation/SessionChoices.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace state {

// Maps keyed by 64-bit ids: persistent red-black trees, so that a new state
// shares every entry it did not change with the old one.
template <class V>
using IdMap = foundation::RedBlackMap<int64_t, V>;

template <class V>
std::optional<V> lookup(const IdMap<V> &m, int64_t key) {
    const V *v = m.find(key);
    if (!v) return std::nullopt;
    return *v;
}
template <class V>
IdMap<V> inserted(const IdMap<V> &m, int64_t key, const V &value) {
    return m.insert(key, value);
}
// The map without the key; the same map when the key is absent.
template <class V>
IdMap<V> removed(const IdMap<V> &m, int64_t key) {
    if (!m.contains(key)) return m;
    return m.remove(key).first;
}
template <class V>
std::vector<int64_t> keys(const IdMap<V> &m) {
    return m.keys();
}
// f(id, value) in ascending id order.
template <class V, class F>
void forEach(const IdMap<V> &m, F &&f) {
    m.forEach(f);
}
template <class V>
int64_t count(const IdMap<V> &m) {
    return m.count();
}

using foundation::AlignmentMethod;
using foundation::OverlayLevel;
using foundation::VisualMode;
using foundation::alignmentMethodName;
using foundation::overlayLevelName;
using foundation::visualModeName;

}  // namespace state
