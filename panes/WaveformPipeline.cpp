#include "panes/Pipelines.h"

#include "summary/Towers.h"

namespace panes {

namespace {

ModePipeline buildWaveform(const PipelineInputs &in) {
    summary::WaveformTowers towers = summary::makeWaveformTowers(in.regionName, in.frames, in.durationHint, in.tempDir);
    towers.setBaseLength(in.knownFrameCount);
    WaveformPane pane;
    pane.towers = towers.work(in.regionId, in.durationHint);
    return {std::make_shared<RegionWork>(std::move(pane)), {}, std::nullopt};
}

}  // namespace

// The waveform reads the file at its own rate and makes no source check; it
// has neither a scale nor a tracked detail.
PipelineConstructor waveformPipeline() { return {"", buildWaveform}; }

}  // namespace panes
