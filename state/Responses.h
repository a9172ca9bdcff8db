// The responses the state's steps give, built with the protocol's types.
#pragma once

#include "protocol/Response.h"

#include <optional>
#include <string>
#include <vector>

namespace state {

using protocol::Response;

namespace responses {
inline Response success() { return protocol::response::Success{}; }
inline Response failure(std::string message) { return protocol::response::Failure{std::move(message)}; }
inline Response playbackComplete() { return protocol::response::PlaybackComplete{}; }
// Either part may be absent: the loading step sends complete false, activity "Loading" and no
// fraction.
inline Response progress(bool complete, std::optional<std::string> activity, std::optional<double> fraction) {
    return protocol::response::Progress{complete, std::move(activity), fraction};
}
// Only the reference recording's estimate, in Hz, is sent (emitEstimatedTuning).
inline Response estimatedTuning(double hz) { return protocol::response::EstimatedReferenceTuningFrequency{hz}; }
// One response carries every file's load result.
inline Response loadResult(std::vector<protocol::FileLoadResult> files) {
    return protocol::response::LoadResult{std::move(files)};
}
}  // namespace responses
}  // namespace state
