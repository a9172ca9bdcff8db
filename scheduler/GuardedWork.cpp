#include "scheduler/GuardedWork.h"

#include "scheduler/RegionWork.h"
#include "panes/RegionWork.h"
#include "state/StateOps.h"
#include "state/WorkFailures.h"

#include <optional>

namespace scheduler {

using namespace state;

namespace {

const analysis::Alignment::Failed *alignmentFailure(const AppState &s, int64_t id) {
    const Recording *r = s.recordings.find(id);
    return r ? std::get_if<analysis::Alignment::Failed>(&r->info.alignmentWork) : nullptr;
}

// The failure of an alignment that the step has just ended as failed with a
// reason; none otherwise.
std::optional<foundation::Failed> newFailure(const AppState &before, const AppState &after, int64_t id) {
    const analysis::Alignment::Failed *failed = alignmentFailure(after, id);
    if (!failed || failed->reason.empty() || alignmentFailure(before, id)) return std::nullopt;
    return foundation::Failed{foundation::FailureKind::Fail, failed->reason, failed->errnum};
}

// The recording's work's standing with the room after it failed with
// `failure` in state `s`: it waits when that was a lack of room.
void recordFailure(const AppState &s, storage::RoomRetry RecordingInfo::*room, const foundation::Failed &failure,
                   Recording &r) {
    storage::RoomRetry &retry = r.info.*room;
    retry.waits = noRoomAfter(s, failure, 0, retry.redone);
}

}  // namespace

template <class Step, class Finish>
AppState GuardedAnalysisWork::guarded(AppState s, int64_t id, std::string_view work,
                                      storage::RoomRetry RecordingInfo::*room, Step step, Finish finish) const {
    const AppState before = s;
    std::optional<AppState> after;
    const std::optional<foundation::Failed> failed =
        workFailure(before, id, work, errors_, [&] { after = step(std::move(s)); });
    if (!failed) return std::move(*after);
    return withRecordingChanged(before, id, [&](Recording &r) {
        recordFailure(before, room, *failed, r);
        finish(r);
    });
}

AppState GuardedAnalysisWork::salientStep(AppState s, int64_t id, int64_t budget,
                                          const foundation::ClockFn &clock) const {
    return guarded(
        std::move(s), id, "Salient moments", &RecordingInfo::salientRoom,
        [&](AppState t) { return work_.salientStep(std::move(t), id, budget, clock); },
        [](Recording &r) {
            r.info.salientWork = analysis::SalientWork{};
            r.info.salientMoments = std::vector<SalientMoment>{};
        });
}

AppState GuardedAnalysisWork::tuningStep(AppState s, int64_t id, int64_t budget,
                                         const foundation::ClockFn &clock) const {
    // Finished without an estimate, as for audio without an analysis source:
    // the recording's tuning stays absent.
    return guarded(
        std::move(s), id, "Tuning estimation", &RecordingInfo::tuningRoom,
        [&](AppState t) { return work_.tuningStep(std::move(t), id, budget, clock); },
        [](Recording &r) { r.info.tuningWork = analysis::TuningEstimated{0.0}; });
}

std::pair<AppState, bool> GuardedAnalysisWork::alignmentStep(AppState s, int64_t id, int64_t budget,
                                                             const foundation::ClockFn &clock) const {
    bool changed = true;  // a failure rebuilds the alignment regions
    AppState next = guarded(
        std::move(s), id, "Alignment", &RecordingInfo::alignmentRoom,
        [&](AppState t) {
            const AppState before = t;
            auto [after, rebuild] = work_.alignmentStep(std::move(t), id, budget, clock);
            changed = rebuild;
            if (const std::optional<foundation::Failed> failure = newFailure(before, after, id)) {
                errors_.push_back(workFailed(after, id, "Alignment", failure->text));
                after = withRecordingChanged(std::move(after), id, [&](Recording &r) {
                    recordFailure(before, &RecordingInfo::alignmentRoom, *failure, r);
                });
            }
            return std::move(after);
        },
        [](Recording &r) {
            r.info.alignmentWork = analysis::Alignment::Failed{};
            r.info.alignment.reset();
        });
    return {std::move(next), changed};
}

Progress guardedRegionWork(const AppState &s, const Region &g, int64_t budget, const foundation::ClockFn &clock,
                           std::vector<Response> &errors) {
    Progress progress = Progress::complete();
    const std::string work = std::string("Analysis for the ") + paneTitle(g.kind()) + " pane";
    const std::optional<foundation::Failed> failed =
        workFailure(s, g.recordingId, work, errors, [&] { progress = performRegionWorkFor(g, budget, clock); });
    if (!failed || !g.work) return progress;
    // Its files stay while it waits (they are its own room), and go when
    // the work is done again.
    g.work->fail(regionNoRoom(s, g, *failed));
    return Progress::complete();
}

}  // namespace scheduler
