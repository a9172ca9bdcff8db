// The panes of the spectral kinds. Their pipelines (the log-magnitude,
// melodic-range, stereogram and reassigning spectrogram modes, whose
// constructors panes/Pipelines.h declares, and the pitch track's background)
// build each one tower over the mode's stream: the idle work advances those
// of the Log Magnitude, Stereogram and Pitch Track Background; the Melodic
// Range and Reassigning towers fill as their drawings read. Their drawings
// read the towers: column images (Log Magnitude, Melodic Range, Pitch Track
// Background, and the CQ Spectrogram of panes/CQPipeline.cpp), points
// (Stereogram, Reassigning) and the tracked-detail spectrum, wrapped as
// region views with their sample-grid layer.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "panes/Pane.h"
#include "panes/PaneTypes.h"
#include "panes/Pipelines.h"
#include "protocol/Response.h"
#include "render/ColumnImage.h"
#include "render/TrackedDetail.h"
#include "summary/Work.h"

namespace panes {

// The pitch-track background's region work over the mono 24 kHz source (for the
// pitch-track mode's pipeline): the 4096-point band spectrogram of the
// melodic range at hop 512 in its tower, drawn as a background image.
std::shared_ptr<RegionWork> pitchTrackBackgroundWork(const PipelineInputs &in);

// The pane's columns: it starts at the pane's start, shows its span, and a
// whole read returns about one column per unit of width (resolution W / 2).
render::ColumnPane columnPane(const PaneValues &v);

// A tower of real columns as a pane reads it: its levels, the time at which
// base column 0 is drawn, the base's rate and the tower's status cell.
render::ColumnTower<foundation::RealMatrix> imageTower(const summary::TowerWork &t, RealTime drawStart);
render::ColumnTower<render::ComponentMatrix> pointsTower(const summary::TowerWork &t, RealTime drawStart);

// The image of the tower's columns under the pane: a matrix pane (none when
// no column was returned) with its sample grid ("prefer-log-level" set).
void drawImagePane(protocol::RegionView &view, const render::ColumnTower<foundation::RealMatrix> &tower,
                   const PaneValues &v, const ImagePaneStyle &style, const foundation::ClockFn &clock);

// The points of the tower's component columns under the pane: a points pane
// with its sample grid.
void drawPointsPane(protocol::RegionView &view, const render::ColumnTower<render::ComponentMatrix> &tower,
                    const PaneValues &v, render::PointTime time, const foundation::ClockFn &clock);

// What the tracked-detail pane reads: the audio (all channels), the frame
// size and the frequency axis of its mode.
struct TrackedDetailSource {
    streams::RandomAccess frames;
    int64_t size = 2048;
    render::TrackedDetail::Axis axis;
};

// The frame of `size` samples centred on time t: the mean of the channels,
// zeros outside the audio; complete unless the read was cut short.
struct CentredFrame {
    std::vector<double> samples;
    bool complete = true;
};
CentredFrame centredFrame(const streams::RandomAccess &frames, int64_t size, RealTime t, const streams::RenderMode &mode);

// The tracked-detail pane of a recording: nothing without a tracked
// location; else the spectrum of the frame under it with its labelled peaks,
// the crosshair and the readout (notes at the reference tuning).
void drawTrackedDetailPane(protocol::RegionView &view, const PaneSubject &subject, const TrackedDetailSource &source,
                           const PaneValues &v);

// The drawing of a spectral kind's pane from its tower: an image or points
// pane; no pane for a pane whose tower is not wired.
void drawSpectralKind(protocol::RegionView &view, const summary::TowerWork &tower, const SpectralDrawing &drawing,
                      bool background, const PaneValues &v, const foundation::ClockFn &clock);

// The tracked-detail pane of a recording: its source (the file or the
// mono 24 kHz source) and range from the pane's parameters, a logarithmic
// axis in the modes whose scale spans the analysis's range.
void drawTrackedDetailKind(protocol::RegionView &view, const TrackedDetail &td, const PaneSubject &subject,
                           const PaneValues &v);

}  // namespace panes
