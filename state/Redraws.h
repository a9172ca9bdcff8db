// The pending redraws of the state: regions whose drawing was not final are
// drawn again once their due time (a clock time in nanoseconds, given by the
// caller) has come. Drawings note themselves here; the idle pass takes out
// the due ones.
#pragma once

#include "state/AppState.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace state {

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

}  // namespace state
