// What a region's renderer holds: the handles of its background work and
// what its drawing reads. Region creation fills it when it wires the
// region's pipeline; the idle work advances it (performRegionWorkFor) and
// the region's drawing reads it.
#pragma once

#include <optional>
#include <vector>

#include "state/AppState.h"
#include "summary/Work.h"

namespace state {

class Renderer {
public:
    // The towers worked in the background: the Waveform's three (minimum,
    // maximum, rms, in this order), one for the CQ Spectrogram, Pitch Track
    // Background, Log Magnitude Spectrogram and Stereogram kinds.
    std::vector<summary::TowerWork> towers;
    // The column source of the Pitch Track and Vectrogram kinds.
    std::optional<summary::ColumnWork> columns;
    // The Metadata kind: the recording's audio description.
    std::optional<AudioDescription> metadata;
};

}  // namespace state
