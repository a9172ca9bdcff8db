/*
 * Takes the values and subject a region's drawing needs out of the state, and draws the region
 * through panes::renderRegionView. It adds a callback that turns a lack-of-room failure into a
 * wait on the region's work.
 */
#include "state/RegionPanes.h"

#include "panes/FileAudio.h"
#include "state/StateOps.h"
#include "state/WorkFailures.h"

namespace state {

PaneValues paneValues(const AppState &s, const Recording &r, double height, const streams::RenderMode &mode) {
    const OverlayLevel o = s.presentation.overlayLevel;
    PaneValues v;
    v.width = static_cast<double>(s.presentation.sizeHint.width);
    v.height = height;
    v.dpi = s.presentation.dpi;
    v.position = r.position;
    // "Both" sets each overlay flag; each single level sets only its own.
    v.salientMoments = o == OverlayLevel::Both || o == OverlayLevel::SalientMoments;
    v.timeRuler = o == OverlayLevel::Both || o == OverlayLevel::TimeRuler;
    v.mode = mode;
    return v;
}

panes::PaneSubject paneSubject(const AppState &s, const Region &g, const Recording &r) {
    panes::PaneSubject p;
    p.regionName = g.name;
    p.modes = g.visibility.modes;
    p.description = r.info.audioDescription;
    // The recording is the reference when its id is the session's reference recording id.
    p.isReference = referenceRecordingId(s) == r.info.id;
    if (const auto &al = r.info.alignment) p.alignment = render::Captions::AlignmentMatch{al->score, al->tuningOffsetSemis};
    p.trackedLocation = r.trackedLocation;
    p.referenceTuning = s.presentation.referenceTuningFrequency;
    p.sources = panes::sourcesOf(r.info.audio);
    return p;
}

protocol::RegionView renderRegionView(const AppState &s, const Region &g, const Recording &r, const PaneValues &v,
                                      const foundation::ClockFn &clock, std::vector<protocol::Response> *errors) {
    // A content region (one with files) whose drawing found no room waits,
    // as when its idle work finds none.
    const panes::DrawingWaits waits = [&](const foundation::Failed &failure) {
        // Only content regions, the ones with a file tally, wait; any other failure is not handled
        // here.
        if (!g.files) return false;
        std::optional<storage::NoRoom> noRoom = noRoomAfter(s, failure, clock, g.work->lackOfRoom());
        if (!noRoom) return false;
        // Once the work is failed with the lack of room, it holds the wait until it is done again.
        g.work->fail(std::move(noRoom));
        return true;
    };
    protocol::RegionView view = panes::renderRegionView(*g.work, paneSubject(s, g, r), v, clock, errors, waits);
    // Only a complete drawing is reported to the work.
    if (view.complete) g.work->drawnComplete();
    return view;
}

}  // namespace state
