#include "state/Pipelines.h"

#include "state/FileAudio.h"
#include "summary/Towers.h"

namespace state {

namespace {

// The length the file reports, exactly or as an estimate.
std::optional<RealTime> durationHintOf(const Recording &r) {
    const AudioDuration &d = r.info.audioDescription.duration;
    if (d.kind == AudioDuration::Kind::Unknown) return std::nullopt;
    return d.value;
}

ModePipeline buildWaveform(const PipelineInputs &in) {
    const std::optional<RealTime> hint = durationHintOf(in.recording);
    summary::WaveformTowers towers = summary::makeWaveformTowers(in.regionName, in.frames, hint, in.tempDir);
    towers.setBaseLength([audio = std::weak_ptr<RecordingAudio>(in.recording.info.audio)] {
        const FileAudio *file = fileAudio(audio.lock());
        return file ? file->knownFrameCount() : std::nullopt;
    });
    auto renderer = std::make_shared<Renderer>();
    renderer->towers = towers.work(in.regionId, hint);
    return {RendererKind::Waveform, std::move(renderer), {}, std::nullopt};
}

}  // namespace

// The waveform reads the file at its own rate and makes no source check; it
// has neither a scale nor a tracked detail.
PipelineConstructor waveformPipeline() { return {"", buildWaveform}; }

}  // namespace state
