// The pipelines of the spectral modes (log-magnitude, melodic-range,
// stereogram and reassigning spectrograms) and what their drawings read.
#pragma once

#include <memory>

#include "state/Pipelines.h"
#include "state/SpectralPanes.h"

namespace state {

// What a spectral kind's drawing reads besides its tower: where base column
// 0 is drawn, and how (an image's style, or points at their column's time or
// their own).
class SpectralDrawing : public ModeDrawing {
public:
    RealTime drawStart;
    bool points = false;
    ImagePaneStyle image;
    render::PointTime pointTime = render::PointTime::Column;
};

// The pitch-track background's renderer over the mono 24 kHz source (for the
// pitch-track mode's pipeline): the 4096-point band spectrogram of the
// melodic range at hop 512 in its tower, drawn as a background image.
std::shared_ptr<Renderer> pitchTrackBackgroundRenderer(const PipelineInputs &in);

// The drawing of a spectral kind's region from its renderer: an image or
// points pane from its tower; no pane for a region without one.
void drawSpectralKind(protocol::RegionView &view, const Region &g, const PaneValues &v);

// The tracked-detail region of a recording: its source (the file or the
// mono 24 kHz source) and range from the region's renderer, a logarithmic
// axis in the modes whose scale spans the analysis's range.
void drawTrackedDetailKind(protocol::RegionView &view, const AppState &s, const Region &g, const Recording &r,
                           const PaneValues &v);

}  // namespace state
