// The drawing state of a "Pitch Track" region: the pitch track of the
// recording's mono 24 kHz source in memory, advanced by the region's column
// work and drawn over the pane's frames.
//
//   auto r = PitchTrackRenderer::create(mono, regionId);   // logs the three rates
//   PitchTrackPane pane{r->work(), r};
//   PaneDrawing d = r->render(paneValues);                 // d.complete: every frame was there
#pragma once

#include <cstdint>
#include <memory>

#include "analysis/PitchTrack.h"
#include "panes/RegionRendering.h"
#include "panes/Pane.h"
#include "render/Svg.h"
#include "streams/RandomAccess.h"
#include "summary/Work.h"

namespace panes {

// A drawn pane and whether it is final.
struct PaneDrawing {
    render::Svg::Document document;
    bool complete = true;
};

// The pane's range of columns of a source of `rate` columns a second whose
// column 0 is at `origin`: the columns nearest its start and its end.
struct ColumnRange {
    int64_t first = 0;
    int64_t count = 0;
};
ColumnRange paneColumns(const PaneValues &v, double rate, RealTime origin);

// The idle handler's work item over an in-memory column instance: each step
// reads from its position to the end under the step's budget.
template <class Columns>
summary::ColumnWork columnWorkOver(summary::ColumnWork::Kind kind, std::shared_ptr<Columns> columns) {
    summary::ColumnWork w;
    w.kind = kind;
    w.readToEnd = [columns](int64_t start, const streams::RenderMode &mode) {
        auto r = columns->read(start, mode, std::nullopt);
        return summary::WorkRead{r.start, r.count, r.complete};
    };
    return w;
}

class PitchTrackRenderer {
public:
    static std::shared_ptr<PitchTrackRenderer> create(const streams::RandomAccess &mono, int64_t id);

    // The idle handler's work item over the track's columns.
    summary::ColumnWork work() const;
    PaneDrawing render(const PaneValues &v) const;

    const analysis::PitchTrack::Track &track() const { return track_; }

private:
    explicit PitchTrackRenderer(analysis::PitchTrack::Track track) : track_(std::move(track)) {}
    analysis::PitchTrack::Track track_;
};

}  // namespace panes
