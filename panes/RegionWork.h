// The idle work of a region's renderer, by the kind of its pane: the
// Waveform's three towers, the one tower of the CQ Spectrogram, Pitch Track
// Background, Log Magnitude Spectrogram and Stereogram, the column source of
// the Pitch Track and Vectrogram. Every other kind (the Melodic Range and
// Reassigning towers fill from their drawings' reads) has none, and neither
// has a renderer whose work failed.
#pragma once

#include <cstdint>

#include "panes/Renderer.h"
#include "streams/RenderMode.h"
#include "summary/Progress.h"

namespace panes {

// Whether the renderer has idle work that is not complete yet.
bool hasWork(const Renderer &renderer);

// Advances the renderer's analysis for up to `budget` nanoseconds; its
// progress (complete for a kind without idle work).
summary::Progress performWork(const Renderer &renderer, int64_t budget,
                              const streams::ClockFn &clock = streams::defaultClock());

}  // namespace panes
