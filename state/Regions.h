// Regions of recordings as the response steps and the idle pass use them:
// their creation (state/RegionCreation.h), the arrangement of panes
// (state/Arrangement.h) and the rendering of one region. Whether a region
// has idle work left is regionHasWork (state/AppState.h); the idle work
// itself is the scheduler's.
#pragma once

#include "state/Arrangement.h"
#include "state/RegionCreation.h"
#include "state/StepKinds.h"

namespace state {

// Draws one region under the render mode, as high as its pane's share of the
// scene; a drawing that is not final schedules a redraw (state/Redraws.h)
// counted from `clock` read once the drawing is done. The "error" of a
// drawing that failed is in `workErrors`: it answers no request.
StepResult renderRegion(AppState s, int64_t regionId, const streams::RenderMode &mode,
                        const foundation::ClockFn &clock);

}  // namespace state
