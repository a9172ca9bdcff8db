// The pending redraws of the state: regions whose drawing was not final are
// drawn again once their due time (a clock time in nanoseconds, given by the
// caller) has come. Drawings note themselves here; each idle pass takes out
// as many due ones as its budget lets it draw, the rest wait.
#pragma once

#include "state/AppState.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace state {

// Adds the region to the redraws due at now + redrawDelayWithout + hold.
AppState withRedrawScheduled(AppState s, int64_t regionId, int64_t now, int64_t hold = 0);

// The longest a filling region's next drawing is held back: with the wait
// for a pass and the drawing itself, a pane that fills is redrawn at least
// every five seconds.
inline constexpr int64_t longestFillingHold = 4'000'000'000;

// After a drawing of the region: a final one ends its stretch of filling
// and schedules nothing; one that is not final schedules the next drawing.
// While the region's idle work goes on (`filling`), that next drawing is
// held back by half the time the region has been filling, at most
// longestFillingHold: early on each drawing shows about half as much again
// as the one before, so a short fill is drawn a few times; a long one is
// then drawn on a steady beat.
AppState withDrawingNoted(AppState s, int64_t regionId, bool final, bool filling, int64_t now);

// The held redraws of regions whose idle work is done fall due at `now`:
// their next drawing is the final one, and waiting gains nothing.
AppState withFinishedRegionsDue(AppState s, int64_t now);

// The regions with a redraw due at or before `now`, each once, in the order
// the idle passes draw them: the arrangement's order, going round from the
// region after the one redrawn last (so a pane drawn in one pass waits for
// the others that were due with it); regions the arrangement does not list
// come last, in due order.
std::vector<int64_t> dueRedraws(const AppState &s, int64_t now);

// Takes the region's redraws due at or before `now` out of the pending ones
// (its later ones stay) and notes it as the region redrawn last.
AppState withRedrawTaken(AppState s, int64_t regionId, int64_t now);

}  // namespace state
