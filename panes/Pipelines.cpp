/*
 * Maps each visual mode to its pipeline constructor and derives a content region's companion
 * panes. There is one scale pane for each scale the constructor returned. A tracked-detail pane
 * follows when the constructor named a tracked-detail range, and its frame stage is computed from
 * the rate of the source that range analyses.
 */
#include "panes/Pipelines.h"

#include "foundation/Failure.h"
#include "foundation/MathUtil.h"
#include "foundation/Real.h"
#include "foundation/SessionChoices.h"

namespace panes {

// One case per mode, each on its own, so that every pipeline adds its line
// without touching another's.
std::optional<PipelineConstructor> pipelineConstructor(VisualMode mode) {
    switch (mode) {
    case VisualMode::Waveform: return waveformPipeline();

    case VisualMode::Stereogram: return stereogramPipeline();

    case VisualMode::PitchTrack: return pitchTrackPipeline();

    case VisualMode::CqSpectrogram: return cqSpectrogramPipeline();

    case VisualMode::MagnitudeSpectrogram: return magnitudeSpectrogramPipeline();

    case VisualMode::ReassigningSpectrogram: return reassigningSpectrogramPipeline();

    case VisualMode::Vectrogram: return vectrogramPipeline();

    case VisualMode::MelodicRangeSpectrogram: return melodicRangeSpectrogramPipeline();
    }
    // A mode with no case here reaches this line and gets no constructor.
    return std::nullopt;
}

}  // namespace panes

namespace panes {

TrackedDetail trackedDetailFor(const TrackedDetailRange &range, double sourceRate) {
    TrackedDetail d;
    d.analysisSource = range.analysisSource;
    d.sourceRate = sourceRate;
    d.lowest = range.lowest;
    d.highest = range.highest;
    // The rate is divided by 12 and floored, then raised to the next power of two: a 24000 Hz
    // source gives 2000 and then 2048, so the hop is 256 and the padding is 1024.
    d.fftLength = foundation::MathUtil::nextPowerOfTwo(foundation::Real::toInt64(sourceRate / 12.0, foundation::Rounding::Floor));
    d.hop = d.fftLength / 8;
    // The hop drops below one only when fftLength is under 8, which happens when the source rate
    // is very low.
    if (d.hop < 1) throw foundation::Fail("Internal error: tracked-detail hop below one frame");
    d.padding = d.fftLength / 2;
    return d;
}

std::vector<CompanionPane> companionPanes(const ModePipeline &p, VisualMode mode, const RecordingSources &sources) {
    std::vector<CompanionPane> companions;
    // The kind text depends only on the mode, so the pitch track's two scales share the same
    // "<mode>-scale" text.
    for (const VerticalScale &scale : p.scales)
        companions.push_back({std::string(foundation::visualModeName(mode)) + "-scale", ScalePane{scale}});
    if (p.trackedDetail) {
        // The stage must match the frames it will read, so the rate comes from the mono 24 kHz
        // source or from the file at its own rate, as the range says.
        const double rate = p.trackedDetail->analysisSource ? sources.framesMono24kHz.rate : sources.frames.rate;
        companions.push_back({"tracked-detail", TrackedDetailPane{trackedDetailFor(*p.trackedDetail, rate)}});
    }
    return companions;
}

}  // namespace panes
