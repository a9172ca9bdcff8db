// The pipelines of the "pitch-track" and "vectrogram" modes: each makes its
// analysis over the mono 24 kHz source (the pitch track's columns kept in
// memory, the vectrogram's peak sets in a column store of the temporary
// folder), advanced by the region's column work, and its drawing state. The pitch track is drawn over
// its background spectrogram, a content region of its own made first.
#include "analysis/PitchTrack.h"
#include "analysis/Vectrogram.h"
#include "panes/Pipelines.h"
#include "panes/SpectralPanes.h"
#include "panes/VectrogramPanes.h"
#include "spectral/Spectrograms.h"

namespace panes {

PipelineConstructor pitchTrackPipeline() {
    return {spectral::PitchTrackBackgroundSpectrogram::name, [](const PipelineInputs &in) {
                auto drawing = PitchTrackRenderer::create(in.framesMono24kHz, in.regionId);
                ModePipeline p{std::make_shared<RegionWork>(PitchTrackPane{drawing->work(), drawing},
                                                            EndWork{finishing(drawing->track().columns)}),
                               {},
                               std::nullopt};
                const double top = analysis::PitchTrack::highHz, bottom = analysis::PitchTrack::lowHz;
                p.scales = {VerticalScale{top, bottom, 1, true, false, "Hz"},
                            VerticalScale{top, bottom, 1, true, true, "Hz"}};
                p.trackedDetail = TrackedDetailRange{true, bottom, top};
                return p;
            },
            [](const PipelineInputs &in) { return ModePipeline{pitchTrackBackgroundWork(in), {}, std::nullopt}; }};
}

PipelineConstructor vectrogramPipeline() {
    return {analysis::Vectrogram::name, [](const PipelineInputs &in) {
                auto drawing = VectrogramRenderer::create(in.framesMono24kHz, in.regionId, in.tempDir);
                ModePipeline p{std::make_shared<RegionWork>(VectrogramPane{drawing->work(), drawing},
                                                            EndWork{finishing(drawing->analysis().columns)}),
                               {},
                               std::nullopt};
                const double top = analysis::Vectrogram::highestHz, bottom = analysis::Vectrogram::lowestHz;
                p.scales = {VerticalScale{top, bottom, 1, true, true, "Hz"}};
                p.trackedDetail = TrackedDetailRange{true, bottom, top};
                return p;
            }};
}

}  // namespace panes
