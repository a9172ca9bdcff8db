// The drawing of one region, chosen by the kind of its pane: the pane (SVG
// content or none), its role, disposition, layers and whether it is final.
// It reads the region's work through a const view; what its reads fill (a
// tower's levels, the waveform's display resampler) sits behind the pane's
// handles. Scheduling a redraw of a pane that is not final is the caller's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "panes/PaneTypes.h"
#include "panes/RegionWork.h"
#include "protocol/Request.h"
#include "protocol/Response.h"
#include "render/Captions.h"
#include "streams/RenderMode.h"

namespace panes {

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

// What a region's drawing reads of the region, its recording and the
// session, as plain values.
struct PaneSubject {
    std::string regionName;
    // The modes the region is bound to (none: all).
    std::vector<protocol::VisualMode> modes;
    AudioDescription description;
    bool isReference = false;
    std::optional<render::Captions::AlignmentMatch> alignment;
    std::optional<TrackedLocation> trackedLocation;
    // The session's reference tuning frequency, Hz.
    std::optional<double> referenceTuning;
    // None when the recording's audio is not an opened file.
    std::optional<RecordingSources> sources;
};

// Draws the region. A failure of the drawing (one foundation::contain keeps)
// is logged at ERROR (whatever LOGCATS says) and answered with no pane,
// complete, so that one broken pane neither ends the process nor asks to be
// redrawn; when `errors` is given, an "error" response naming the region and
// the reason is added to it, so that a front end can tell the failure from
// a pane with nothing to show. A region whose work failed is drawn from
// what is stored, final.
protocol::RegionView renderRegionView(const RegionWork &work, const PaneSubject &subject, const PaneValues &v,
                                      std::vector<protocol::Response> *errors = nullptr);

}  // namespace panes
