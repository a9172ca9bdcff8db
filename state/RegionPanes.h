// The drawing of a region of the state: what its pane reads of the state,
// taken out as plain values, and the drawing of panes/RegionRendering.h.
#pragma once

#include <vector>

#include "panes/RegionRendering.h"
#include "state/AppState.h"
#include "streams/RenderMode.h"

namespace state {

using panes::PaneValues;

// The pane values of a recording's region in the state, `height` high.
PaneValues paneValues(const AppState &s, const Recording &r, double height, const streams::RenderMode &mode);

// What the region's drawing reads of the region, its recording and the
// session.
panes::PaneSubject paneSubject(const AppState &s, const Region &g, const Recording &r);

// Draws the region (panes::renderRegionView): a failed drawing is logged and
// answered with no pane, and with an "error" response in `errors` when given;
// a content region whose drawing failed for lack of room waits to be done
// again (state/RoomRetries.h), as when its idle work fails so.
// The drawing's reads compare their deadlines with `clock`.
protocol::RegionView renderRegionView(const AppState &s, const Region &g, const Recording &r, const PaneValues &v,
                                      const foundation::ClockFn &clock,
                                      std::vector<protocol::Response> *errors = nullptr);

}  // namespace state
