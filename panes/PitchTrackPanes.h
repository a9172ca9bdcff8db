// The "Pitch Track" panes. The "pitch-track" mode's pipeline
// (pitchTrackPipeline, panes/Pipelines.h) makes the pitch track of the
// recording's mono 24 kHz source, its columns in memory, and the region's
// drawing state over it; the region's column work advances it, and the
// drawing state draws the pane's frames. The track is drawn over its
// background spectrogram (panes/SpectralPanes.h), a content region of its
// own made first.
//
//   auto r = PitchTrackRenderer::create(mono, regionId, clock);  // logs the three rates
//   PitchTrackPane pane{r->work(), r};
//   PaneDrawing d = r->render(paneValues, clock);          // d.complete: every frame was there
//
// Under a budget or deadline the render keeps the end of it for the drawing:
// its read of the track stops early by what drawing the pane's frames is
// expected to take (the cost a frame took in this renderer's last drawing,
// at most half of the time given), so that read and drawing together end
// near the mode's limit rather than a drawing's length after it.
#pragma once

#include <cstdint>
#include <memory>

#include "analysis/PitchTrack.h"
#include "panes/ColumnPanes.h"
#include "panes/Pane.h"
#include "panes/PaneTypes.h"
#include "render/Svg.h"
#include "streams/RandomAccess.h"
#include "summary/Work.h"

namespace panes {

class PitchTrackRenderer {
public:
    // The track's columns, once it ends, go to `released` to be freed in
    // slices (none: with the track).
    static std::shared_ptr<PitchTrackRenderer> create(const streams::RandomAccess &mono, int64_t id,
                                                      const foundation::ClockFn &clock,
                                                      std::weak_ptr<foundation::ReleasedWork> released = {});

    // The idle handler's work item over the track's columns.
    summary::ColumnWork work() const;
    PaneDrawing render(const PaneValues &v, const foundation::ClockFn &clock) const;

    const analysis::PitchTrack::Track &track() const { return track_; }

    // A renderer over a track built elsewhere (tests and benchmarks).
    static std::shared_ptr<PitchTrackRenderer> over(analysis::PitchTrack::Track track);

private:
    explicit PitchTrackRenderer(analysis::PitchTrack::Track track) : track_(std::move(track)) {}
    // The mode of the track's read: the render's mode with the time the
    // drawing of `frames` frames is expected to take kept back.
    streams::RenderMode readMode(const streams::RenderMode &mode, int64_t now, int64_t frames) const;

    analysis::PitchTrack::Track track_;
    // Clock nanoseconds a drawn frame took in the last drawing (0 before the
    // first): the drawing's own state, like a tower's levels behind a pane.
    mutable double drawNanosPerFrame_ = 0.0;
};

// The drawing of the frames a pane's read returned (columns first ..
// first + count - 1 of a track of `rate` columns a second from `origin`).
std::vector<render::Svg::Element> pitchTrackElements(const streams::ReadResult &r, double rate, RealTime origin,
                                                     const PaneValues &v);

}  // namespace panes
