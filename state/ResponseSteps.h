// Response steps: runs the step kinds of state/StepKinds.h, each by the
// function that defines it, and logs the state each leaves.
#pragma once

#include "state/AppState.h"
#include "state/StepKinds.h"
#include "streams/RenderMode.h"

#include <vector>

namespace state {

// The regions a refresh-regions step renders, in render order, of those the
// idle walk visits (bound to no mode or to the current one; an alignment
// region only while its recording refers to it): when the regions are
// dirty, the time-ruler-label and tracked-detail regions and then all
// others, each highest id first; otherwise only the tracked-detail regions,
// highest id first.
std::vector<int64_t> regionsToRefresh(const AppState &s);

// Runs one step, then logs the new state ("Updated state after response
// step:") when the "app" category and INFO are on. `clock` is the steps'
// time (nanoseconds of the process clock), given by the caller: the request
// loop or the idle pass, or a fixed time in tests. Steps read it where they
// note a time (a new session's start, a drawing's redraw).
StepResult applyStep(AppState s, const ResponseStep &step, const foundation::ClockFn &clock);

// Applies the steps in order, each to the state the previous one returned;
// the responses of all steps in step order.
StepResult runAll(AppState s, const std::vector<ResponseStep> &list, const foundation::ClockFn &clock);

}  // namespace state
