/*
 * Maps a pane's time range to the column indexes of a source and creates the pitch-track renderer.
 * A pane is rendered by reading those columns under the pane's own mode and wrapping the drawn
 * track in a vertical pane of the pane's width and height.
 */
#include "panes/PitchTrackRenderer.h"

#include <algorithm>

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/MathUtil.h"
#include "foundation/Matrix.h"
#include "render/PitchTrackDrawing.h"
#include "render/VerticalPane.h"

namespace panes {

using foundation::Rounding;

ColumnRange paneColumns(const PaneValues &v, double rate, RealTime origin) {
    // The start and end are made relative to origin and rounded to the nearest column. At 100
    // columns a second from origin 0, a start of 1.004 s gives 100 and an end of 2.006 s gives
    // 201, so the count is 201 − 100 + 1 = 102.
    const int64_t first = (v.start() - origin).toFrames(rate, Rounding::Nearest);
    const int64_t last = (v.start() + v.span() - origin).toFrames(rate, Rounding::Nearest);
    // The count is clamped at 0 so that a range whose last column precedes its first never reads a
    // negative count.
    return ColumnRange{first, std::max<int64_t>(0, foundation::Checked::add(foundation::Checked::sub(last, first), 1))};
}

std::shared_ptr<PitchTrackRenderer> PitchTrackRenderer::create(const streams::RandomAccess &mono, int64_t id) {
    analysis::PitchTrack::Track track = analysis::PitchTrack::create(mono, id);
    const double peakRate = analysis::PitchTrack::frameRate(mono.rate);
    foundation::Log::info(foundation::LogCategory::PitchPeak,
                          "PitchTrackRenderer.new: source rate %1, peak stream rate %2, pitch track stream rate %3",
                          [&] {
                              return foundation::LogArgs{foundation::Format::real(mono.rate),
                                                         foundation::Format::real(peakRate),
                                                         foundation::Format::real(track.rate)};
                          });
    return std::shared_ptr<PitchTrackRenderer>(new PitchTrackRenderer(std::move(track)));
}

summary::ColumnWork PitchTrackRenderer::work() const {
    return columnWorkOver(summary::ColumnWork::Kind::PitchTrack, track_.columns);
}

PaneDrawing PitchTrackRenderer::render(const PaneValues &v) const {
    const ColumnRange range = paneColumns(v, track_.rate, track_.startTime);
    // The read uses the pane's mode as it is, with no time held back for the drawing.
    streams::ReadResult r = track_.columns->read(range.first, v.mode, range.count);
    render::PitchTrackDrawing::Frames frames{track_.startTime, track_.rate, r.start, {}, {}};
    for (int64_t i = 0; i < r.count; ++i) {
        // Row 0 of column i is its semitone value and row 1 is its strength.
        frames.v.push_back(foundation::RealMatrix::at(r.data, 0, i));
        frames.e.push_back(foundation::RealMatrix::at(r.data, 1, i));
    }
    const render::PitchTrackDrawing::Pane pane{v.start(), v.position.timePerUnit, v.height};
    // The drawing is final only when the read returned every requested column.
    return PaneDrawing{render::verticalPane(render::PitchTrackDrawing::draw(frames, pane), {v.width, v.height}),
                       r.complete};
}

}  // namespace panes
