/*
 * Restarts work that failed for lack of room in the temporary folder: content regions of the
 * current mode whose work waits for room, and recording analyses whose room record is not yet
 * marked gone. Each entry point first lets the folder's room rule read the room by the clock, then
 * asks mayGoAgain of each waiting record. withWorkRedone acts on the answer, workMayBeRedone only
 * reports it, and waitingForRoom says whether watching should go on.
 */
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
    // Copies of the regions, so withWorkRedone can replace entries of s.regions while it walks
    // this list.
    std::vector<Region> waiting;
    forEach(s.regions, [&](int64_t, const Region &g) {
        if (g.work->waitsForRoom() && shownInMode(g, s.presentation.visualMode)) waiting.push_back(g);
    });
    return waiting;
}

// The round logged is the record's streak.
void logRedone(const std::string &what, const storage::NoRoom &failed) {
    Log::info(LogCategory::Idle, "%1: round %2 of its retries after a lack of room: done again",
              [&] { return LogArgs{what, Format::integer(failed.streak)}; });
}

// Remakes the region's work through workFailure, which adds any error response to errors; a
// renewed failure is recorded on the old work, otherwise the remade region takes the old id and is
// due for redraw now.
AppState withRegionRedone(AppState s, const Region &g, const foundation::ClockFn &clock,
                          std::vector<Response> &errors) {
    std::optional<Region> remade;
    const std::string work = std::string("Analysis for the ") + paneTitle(g.kind()) + " pane";
    const std::optional<foundation::Failed> failed =
        workFailure(s, g.recordingId, work, errors, [&] { remade = remadeContentRegion(s, g, clock); });
    // Worked out before the outcome, so the failed and the remade work both carry the record
    // marked as gone again.
    const storage::NoRoom went = storage::wentAgain(*g.work->waitsForRoom());
    if (failed) {
        g.work->fail(noRoomAfter(s, *failed, clock, &went));
        return s;
    }
    if (!remade) return s;
    logRedone("Region " + g.name, went);
    remade->work->goesAgainAfter(went);
    // The old region, with the files it stored, goes to the released list before the remade one
    // takes its id.
    releaseInto(*s.status.context->released, g);
    s.regions = inserted(std::move(s.regions), g.id, *remade);
    return withRedrawScheduled(std::move(s), g.id, clock());
}

// A recording's analysis that waits for room while the reference stays:
// the reference's salient moments and tuning, the others' alignments.
struct RecordingWork {
    const char *what;
    std::optional<storage::NoRoom> RecordingInfo::*room;
    bool ofReference;
    // Whether it is done again with new shared analyses of the reference.
    bool newAnalyses;
    // Makes it pending again.
    void (*startAgain)(RecordingInfo &);
};

const RecordingWork recordingWorks[] = {
    {"Salient moments", &RecordingInfo::salientRoom, true, false,
     [](RecordingInfo &i) {
         i.salientMoments.reset();
         i.salientWork = analysis::SalientWork{};
     }},
    {"Tuning estimation", &RecordingInfo::tuningRoom, true, true,
     [](RecordingInfo &i) {
         i.tuning.reset();
         i.tuningWork = analysis::TuningNotStarted{};
     }},
    {"Alignment", &RecordingInfo::alignmentRoom, false, true,
     [](RecordingInfo &i) {
         i.alignment.reset();
         i.alignmentWork = analysis::Alignment::None{};
     }},
};

struct Waiting {
    int64_t recordingId;
    const RecordingWork *work;
    storage::NoRoom noRoom;
};

// The recordings' analyses that wait for room, while the reference is set.
std::vector<Waiting> waitingAnalyses(const AppState &s) {
    std::vector<Waiting> waiting;
    if (!s.presentation.alignmentReference) return waiting;
    const std::optional<int64_t> ref = referenceRecordingId(s);
    forEach(s.recordings, [&](int64_t id, const Recording &r) {
        // With reference 1 and recordings 1 and 2, recording 1 is checked for salient moments and
        // tuning, and recording 2 for alignment; with no reference id, every recording is checked
        // only for alignment.
        for (const RecordingWork &w : recordingWorks)
            if (w.ofReference == (ref == id))
                if (const std::optional<storage::NoRoom> &noRoom = r.info.*w.room; noRoom && !noRoom->went)
                    waiting.push_back({id, &w, *noRoom});
    });
    return waiting;
}

AppState withAnalysisRedone(AppState s, const Waiting &w) {
    const Recording *r = s.recordings.find(w.recordingId);
    if (!r) return s;
    logRedone(std::string(w.work->what) + " of recording " + r->info.publicId, w.noRoom);
    // Tuning and alignment drop the reference's shared analyses so they are made anew.
    if (w.work->newAnalyses) s.presentation.alignmentReference->analyses.reset();
    return withRecordingChanged(std::move(s), w.recordingId, [&](Recording &changed) {
        w.work->startAgain(changed.info);
        changed.info.*w.work->room = storage::wentAgain(w.noRoom);
    });
}

}  // namespace

AppState withWorkRedone(AppState s, const foundation::ClockFn &clock, std::vector<Response> &errors) {
    s.status.context->tempDir.room->watch(clock);
    for (const Region &g : waitingRegions(s))
        if (mayGoAgain(s, *g.work->waitsForRoom(), clock)) s = withRegionRedone(std::move(s), g, clock, errors);
    for (const Waiting &w : waitingAnalyses(s))
        if (mayGoAgain(s, w.noRoom, clock)) s = withAnalysisRedone(std::move(s), w);
    return s;
}

bool waitingForRoom(const AppState &s) {
    // watching() keeps this true while a hidden region still waits for room that has not come.
    return !waitingRegions(s).empty() || !waitingAnalyses(s).empty() || s.status.context->tempDir.room->watching();
}

bool workMayBeRedone(const AppState &s, const foundation::ClockFn &clock) {
    s.status.context->tempDir.room->watch(clock);
    for (const Region &g : waitingRegions(s))
        if (mayGoAgain(s, *g.work->waitsForRoom(), clock)) return true;
    for (const Waiting &w : waitingAnalyses(s))
        if (mayGoAgain(s, w.noRoom, clock)) return true;
    return false;
}

void unshownWorkUnwanted(const AppState &s) {
    forEach(s.regions, [&](int64_t, const Region &g) {
        if (const storage::NoRoom *waits = g.work->waitsForRoom(); waits && !shownInMode(g, s.presentation.visualMode))
            s.status.context->tempDir.room->unwanted(*waits);
    });
}

}  // namespace state
