#include "state/Regions.h"

#include "foundation/Log.h"
#include "state/Redraws.h"
#include "state/RegionPanes.h"
#include "state/StateOps.h"

namespace state {

using foundation::LogArgs;
using foundation::LogCategory;
namespace Log = foundation::Log;

StepResult renderRegion(AppState s, int64_t regionId, const streams::RenderMode &mode,
                        const foundation::ClockFn &clock) {
    const std::optional<FoundRegion> found = findRegion(s, regionId);
    if (!found) return {std::move(s), {}};
    const Region &g = found->region;
    Log::info(LogCategory::App, "renderRegion: %1", [&] { return LogArgs{paneTitle(g.kind())}; });
    const bool alignmentPane = found->recording.alignmentRegion == regionId;
    const double height = static_cast<double>(s.presentation.sizeHint.height) * paneShare(s, alignmentPane);
    std::vector<Response> errors;
    protocol::RegionView view =
        renderRegionView(s, g, found->recording, paneValues(s, found->recording, height, mode), clock, &errors);
    const bool filling = regionHasWork(g);
    // A pane that waits for room is redrawn by its work done again, not by
    // the redraws.
    const bool waits = g.work->waitsForRoom() != nullptr;
    s = withDrawingNoted(std::move(s), regionId, view.complete || waits, filling, clock());
    // A failed drawing's error answers no request: it goes after the
    // request's answers, without id, as a recording's failure does.
    return {std::move(s), {protocol::response::Regions{{std::move(view)}}}, std::move(errors)};
}

}  // namespace state
