// The idle work of one region: its summary towers or column source advanced
// within a budget.
#pragma once

#include "scheduler/Progress.h"
#include "state/AppState.h"
#include "streams/RenderMode.h"

#include <cstdint>

namespace scheduler {

// Advances one region's analysis for up to `budget` nanoseconds; the
// region's progress. By renderer kind: the Waveform's three towers, the one
// tower of the CQ Spectrogram, Pitch Track Background, Log Magnitude
// Spectrogram and Stereogram, the column source of the Pitch Track and
// Vectrogram; every other kind (and a region without a renderer) reads
// nothing and is complete.
Progress performRegionWorkFor(const state::Region &g, int64_t budget,
                              const streams::ClockFn &clock = streams::defaultClock());

}  // namespace scheduler
