// The idle handler: the background work the request loop runs between
// requests, one bounded pass at a time, and its bookkeeping (pending redraws,
// progress reports).
#pragma once

#include "foundation/Clock.h"

#include "state/AnalysisPhases.h"
#include "state/Progress.h"
#include "state/ResponseSteps.h"

#include <optional>
#include <utility>
#include <vector>

namespace state {

struct IdleResult {
    AppState state;
    // The progress response of the pass (if any) first, then the responses
    // produced during the pass; written without request id.
    std::vector<Response> responses;
    // Whether all idle work is complete: the loop may then wait for input.
    bool complete = false;
};

// One idle pass. `clock` gives the current time in nanoseconds (the pass
// reads it when it looks for due redraws and due progress); tests pass a
// fixed time.
// `work` is the analysis work of the salient, alignment and tuning phases.
using ClockFunction = int64_t (*)();
IdleResult idleHandler(AppState s, ClockFunction clock = foundation::Clock::now,
                       const AnalysisWork &work = analysisWork());

// The share of `workTime` (nanoseconds) that each region with work gets:
// the time divided by the number of regions of the walk (bound to no mode
// or to the current one) whose kind has idle work not yet complete, in
// double precision, rounded to the nearest nanosecond; the whole time when
// there are none.
int64_t regionWorkBudget(int64_t workTime, const AppState &s);

// Lets every region of the current visual mode, and every region shown in
// all modes, advance its analysis with `budget`; the least advanced progress.
// A region whose work fails is finished (state/WorkFailures.h) and its error
// response joins `errors`.
Progress forEachRegionWork(const AppState &s, int64_t budget, std::vector<Response> &errors);

// Adds the region to the redraws due at now + redrawDelayWithout + hold.
AppState withRedrawScheduled(AppState s, int64_t regionId, int64_t now, int64_t hold = 0);

// After a drawing of the region: a final one ends its stretch of filling
// and schedules nothing; one that is not final schedules the next drawing.
// While the region's idle work goes on (`filling`), that next drawing is
// held back by half the time the region has been filling, so each drawing
// shows about half as much again as the one before: the drawings sent while
// a long analysis runs add up to a few times the last one, not to a number
// that grows with the square of the recording's length.
AppState withDrawingNoted(AppState s, int64_t regionId, bool final, bool filling, int64_t now);

// The held redraws of regions whose idle work is done fall due at `now`:
// their next drawing is the final one, and waiting gains nothing.
AppState withFinishedRegionsDue(AppState s, int64_t now);

// Takes out the redraws due at or before `now`: the state without them and
// their region ids, each once, in due order.
std::pair<AppState, std::vector<int64_t>> withElapsedRedrawsExtracted(AppState s, int64_t now);

// Whether a progress report is due by elapsed time; moves lastSentProgress
// when it is.
std::pair<AppState, bool> progressDue(AppState s, int64_t now);

// The progress response of a pass: always when the work is complete,
// otherwise only when due.
std::optional<Response> progressResponse(const IdleProgress &acc, bool due);

// Settles the duration of every recording whose length was uncertain,
// decoding while `budget` nanoseconds of `clock` last (at least one step);
// settled: each duration is known and the regions are dirty. A recording
// whose decoding fails keeps its estimate as its known duration, and its
// error response joins `errors`.
struct DurationFills {
    AppState state;
    bool settled = true;
    std::vector<Response> errors;
};
DurationFills performUncertainDurationFills(AppState s, int64_t budget, ClockFunction clock);

}  // namespace state
