// The multi-line description of a state for log lines ("Updated state after
// response step:\n..."). Callers build it only when the line will be shown.
#pragma once

#include "state/AppState.h"

#include <string>

namespace state {

std::string describe(const AppState &s);

// "<file:F> <artist:A> <track:T> C ch @ R Hz [D]": D is the duration in
// seconds, followed by "?" when it is an estimate, or "??" when unknown.
std::string audioDescriptionText(const AudioDescription &a);

// A duration or clock time in nanoseconds as seconds, for log lines.
std::string nanosAsSecondsText(int64_t nanos);

}  // namespace state
