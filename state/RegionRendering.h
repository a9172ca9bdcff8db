// The drawing of one region, chosen by its renderer kind: the pane (SVG
// content or none), its role, disposition, layers and whether it is final.
// Changes nothing in the state: scheduling a redraw of a pane that is not
// final is the caller's (renderRegion).
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/Response.h"
#include "state/AppState.h"
#include "streams/RenderMode.h"

namespace state {

// The values a pane is drawn with: the scene's width and dpi, the pane's
// height, the recording's position and the two overlay flags.
struct PaneValues {
    double width = 0.0, height = 0.0;
    int64_t dpi = 96;
    Position position;
    bool salientMoments = false;  // "overlay-both", "overlay-salient-moments"
    bool timeRuler = false;       // "overlay-both", "overlay-time-ruler"
    streams::RenderMode mode = streams::RenderMode::complete();

    // The pane shows W x timePerUnit from centre - (that span div 2).
    RealTime span() const;
    RealTime start() const;
};

// The pane values of a recording's region in the state, `height` high.
PaneValues paneValues(const AppState &s, const Recording &r, double height, const streams::RenderMode &mode);

// Draws the region. A failure of the drawing (any of the system's failures)
// is logged at ERROR (whatever LOGCATS says) and answered with no pane,
// complete, so that one broken pane neither ends the process nor asks to be
// redrawn; when `errors` is given, an "error" response naming the region and
// the reason is added to it, so that a front end can tell the failure from
// a pane with nothing to show.
protocol::RegionView renderRegionView(const AppState &s, const Region &g, const Recording &r, const PaneValues &v,
                                      std::vector<protocol::Response> *errors = nullptr);

}  // namespace state
