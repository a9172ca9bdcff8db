#include "scheduler/RegionWork.h"

#include "state/Renderer.h"
#include "summary/RegionWork.h"

namespace scheduler {

using state::RendererKind;

Progress performRegionWorkFor(const state::Region &g, int64_t budget, const streams::ClockFn &clock) {
    if (!g.renderer || g.renderer->workFailed) return Progress::complete();
    const state::Renderer &r = *g.renderer;
    switch (g.kind) {
    case RendererKind::Waveform:
        return summary::RegionWork::waveform(r.towers, budget, clock);
    case RendererKind::CQSpectrogram:
    case RendererKind::PitchTrackBackground:
    case RendererKind::LogMagnitudeSpectrogram:
    case RendererKind::Stereogram:
        return r.towers.empty() ? Progress::complete() : summary::RegionWork::tower(r.towers.front(), budget, clock);
    case RendererKind::PitchTrack:
    case RendererKind::Vectrogram:
        return r.columns ? summary::RegionWork::columns(*r.columns, budget) : Progress::complete();
    default:
        // Melodic Range and Reassigning Spectrogram towers fill from the
        // drawing's reads; the other kinds have no analysis.
        return Progress::complete();
    }
}

}  // namespace scheduler
