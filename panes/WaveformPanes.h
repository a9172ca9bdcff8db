// The waveform's panes: built by the "waveform" mode's pipeline
// (waveformPipeline, panes/Pipelines.h), advanced by the idle work through
// their three towers, and drawn here.
#pragma once

#include "panes/Pane.h"
#include "panes/PaneTypes.h"
#include "protocol/Response.h"

namespace panes {

// The pane of a "Waveform" region: the summaries of its three towers
// (minimum, maximum, RMS), or, zoomed in below one frame a unit, the samples
// of the recording's file upsampled by the pane's display resampler. A pane
// whose towers are not wired yet draws nothing.
void drawWaveform(protocol::RegionView &view, const WaveformPane &pane, const PaneSubject &subject, const PaneValues &v,
                  const foundation::ClockFn &clock);

}  // namespace panes
