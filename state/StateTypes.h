// SCAFFOLD (replaced by the protocol and container types before landing).
#pragma once

#include "protocol/Request.h"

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

using Response = std::string;

}  // namespace state

namespace state::responses {
inline Response success() { return "success"; }
inline Response failure(const std::string &m) { return "failure:" + m; }
inline Response playbackComplete() { return "playback-complete"; }
inline Response progress(bool complete, std::optional<std::string> activity, std::optional<double> fraction) {
    return std::string("progress:") + (complete ? "true" : "false") + ":" + activity.value_or("-") + ":" +
           (fraction ? std::to_string(*fraction) : "-");
}
inline Response estimatedTuning(double hz) { return "tuning:" + std::to_string(hz); }
struct FileResult {
    std::string filename;
    std::optional<std::string> recordingId;
    std::optional<std::string> error;
};
inline Response loadResult(const std::vector<FileResult> &files) {
    std::string s = "load-result";
    for (auto &f : files) s += ":" + f.filename + "=" + f.recordingId.value_or("") + f.error.value_or("");
    return s;
}
}  // namespace state::responses
