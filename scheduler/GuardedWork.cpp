/*
 * Wraps another AnalysisWork so that each salient, tuning or alignment step runs under
 * workFailure. The state is copied before the step, because a failed step's result is thrown away
 * and the recording is marked finished from that copy. A lack of room is kept in a
 * member-pointer-selected NoRoom field, and a retried work clears that record once it is no longer
 * pending. Alignment also catches failures that the aligner reports in the state itself rather
 * than by failing. guardedRegionWork applies the same guard to one region.
 */
#include "scheduler/GuardedWork.h"

#include "scheduler/RegionWork.h"
#include "panes/RegionWork.h"
#include "state/StateOps.h"
#include "state/WorkFailures.h"

#include <optional>

namespace scheduler {

using namespace state;

namespace {

// Points into `s`, so it is only valid while that state lives; it is null when the recording is
// missing or its alignment work holds any other alternative.
const analysis::Alignment::Failed *alignmentFailure(const AppState &s, int64_t id) {
    const Recording *r = s.recordings.find(id);
    return r ? std::get_if<analysis::Alignment::Failed>(&r->info.alignmentWork) : nullptr;
}

// The failure of an alignment that the step has just ended as failed with a
// reason; none otherwise.
std::optional<foundation::Failed> newFailure(const AppState &before, const AppState &after, int64_t id) {
    const analysis::Alignment::Failed *failed = alignmentFailure(after, id);
    // A failure that was already there before the step is not new, so each aligner failure is
    // answered only once, not on every later step.
    if (!failed || alignmentFailure(before, id)) return std::nullopt;
    return failed->failure;
}

// The recording's work after it failed with `failure` in state `s`: it
// waits for the folder's next round when that was a lack of room.
void recordFailure(const AppState &s, std::optional<storage::NoRoom> RecordingInfo::*room,
                   const foundation::Failed &failure, const foundation::ClockFn &clock, Recording &r) {
    // The member pointer lets one routine serve the salient, tuning and alignment records; the
    // previous record is handed on so noRoomAfter can build on it.
    const std::optional<storage::NoRoom> &before = r.info.*room;
    r.info.*room = noRoomAfter(s, failure, clock, before ? &*before : nullptr);
}

}  // namespace

// A work that went again after a lack of room and has finished has
// succeeded: it lets its record go.
AppState GuardedAnalysisWork::withSucceededLetGo(AppState s, int64_t id,
                                                 std::optional<storage::NoRoom> RecordingInfo::*room,
                                                 Pending pending) const {
    const Recording *r = s.recordings.find(id);
    // The state is left as it is unless all of these hold: the recording exists, it has a record,
    // that record says the work went again, and the work is no longer pending.
    if (!r || !(r->info.*room) || !(r->info.*room)->went || (work_.*pending)(s, id)) return s;
    return withRecordingChanged(std::move(s), id, [&](Recording &changed) { (changed.info.*room).reset(); });
}

template <class Step, class Finish>
AppState GuardedAnalysisWork::guarded(AppState s, int64_t id, std::string_view work,
                                      std::optional<storage::NoRoom> RecordingInfo::*room, Pending pending,
                                      const foundation::ClockFn &clock, Step step, Finish finish) const {
    // The step consumes `s`, so this copy is the only way back to the state before the step; any
    // partial changes the step made are dropped on failure.
    const AppState before = s;
    std::optional<AppState> after;
    const std::optional<foundation::Failed> failed =
        workFailure(before, id, work, errors_, [&] { after = step(std::move(s)); });
    // When workFailure reports no failure the step has run through, so `after` holds its result.
    if (!failed) return withSucceededLetGo(std::move(*after), id, room, pending);
    return withRecordingChanged(before, id, [&](Recording &r) {
        // The room is recorded from `before` ahead of finish, and both act on the recording in the
        // restored state.
        recordFailure(before, room, *failed, clock, r);
        finish(r);
    });
}

AppState GuardedAnalysisWork::salientStep(AppState s, int64_t id, int64_t budget,
                                          const foundation::ClockFn &clock) const {
    return guarded(
        std::move(s), id, "Salient moments", &RecordingInfo::salientRoom, &AnalysisWork::salientPending, clock,
        [&](AppState t) { return work_.salientStep(std::move(t), id, budget, clock); },
        [](Recording &r) {
            // An empty moments list, rather than none, makes salientPending false, so the salient
            // phase does not pick this recording up again.
            r.info.salientWork = analysis::SalientWork{};
            r.info.salientMoments = std::vector<SalientMoment>{};
        });
}

AppState GuardedAnalysisWork::tuningStep(AppState s, int64_t id, int64_t budget,
                                         const foundation::ClockFn &clock) const {
    // Finished without an estimate, as for audio without an analysis source:
    // the recording's tuning stays absent.
    return guarded(
        std::move(s), id, "Tuning estimation", &RecordingInfo::tuningRoom, &AnalysisWork::tuningPending, clock,
        [&](AppState t) { return work_.tuningStep(std::move(t), id, budget, clock); },
        [](Recording &r) { r.info.tuningWork = analysis::TuningEstimated{0.0}; });
}

std::pair<AppState, bool> GuardedAnalysisWork::alignmentStep(AppState s, int64_t id, int64_t budget,
                                                             const foundation::ClockFn &clock) const {
    // This stays true if the step fails before alignmentStep returns, so a failure always asks for
    // the regions to be rebuilt.
    bool changed = true;  // a failure rebuilds the alignment regions
    AppState next = guarded(
        std::move(s), id, "Alignment", &RecordingInfo::alignmentRoom, &AnalysisWork::alignmentPending, clock,
        [&](AppState t) {
            // A copy kept so newFailure can tell whether this step is what turned the alignment
            // into Failed.
            const AppState before = t;
            auto [after, rebuild] = work_.alignmentStep(std::move(t), id, budget, clock);
            changed = rebuild;
            // The aligner reports this failure through the state rather than by failing, so
            // workFailure never sees it; the error response and room record are added here.
            if (const std::optional<foundation::Failed> failure = newFailure(before, after, id)) {
                errors_.push_back(workFailed(after, id, "Alignment", failure->text));
                after = withRecordingChanged(std::move(after), id, [&](Recording &r) {
                    recordFailure(before, &RecordingInfo::alignmentRoom, *failure, clock, r);
                });
            }
            // An explicit move, because a structured binding is not moved implicitly on return.
            return std::move(after);
        },
        [](Recording &r) {
            // A default Failed, with the alignment cleared, so alignmentPending reports it
            // finished.
            r.info.alignmentWork = analysis::Alignment::Failed{};
            r.info.alignment.reset();
        });
    return {std::move(next), changed};
}

Progress guardedRegionWork(const AppState &s, const Region &g, int64_t budget, const foundation::ClockFn &clock,
                           std::vector<Response> &errors) {
    // Stays complete if the work fails before assigning it, so a failed region never holds the
    // pass back.
    Progress progress = Progress::complete();
    const std::string work = std::string("Analysis for the ") + paneTitle(g.kind()) + " pane";
    const std::optional<foundation::Failed> failed =
        workFailure(s, g.recordingId, work, errors, [&] { progress = performRegionWorkFor(g, budget, clock); });
    // On success, or when the region has no work object to mark, the measured progress stands.
    if (!failed || !g.work) return progress;
    // It lets its pane go: its files leave the disk while it waits.
    g.work->fail(noRoomAfter(s, *failed, clock, g.work->lackOfRoom()));
    // The failed region is finished, so it counts as complete in the pass's least-advanced fold.
    return Progress::complete();
}

}  // namespace scheduler
