// The waveform's panes: the pipeline of the "waveform" mode (the three
// towers over the file at its own rate) and their drawing, the towers'
// summaries or, zoomed in below one frame a unit, the samples themselves.
#include "panes/WaveformPanes.h"

#include "panes/Pipelines.h"
#include "render/SampleWaveform.h"
#include "render/SvgText.h"
#include "render/Waveform.h"
#include "streams/BlockResampler.h"
#include "summary/SummaryTower.h"
#include "summary/Towers.h"

namespace panes {

using protocol::PaneDisposition;
using protocol::PaneRole;
using protocol::RegionView;

namespace {

ModePipeline buildWaveform(const PipelineInputs &in) {
    summary::WaveformTowers towers =
        summary::makeWaveformTowers(in.regionName, in.frames, in.durationHint, in.tempDir, in.clock);
    towers.setBaseLength(in.knownFrameCount);
    WaveformPane pane;
    pane.towers = towers.work(in.regionId, in.durationHint);
    return {std::make_shared<RegionWork>(std::move(pane)), {}, std::nullopt};
}

void takeDrawing(RegionView &view, const render::WaveformDrawing &d) {
    view.pane = protocol::SvgPane{render::Svg::toText(d.document)};
    view.complete = d.complete;
}

// Zoomed in below one frame a unit: the samples themselves, read from the
// recording's file and upsampled by the region's mono display resampler.
void drawSamples(RegionView &view, const WaveformPane &pane, const PaneSubject &subject, const PaneValues &v,
                 const foundation::ClockFn &clock) {
    if (!subject.sources) return;
    const streams::RandomAccess &frames = subject.sources->frames;
    render::SamplePane p;
    p.start = v.start(), p.timePerUnit = v.position.timePerUnit;
    p.width = v.width, p.height = v.height, p.dpi = v.dpi, p.mode = v.mode;
    takeDrawing(view, render::renderSampleWaveform(frames, pane.displayResampler->get(), p, clock));
}

// The summaries of the three towers: minimum, maximum, RMS.
void drawSummaries(RegionView &view, const WaveformPane &pane, const PaneValues &v, const foundation::ClockFn &clock) {
    const auto chooser = [&](size_t i) {
        return render::levelChooser(summary::towerOf<streams::ColumnSource>(pane.towers[i]));
    };
    const render::WaveformTowers towers{chooser(0), chooser(1), chooser(2)};
    render::WaveformPane p;
    p.start = v.start(), p.timePerUnit = v.position.timePerUnit;
    p.width = v.width, p.height = v.height, p.rate = pane.towers[0].rate, p.mode = v.mode;
    takeDrawing(view, render::renderSummarisingWaveform(towers, p, clock));
}

}  // namespace

// The waveform reads the file at its own rate and makes no source check; it
// has neither a scale nor a tracked detail.
PipelineConstructor waveformPipeline() { return {"", buildWaveform}; }

// A pane whose towers are not wired yet draws nothing.
void drawWaveform(RegionView &view, const WaveformPane &pane, const PaneSubject &subject, const PaneValues &v,
                  const foundation::ClockFn &clock) {
    view.role = PaneRole::Content;
    view.disposition = PaneDisposition::Flexible;
    if (pane.towers.size() < 3) return;
    if (v.position.timePerUnit < RealTime::fromFrames(pane.towers[0].rate, 1)) {
        drawSamples(view, pane, subject, v, clock);
    } else {
        drawSummaries(view, pane, v, clock);
    }
}

}  // namespace panes
