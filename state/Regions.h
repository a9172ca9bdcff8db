// Regions of recordings: their creation, the arrangement of panes and the
// rendering of one region, as the response steps use them.
#pragma once

#include "state/Progress.h"
#include "state/ResponseSteps.h"

namespace state {

// Makes the regions of `mode` for every recording that has none bound to it.
AppState createModeRegions(AppState s, VisualMode mode);

// Makes the regions every recording has besides its mode regions (metadata,
// time ruler, alignment) for the recordings that lack them.
AppState createCompanionRegions(AppState s);

// The responses of the emit-arrangement step: nothing while the state is
// just created, else the "arrangement" response.
std::vector<Response> arrangementResponses(const AppState &s);

// Advances one region's analysis for up to `budget` nanoseconds; the
// region's progress. By renderer kind: the Waveform's three towers, the one
// tower of the CQ Spectrogram, Pitch Track Background, Log Magnitude
// Spectrogram and Stereogram, the column source of the Pitch Track and
// Vectrogram; every other kind (and a region without a renderer) reads
// nothing and is complete.
Progress performRegionWorkFor(const Region &g, int64_t budget,
                              const streams::ClockFn &clock = streams::defaultClock());

// Draws one region under the render mode; a drawing that is not final
// schedules a redraw.
StepResult renderRegion(AppState s, int64_t regionId, const streams::RenderMode &mode);

}  // namespace state
