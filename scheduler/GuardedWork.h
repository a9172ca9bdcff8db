// The idle pass's pieces of recording work run under the work-failure guard
// of state/WorkFailures.h: the analysis steps of the idle phases and the
// idle work of one region.
#pragma once

#include "scheduler/AnalysisPhases.h"
#include "scheduler/Progress.h"
#include "state/AppState.h"
#include "state/Responses.h"

#include <string_view>
#include <vector>

namespace scheduler {

using state::Region;
using state::Response;

// The analysis work of the idle phases with each step guarded: a step that
// fails leaves the state as it was before the step, with the recording's
// work marked finished without a result (no salient moments, no tuning
// estimate, a failed alignment, which asks for the alignment regions to be
// rebuilt) and one error response added to the pass's `errors` (oldest
// first), which the pass owns and passes in. An alignment that the
// aligner itself ended as failed with a reason (its cost store could not
// be written) is answered the same way. A failure for lack of room is
// recorded in the recording's work's storage::NoRoom, which
// state/RoomRetries.h reads; a work that went again after one keeps that
// record until it has finished (its step no longer pending), and then lets
// it go: it has succeeded.
class GuardedAnalysisWork : public AnalysisWork {
public:
    GuardedAnalysisWork(const AnalysisWork &work, std::vector<Response> &errors) : work_(work), errors_(errors) {}

    bool salientPending(const AppState &s, int64_t id) const override { return work_.salientPending(s, id); }
    bool tuningPending(const AppState &s, int64_t id) const override { return work_.tuningPending(s, id); }
    bool alignmentPending(const AppState &s, int64_t id) const override { return work_.alignmentPending(s, id); }

    AppState salientStep(AppState s, int64_t id, int64_t budget, const foundation::ClockFn &clock) const override;
    AppState tuningStep(AppState s, int64_t id, int64_t budget, const foundation::ClockFn &clock) const override;
    std::pair<AppState, bool> alignmentStep(AppState s, int64_t id, int64_t budget,
                                            const foundation::ClockFn &clock) const override;

private:
    using Pending = bool (AnalysisWork::*)(const AppState &, int64_t) const;
    // Runs step(s); on a failure answers it and gives the state as it was,
    // with finish(Recording&) applied to the recording and the failure
    // recorded in its work's `room` (it waits when it found no room). A
    // step that ran through and left the work no longer `pending` lets the
    // record of a work that went again go.
    template <class Step, class Finish>
    AppState guarded(AppState s, int64_t id, std::string_view work,
                     std::optional<storage::NoRoom> state::RecordingInfo::*room, Pending pending,
                     const foundation::ClockFn &clock, Step step, Finish finish) const;
    AppState withSucceededLetGo(AppState s, int64_t id, std::optional<storage::NoRoom> state::RecordingInfo::*room,
                                Pending pending) const;

    const AnalysisWork &work_;
    std::vector<Response> &errors_;
};

// One region's idle work (performRegionWorkFor) guarded: a failure marks the
// region's work failed, so the pane draws what is stored as final and no
// pass works it again, ends its analysis (RegionWork::fail: the producers
// go, the stored columns and summaries stay) and adds the error response to
// `errors`.
Progress guardedRegionWork(const AppState &s, const Region &g, int64_t budget, const foundation::ClockFn &clock,
                           std::vector<Response> &errors);

}  // namespace scheduler
