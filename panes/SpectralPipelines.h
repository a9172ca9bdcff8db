// The pipelines of the spectral modes (log-magnitude, melodic-range,
// stereogram and reassigning spectrograms) and the drawings of their panes.
#pragma once

#include <memory>

#include "panes/Pipelines.h"
#include "panes/SpectralPanes.h"

namespace panes {

// The pitch-track background's region work over the mono 24 kHz source (for the
// pitch-track mode's pipeline): the 4096-point band spectrogram of the
// melodic range at hop 512 in its tower, drawn as a background image.
std::shared_ptr<RegionWork> pitchTrackBackgroundWork(const PipelineInputs &in);

// The drawing of a spectral kind's pane from its tower: an image or points
// pane; no pane for a pane whose tower is not wired.
void drawSpectralKind(protocol::RegionView &view, const summary::TowerWork &tower, const SpectralDrawing &drawing,
                      bool background, const PaneValues &v);

// The tracked-detail pane of a recording: its source (the file or the
// mono 24 kHz source) and range from the pane's parameters, a logarithmic
// axis in the modes whose scale spans the analysis's range.
void drawTrackedDetailKind(protocol::RegionView &view, const TrackedDetail &td, const PaneSubject &subject,
                           const PaneValues &v);

}  // namespace panes
