// The drawing of one region, chosen by the kind of its pane: the pane (SVG
// content or none), its role, disposition, layers and whether it is final.
// It reads the region's work through a const view; what its reads fill (a
// tower's levels, the waveform's display resampler) sits behind the pane's
// handles. Scheduling a redraw of a pane that is not final is the caller's.
#pragma once

#include <functional>
#include <vector>

#include "foundation/Result.h"
#include "panes/PaneTypes.h"
#include "panes/RegionWork.h"
#include "protocol/Response.h"

namespace panes {

// Whether a failure of a region's drawing is for lack of room, after which
// the region's work waits to be done again: the caller records the failure
// on the work (RegionWork::fail) and says so.
using DrawingWaits = std::function<bool(const foundation::Failed &)>;

// Draws the region. A failure of the drawing (one foundation::contain keeps)
// is logged at ERROR (whatever LOGCATS says) and answered with no pane,
// complete, so that one broken pane neither ends the process nor asks to be
// redrawn; when `errors` is given, an "error" response naming the region and
// the reason is added to it, so that a front end can tell the failure from
// a pane with nothing to show. A region whose work failed is drawn from
// what is stored, final; one whose work failed for lack of room and waits
// to be done again (RegionWork::noRoom) is drawn with no pane, not
// complete, and with the error "Analysis of region "<name>" (<title>)
// failed: <reason of the time it failed>" added to `errors`. Its caller
// schedules no redraw of it: the work done again is what redraws it. A
// drawing that fails for lack of room (`waits` says so, having made the
// work wait) is answered the same way, with its own error: its pane is not
// complete while its data may yet be made. The drawing's reads compare
// their deadlines with `clock`.
protocol::RegionView renderRegionView(const RegionWork &work, const PaneSubject &subject, const PaneValues &v,
                                      const foundation::ClockFn &clock,
                                      std::vector<protocol::Response> *errors = nullptr,
                                      const DrawingWaits &waits = {});

}  // namespace panes
