#include "state/RoomRetries.h"

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "state/Redraws.h"
#include "state/RegionCreation.h"
#include "state/StateOps.h"
#include "state/WorkFailures.h"

namespace state {

using foundation::LogArgs;
using foundation::LogCategory;
namespace Log = foundation::Log;
namespace Format = foundation::Format;

namespace {

// The regions of the current mode whose work waits for room.
std::vector<Region> waitingRegions(const AppState &s) {
    std::vector<Region> waiting;
    forEach(s.regions, [&](int64_t, const Region &g) {
        if (g.work->noRoom() && shownInMode(g, s.presentation.visualMode)) waiting.push_back(g);
    });
    return waiting;
}

void logRedone(const std::string &what, const storage::NoRoom &failed) {
    Log::info(LogCategory::Idle, "%1: the folder has more room than the %2 bytes it had when it failed: done again",
              [&] { return LogArgs{what, Format::integer(failed.room)}; });
}

AppState withRegionRedone(AppState s, const Region &g, const foundation::ClockFn &clock,
                          std::vector<Response> &errors) {
    std::optional<Region> remade;
    const std::string work = std::string("Analysis for the ") + paneTitle(g.kind()) + " pane";
    const std::optional<foundation::Failed> failed =
        workFailure(s, g.recordingId, work, errors, [&] { remade = remadeContentRegion(s, g, clock); });
    if (failed) {
        g.work->fail(noRoomAfter(s, failed->text));
        return s;
    }
    if (!remade) return s;
    logRedone("Region " + g.name, *g.work->noRoom());
    releaseInto(*s.status.context->released, g);
    s.regions = inserted(std::move(s.regions), g.id, *remade);
    return withRedrawScheduled(std::move(s), g.id, clock());
}

// The reference recording while the reference is set.
const Recording *referenceRecording(const AppState &s) {
    if (!s.presentation.alignmentReference) return nullptr;
    const std::optional<int64_t> ref = referenceRecordingId(s);
    return ref ? s.recordings.find(*ref) : nullptr;
}

// The records of the reference's analyses that wait for room.
std::vector<storage::NoRoom> referenceWaits(const AppState &s) {
    std::vector<storage::NoRoom> waits;
    if (const Recording *r = referenceRecording(s))
        for (const auto *noRoom : {&r->info.salientNoRoom, &r->info.tuningNoRoom})
            if (*noRoom) waits.push_back(**noRoom);
    return waits;
}

AppState withReferenceAnalysesRedone(AppState s, const foundation::ClockFn &clock) {
    const Recording *r = referenceRecording(s);
    if (!r) return s;
    const int64_t ref = r->info.id;
    const RecordingInfo &info = r->info;
    const bool salient = info.salientNoRoom && roomGrown(s, *info.salientNoRoom, clock);
    const bool tuning = info.tuningNoRoom && roomGrown(s, *info.tuningNoRoom, clock);
    if (!salient && !tuning) return s;
    if (salient) logRedone("Salient moments of recording " + info.publicId, *info.salientNoRoom);
    if (tuning) {
        logRedone("Tuning estimation of recording " + info.publicId, *info.tuningNoRoom);
        s.presentation.alignmentReference->analyses.reset();
    }
    return withRecordingChanged(std::move(s), ref, [&](Recording &changed) {
        if (salient) {
            changed.info.salientNoRoom.reset();
            changed.info.salientMoments.reset();
            changed.info.salientWork = analysis::SalientWork{};
        }
        if (tuning) {
            changed.info.tuningNoRoom.reset();
            changed.info.tuning.reset();
            changed.info.tuningWork = analysis::TuningNotStarted{};
        }
    });
}

}  // namespace

AppState withWorkRedone(AppState s, const foundation::ClockFn &clock, std::vector<Response> &errors) {
    for (const Region &g : waitingRegions(s))
        if (roomGrown(s, *g.work->noRoom(), clock)) s = withRegionRedone(std::move(s), g, clock, errors);
    return withReferenceAnalysesRedone(std::move(s), clock);
}

bool waitingForRoom(const AppState &s) { return !waitingRegions(s).empty() || !referenceWaits(s).empty(); }

bool workMayBeRedone(const AppState &s, const foundation::ClockFn &clock) {
    for (const Region &g : waitingRegions(s))
        if (roomGrown(s, *g.work->noRoom(), clock)) return true;
    for (const storage::NoRoom &noRoom : referenceWaits(s))
        if (roomGrown(s, noRoom, clock)) return true;
    return false;
}

}  // namespace state
