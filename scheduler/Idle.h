// The idle handler: the background work the request loop runs between
// requests, one bounded pass at a time, and its bookkeeping (progress
// reports; the pending redraws are the state's, state/Redraws.h).
#pragma once

#include "foundation/Clock.h"

#include "scheduler/AnalysisPhases.h"
#include "scheduler/Progress.h"
#include "state/ResponseSteps.h"

#include <optional>
#include <utility>
#include <vector>

namespace scheduler {

struct IdleResult {
    state::AppState state;
    // The progress response of the pass (if any) first, then the responses
    // produced during the pass; written without request id.
    std::vector<state::Response> responses;
    // Whether all idle work is complete: the loop may then wait for input,
    // once the removal list is empty too.
    bool complete = false;
    // Whether files remain on the state's removal list.
    bool removalsLeft = false;
    // Whether the removal list's processes still run or its folders wait
    // for one (storage::FileRemovals::done): the loop, waiting for
    // input, then looks at them now and then (removeLeavingFiles), so that
    // an ended process is reaped without waiting for a request.
    bool removalsRunning = false;
    // Whether the pass held the region work back for room (roomFirst) while
    // the removal list had nothing left to hand over: only the processes
    // freeing its files can change that, so the loop need not run the next
    // pass at once.
    bool heldForFreeing = false;
    // Whether work that is wanted waits for more room in the temporary
    // folder (state/RoomRetries.h): the loop, waiting for input, then looks
    // at the room now and then (state::workMayBeRedone).
    bool waitingForRoom = false;
};

// One idle pass. `clock` gives the current time in nanoseconds and is the
// only clock the pass reads: it reads it when it looks for due redraws and
// due progress, and hands it to everything it runs to a budget (the region
// work, the redraws, the analysis phases, the duration fills and the removal
// list); tests pass a fixed time or a counting clock.
// `work` is the analysis work of the salient, alignment and tuning phases.
IdleResult idleHandler(state::AppState s, const foundation::ClockFn &clock, const AnalysisWork &work = analysisWork());

// Nanoseconds a pass gives to removing the files on the state's removal
// list (storage/FileRemovals.h).
constexpr int64_t removalStepTime = 20'000'000;

// Lets go of the released work (foundation/ReleasedWork.h: released
// regions' work, an ended session's pieces, withdrawn alignments, the large
// stores they let go of, a slice at a time), then takes a step of the
// state's removal list (storage::FileRemovals::step: its files handed to
// processes of their own, or cut where none can be started), for about
// `budget` nanoseconds of `clock` (at least one slice or one chunk), one
// list a call. Once the released list has
// emptied after work was let go of, the next call gives the heap's free
// memory back to the system (foundation::giveFreedMemoryBack; logged
// "Giving freed memory back to the system") and does nothing else. Whether
// nothing is left to do: both lists empty (also when the state's folder has
// no removal list) and the memory given back. Runs at the end of every idle
// pass, and on its own while the passes are complete but pieces or files
// remain.
bool removeLeavingFiles(const state::AppState &s, const foundation::ClockFn &clock, int64_t budget = removalStepTime);

// Whether the state's removal list is not done (IdleResult::removalsRunning).
bool removalsRunning(const state::AppState &s);

// How long the regions on view wait at most for processes of their own to
// free the removal list's files (roomFirst).
constexpr int64_t freeingWait = 10'000'000'000;

// Whether the pass should make room before the region work, at `now`: the
// removal list holds more bytes than the limit of the hidden regions' files
// (state/TempBudget.h) while regions on view have work. Such a pass spends
// the region work's time on removal steps instead, and the regions on view
// wait: a view shown just after a large release would otherwise fill the
// folder while the released files are still in it. Files the list still
// holds keep them waiting until it is under the limit; files handed to
// processes of their own, which the list counts until those end, only
// until the processes have been freeing for freeingWait
// (Status::freeingSince): a process that does not end (stopped, or held up
// by the disk) cannot hold the view back for ever.
bool roomFirst(const state::AppState &s, int64_t now);

// The state with Status::freeingSince as the removal list's processes stand:
// kept, or set to `now`, while they run; none once they have all ended.
state::AppState withFreeingNoted(state::AppState s, int64_t now);

// The share of `workTime` (nanoseconds) that each region with work gets:
// the time divided by the number of regions of the walk (bound to no mode
// or to the current one) whose kind has idle work not yet complete, in
// double precision, rounded to the nearest nanosecond; the whole time when
// there are none.
int64_t regionWorkBudget(int64_t workTime, const state::AppState &s);

// The regions of the walk (bound to no mode or to the current one) whose
// kind has idle work not yet complete.
int64_t regionsWithWork(const state::AppState &s);

// Lets every region of the current visual mode, and every region shown in
// all modes, advance its analysis with `budget` of `clock`; the least
// advanced progress.
// A region whose work fails is finished (scheduler/GuardedWork.h) and its
// error response joins `errors`.
Progress forEachRegionWork(const state::AppState &s, int64_t budget, const foundation::ClockFn &clock,
                           std::vector<state::Response> &errors);

// Whether a progress report is due by elapsed time at `now`; when it is,
// lastSentProgress becomes `now`.
std::pair<state::AppState, bool> progressDue(state::AppState s, int64_t now);

// The progress response of a pass: always when the work is complete,
// otherwise only when due.
std::optional<state::Response> progressResponse(const IdleProgress &acc, bool due);

// Finds the duration of every recording whose length was uncertain,
// decoding while `budget` nanoseconds of `clock` last (at least one step);
// allKnown: each duration is known and the regions are dirty. A recording
// whose decoding fails keeps its estimate as its known duration, and its
// error response joins `errors`. `changed` lists the recordings whose
// length was found other than the one shown until then (the estimate, or
// none): the pass then sends the arrangement and draws their captions again.
struct DurationFills {
    state::AppState state;
    bool allKnown = true;
    std::vector<state::Response> errors;
    std::vector<int64_t> changed;
};
DurationFills performUncertainDurationFills(state::AppState s, int64_t budget, const foundation::ClockFn &clock);

}  // namespace scheduler
