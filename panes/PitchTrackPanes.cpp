/*
 * Builds the pitch-track renderer over the mono source and exposes the track's columns as idle
 * work. A pane is drawn by reading its column range and turning each column's semitone and
 * strength into SVG elements. Each render times its own drawing per frame and keeps that cost. The
 * next render's readMode uses it to move the read's deadline earlier. pitchTrackPipeline wires
 * these into the region's work, two Hz scales, a tracked-detail range over the track's Hz bounds,
 * and a background spectrogram build.
 */
#include "panes/PitchTrackPanes.h"

#include <algorithm>

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/MathUtil.h"
#include "foundation/Matrix.h"
#include "panes/Pipelines.h"
#include "panes/SpectralPanes.h"
#include "render/PitchTrackDrawing.h"
#include "spectral/Spectrograms.h"

namespace panes {

std::shared_ptr<PitchTrackRenderer> PitchTrackRenderer::create(const streams::RandomAccess &mono, int64_t id,
                                                               const foundation::ClockFn &clock,
                                                               std::weak_ptr<foundation::ReleasedWork> released) {
    analysis::PitchTrack::Track track = analysis::PitchTrack::create(mono, id, clock, std::move(released));
    const double peakRate = analysis::PitchTrack::frameRate(mono.rate);
    foundation::Log::info(foundation::LogCategory::PitchPeak,
                          "PitchTrackRenderer.new: source rate %1, peak stream rate %2, pitch track stream rate %3",
                          [&] {
                              return foundation::LogArgs{foundation::Format::real(mono.rate),
                                                         foundation::Format::real(peakRate),
                                                         foundation::Format::real(track.rate)};
                          });
    // The constructor is private, so the shared_ptr is made from a direct new rather than through
    // make_shared.
    return std::shared_ptr<PitchTrackRenderer>(new PitchTrackRenderer(std::move(track)));
}

summary::ColumnWork PitchTrackRenderer::work() const {
    return columnWorkOver(summary::ColumnWork::Kind::PitchTrack, track_.columns);
}

std::shared_ptr<PitchTrackRenderer> PitchTrackRenderer::over(analysis::PitchTrack::Track track) {
    return std::shared_ptr<PitchTrackRenderer>(new PitchTrackRenderer(std::move(track)));
}

std::vector<render::Svg::Element> pitchTrackElements(const streams::ReadResult &r, double rate, RealTime origin,
                                                     const PaneValues &v) {
    render::PitchTrackDrawing::Frames frames{origin, rate, r.start, {}, {}};
    // With no frames read, v and e stay empty and the drawing gets no frames.
    if (r.count > 0) {
        // The columns as windows on the stored vectors: semitone, strength.
        const auto columns = foundation::RealMatrix::disassemble(r.data, foundation::StorageOrder::ColumnMajor);
        frames.v.reserve(columns.size());
        frames.e.reserve(columns.size());
        for (const auto &c : columns) {
            // v and e are parallel: entry i of each belongs to column r.start + i.
            frames.v.push_back(c[0]);
            frames.e.push_back(c[1]);
        }
    }
    const render::PitchTrackDrawing::Pane pane{v.start(), v.position.timePerUnit, v.height};
    return render::PitchTrackDrawing::draw(frames, pane);
}

streams::RenderMode PitchTrackRenderer::readMode(const streams::RenderMode &mode, int64_t now, int64_t frames) const {
    using Kind = streams::RenderMode::Kind;
    // Any other kind of mode is passed through unchanged, with no time kept back.
    if (mode.kind() != Kind::WithBudget && mode.kind() != Kind::WithDeadline) return mode;
    // A budget is turned into an absolute deadline measured from now, so both kinds are handled as
    // a deadline from here on.
    const int64_t deadline = mode.kind() == Kind::WithBudget ? foundation::Checked::add(now, mode.nanos()) : mode.nanos();
    // If the deadline has already passed, given is 0, kept becomes 0 and the deadline stays as it
    // is.
    const int64_t given = std::max<int64_t>(0, deadline - now);
    const double expected = drawNanosPerFrame_ * static_cast<double>(std::max<int64_t>(frames, 0));
    // Take now 0, a budget of 10,000,000 ns and 2000 ns per frame. For 1000 frames, expected is
    // 2,000,000, under half of given, so the read ends at 8,000,000. For 5000 frames, expected is
    // 10,000,000, so kept is capped at 5,000,000. Before the first drawing the cost is 0 and
    // nothing is kept.
    const int64_t kept = expected >= static_cast<double>(given / 2) ? given / 2 : static_cast<int64_t>(expected);
    return streams::RenderMode::withDeadline(deadline - kept);
}

PaneDrawing PitchTrackRenderer::render(const PaneValues &v, const foundation::ClockFn &clock) const {
    const ColumnRange range = paneColumns(v, track_.rate, track_.startTime);
    const streams::ReadResult r = track_.columns->read(range.first, readMode(v.mode, clock(), range.count), range.count);
    // The clock is read after the track's read, so only the drawing is timed.
    const int64_t drawStart = clock();
    PaneDrawing out{render::Svg::Document{pitchTrackElements(r, track_.rate, track_.startTime, v), {v.width, v.height}},
                    r.complete};
    // The cost is updated only when frames were drawn, which avoids dividing by zero. It is
    // mutable because render is const.
    if (r.count > 0) drawNanosPerFrame_ = static_cast<double>(clock() - drawStart) / static_cast<double>(r.count);
    return out;
}

PipelineConstructor pitchTrackPipeline() {
    // The analysis name makes the assembly check the mono 24 kHz source before either build runs.
    return {spectral::PitchTrackBackgroundSpectrogram::name, [](const PipelineInputs &in) {
                auto drawing =
                    PitchTrackRenderer::create(in.framesMono24kHz, in.regionId, in.clock, in.tempDir.released);
                ModePipeline p{std::make_shared<RegionWork>(PitchTrackPane{drawing->work(), drawing},
                                                            EndWork{finishing(drawing->track().columns)}),
                               {},
                               std::nullopt};
                const double top = analysis::PitchTrack::highHz, bottom = analysis::PitchTrack::lowHz;
                // The two scales share the track's Hz range and differ only in one flag.
                p.scales = {VerticalScale{top, bottom, 1, true, false, "Hz"},
                            VerticalScale{top, bottom, 1, true, true, "Hz"}};
                p.trackedDetail = TrackedDetailRange{true, bottom, top};
                return p;
            },
            [](const PipelineInputs &in) { return ModePipeline{pitchTrackBackgroundWork(in), {}, std::nullopt}; }};
}

}  // namespace panes
