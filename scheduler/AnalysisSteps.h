// The per-recording analysis steps of the idle passes: salient moments and
// tuning of the reference recording, alignment of the others. Each step
// advances the recording's work by one bounded step, keeps the work in the
// recording's record and, once it is finished, its result (salientMoments,
// tuning, alignment).
//
// A recording whose audio has no analysis source (audio that is not a file)
// finishes at once without a result, as does a failed alignment: neither is
// pending again until the reference or the method changes.
#pragma once

#include "state/AppState.h"
#include "streams/RenderMode.h"

#include <utility>

namespace scheduler::AnalysisSteps {

using state::AppState;

bool salientPending(const AppState &s, int64_t recordingId);
bool tuningPending(const AppState &s, int64_t recordingId);
bool alignmentPending(const AppState &s, int64_t recordingId);

AppState salientStep(AppState s, int64_t recordingId, int64_t budgetMillis, const foundation::ClockFn &clock);
AppState tuningStep(AppState s, int64_t recordingId, int64_t budgetMillis, const foundation::ClockFn &clock);
// The new state, and whether the recording's alignment has just finished
// (aligned, or failed without a result).
std::pair<AppState, bool> alignmentStep(AppState s, int64_t recordingId, int64_t budgetMillis,
                                        const foundation::ClockFn &clock);

}  // namespace scheduler::AnalysisSteps
