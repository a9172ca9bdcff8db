// Regions of recordings as the response steps and the idle pass use them:
// their creation (state/RegionCreation.h), the arrangement of panes
// (state/Arrangement.h), the idle work of one region and the rendering of
// one region.
#pragma once

#include "state/Arrangement.h"
#include "state/Progress.h"
#include "state/RegionCreation.h"
#include "state/ResponseSteps.h"

namespace state {

// Whether the region's kind has idle work (the Waveform, the tower kinds
// and the column kinds) and that work is not complete yet.
bool regionHasWork(const Region &g);

// Advances one region's analysis for up to `budget` nanoseconds; the
// region's progress. By renderer kind: the Waveform's three towers, the one
// tower of the CQ Spectrogram, Pitch Track Background, Log Magnitude
// Spectrogram and Stereogram, the column source of the Pitch Track and
// Vectrogram; every other kind (and a region without a renderer) reads
// nothing and is complete.
Progress performRegionWorkFor(const Region &g, int64_t budget,
                              const streams::ClockFn &clock = streams::defaultClock());

// Draws one region under the render mode, as high as its pane's share of the
// scene; a drawing that is not final schedules a redraw at `now`.
StepResult renderRegion(AppState s, int64_t regionId, const streams::RenderMode &mode);

}  // namespace state
