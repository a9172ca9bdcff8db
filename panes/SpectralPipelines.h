// The pipelines of the spectral modes (log-magnitude, melodic-range,
// stereogram and reassigning spectrograms; their constructors are declared
// in panes/Pipelines.h) and the pitch-track background's region work. Their
// panes are drawn by panes/SpectralPanes.h.
#pragma once

#include <memory>

#include "panes/Pipelines.h"

namespace panes {

// The pitch-track background's region work over the mono 24 kHz source (for the
// pitch-track mode's pipeline): the 4096-point band spectrogram of the
// melodic range at hop 512 in its tower, drawn as a background image.
std::shared_ptr<RegionWork> pitchTrackBackgroundWork(const PipelineInputs &in);

}  // namespace panes
