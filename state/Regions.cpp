#include "state/Regions.h"

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/Clock.h"
#include "state/Idle.h"
#include "state/RegionRendering.h"
#include "state/Renderer.h"
#include "state/StateOps.h"
#include "summary/RegionWork.h"

#include <set>

namespace state {

using foundation::LogArgs;
using foundation::LogCategory;
namespace Log = foundation::Log;
namespace Format = foundation::Format;

AppState createModeRegions(AppState s, VisualMode mode) {
    std::set<int64_t> covered;
    forEach(s.regions, [&](int64_t, const Region &g) {
        if (g.kind == RendererKind::Alignment) return;
        if (g.visibility.modes.empty() || g.visibility.modes.front() != mode) return;
        covered.insert(g.recordingId);
    });
    const int64_t total = count(s.recordings);
    const int64_t have = static_cast<int64_t>(covered.size());
    if (have != total) {
        Log::info(LogCategory::App, "Need to create regions for %1 of %2 recordings for mode %3", [&] {
            return LogArgs{Format::integer(total - have), Format::integer(total), visualModeName(mode)};
        });
        // Region pipelines do not exist yet: no kind of region can be made.
    }
    return s;
}

AppState createCompanionRegions(AppState s) { return s; }

std::vector<Response> arrangementResponses(const AppState &s) {
    if (s.status.justCreated) {
        Log::info(LogCategory::App, "We have justCreated status, not emitting arrangement");
        return {};
    }
    // Pane arrangement comes with the regions it arranges.
    return {};
}

Progress performRegionWorkFor(const Region &g, int64_t budget, const streams::ClockFn &clock) {
    if (!g.renderer) return Progress::complete();
    const Renderer &r = *g.renderer;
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

StepResult renderRegion(AppState s, int64_t regionId, const streams::RenderMode &mode) {
    // Every region is looked up first; a missing one is logged and skipped.
    const std::optional<FoundRegion> found = findRegion(s, regionId);
    if (!found) return {std::move(s), {}};
    Log::info(LogCategory::App, "renderRegion: %1", [&] { return LogArgs{paneTitle(found->region.kind)}; });
    // Every pane is as high as the scene until the arrangement gives heights.
    const double height = static_cast<double>(s.presentation.sizeHint.height);
    protocol::RegionView view =
        renderRegionView(s, found->region, found->recording, paneValues(s, found->recording, height, mode));
    if (!view.complete) s = withRegionsDirty(withRedrawScheduled(std::move(s), regionId, foundation::Clock::now()), true);
    return {std::move(s), {protocol::response::Regions{{std::move(view)}}}};
}

}  // namespace state
