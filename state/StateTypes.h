// SCAFFOLD (replaced by the protocol and container types before landing).
#pragma once

#include "protocol/Request.h"
#include "protocol/Response.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace state {

template <class V>
using IdMap = std::map<int64_t, V>;

template <class V>
std::optional<V> lookup(const IdMap<V> &m, int64_t key) {
    auto it = m.find(key);
    if (it == m.end()) return std::nullopt;
    return it->second;
}
template <class V>
IdMap<V> inserted(IdMap<V> m, int64_t key, V value) {
    m.insert_or_assign(key, std::move(value));
    return m;
}
template <class V>
IdMap<V> removed(IdMap<V> m, int64_t key) {
    m.erase(key);
    return m;
}
template <class V>
std::vector<int64_t> keys(const IdMap<V> &m) {
    std::vector<int64_t> out;
    for (auto &kv : m) out.push_back(kv.first);
    return out;
}
template <class V, class F>
void forEach(const IdMap<V> &m, F &&f) {
    for (auto &kv : m) f(kv.first, kv.second);
}
template <class V>
int64_t count(const IdMap<V> &m) {
    return static_cast<int64_t>(m.size());
}

using protocol::AlignmentMethod;
using protocol::OverlayLevel;
using protocol::VisualMode;
using protocol::alignmentMethodName;
using protocol::overlayLevelName;
using protocol::visualModeName;

using protocol::Response;

}  // namespace state

// The responses the state's steps give, built with the protocol's types.
namespace state::responses {
inline Response success() { return protocol::response::Success{}; }
inline Response failure(std::string message) { return protocol::response::Failure{std::move(message)}; }
inline Response playbackComplete() { return protocol::response::PlaybackComplete{}; }
inline Response progress(bool complete, std::optional<std::string> activity, std::optional<double> fraction) {
    return protocol::response::Progress{complete, std::move(activity), fraction};
}
inline Response estimatedTuning(double hz) { return protocol::response::EstimatedReferenceTuningFrequency{hz}; }
inline Response loadResult(std::vector<protocol::FileLoadResult> files) {
    return protocol::response::LoadResult{std::move(files)};
}
}  // namespace state::responses
