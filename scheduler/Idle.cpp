/*
 * Runs one idle pass. It first redoes waiting work and notes whether removals are freeing
 * elsewhere, then either spends the region work time on removals or shares it among the shown
 * regions with work. Next it runs either the due redraws or the three guarded analysis phases,
 * never both. When nothing is pending it fills uncertain durations. The pass ends by deciding the
 * progress report and stepping the removal list. State carried between passes lives in Status:
 * freeingSince, lastSentProgress and the pending redraws.
 */
#include "scheduler/Idle.h"

#include "foundation/Format.h"
#include "foundation/HeapTuning.h"
#include "foundation/StopSignal.h"
#include "foundation/Log.h"
#include "scheduler/GuardedWork.h"
#include "state/Describe.h"
#include "state/Redraws.h"
#include "state/RegionCreation.h"
#include "state/Regions.h"
#include "state/RoomRetries.h"
#include "state/StateOps.h"
#include "state/TempBudget.h"
#include "panes/Tunables.h"
#include "state/WorkFailures.h"
#include "storage/FileRemovals.h"

#include <algorithm>
#include <cmath>

namespace scheduler {

using namespace state;

using foundation::LogArgs;
using foundation::LogCategory;
namespace Log = foundation::Log;
namespace Format = foundation::Format;

namespace {

// The due redraws (in the order of dueRedraws), drawn one after another while
// the pass's budget lasts, and at least one: each drawing may compute for
// what is left of the budget, at most the re-render budget. The rest stay
// due for the next passes, and the front end keeps their last drawings
// meanwhile. Nothing when no redraw is due.
std::optional<IdleProgress> redraw(AppState &s, const foundation::ClockFn &clock) {
    const int64_t start = clock();
    const std::vector<int64_t> due = dueRedraws(s, start);
    // Returning none here is what lets the caller run the analysis phases instead.
    if (due.empty()) return std::nullopt;
    const int64_t budget = s.status.context->tunables.regionWorkTime.get();
    const int64_t most = s.status.context->tunables.regionReRenderMode.getRenderMode().nanos();
    StepResult drawn{std::move(s), {}};
    int64_t n = 0;
    for (int64_t id : due) {
        // The first redraw always gets the whole budget, even if the clock has moved; later ones
        // get what is left. With a 100 ms budget and a first draw taking 30 ms, the second is
        // offered 70 ms, capped by `most`.
        const int64_t left = n == 0 ? budget : budget - (clock() - start);
        if (n > 0 && left <= 0) break;
        // Marks this redraw taken with the pass's start time before it is drawn; redraws that are
        // not reached stay due.
        drawn.state = withRedrawTaken(std::move(drawn.state), id, start);
        const steps::RenderRegion render{id, streams::RenderMode::withBudget(std::min(left, most))};
        StepResult r = applyStep(std::move(drawn.state), render, clock);
        drawn.state = std::move(r.state);
        for (Response &x : std::move(r).allResponses()) drawn.responses.push_back(std::move(x));
        ++n;
    }
    // `s` was moved into `drawn`, so it must be given back before returning.
    s = std::move(drawn.state);
    Log::info(LogCategory::Idle, "idleHandler: redrawing %1 regions", [&] { return LogArgs{Format::integer(n)}; });
    return IdleProgress{std::move(drawn.responses), std::string("Thinking"), Progress::unknown()};
}

// The region work's time given to the removal list instead (roomFirst):
// the regions on view have work left, so the progress is unknown.
Progress makeRoom(const AppState &s, int64_t workTime, const foundation::ClockFn &clock) {
    Log::info(LogCategory::Idle, "idleHandler: %1 bytes of files to remove, over the limit of %2: removing first", [&] {
        return LogArgs{Format::integer(s.status.context->tempDir.removals->bytes()),
                       Format::integer(hiddenFilesLimit(s))};
    });
    // The region work's whole time goes to removals, not the per-region share.
    removeLeavingFiles(s, clock, workTime);
    return Progress::unknown();
}

}  // namespace

bool removeLeavingFiles(const AppState &s, const foundation::ClockFn &clock, int64_t budget) {
    ReleasedWork &released = *s.status.context->released;
    const std::shared_ptr<storage::FileRemovals> &removals = s.status.context->tempDir.removals;
    // Ended closers are looked at on every call, before either list is worked.
    if (removals) removals->lookAtClosers();
    if (!released.empty()) {
        Log::info(LogCategory::Idle, "Letting go of released work: %1 pieces left",
                  [&] { return LogArgs{Format::integer(released.size())}; });
        // Freed blocks are merged at once while released work is let go, and switched back once
        // memory is given back.
        foundation::mergeFreedBlocksAtOnce(true);
        released.step(budget, clock);
        // Nothing counts as done while released pieces remain.
        return false;  // what it freed goes back to the system in a call of its own
    }
    if (released.takeFreed()) {
        Log::info(LogCategory::Idle, "Giving freed memory back to the system");
        foundation::giveFreedMemoryBack();
        foundation::mergeFreedBlocksAtOnce(false);
        // True only when there is no removal list or it is empty; otherwise the removals continue
        // on a later call.
        return !removals || removals->empty();
    }
    // No list, or one that is done, leaves nothing to do.
    if (!removals || removals->done()) return true;
    if (!removals->empty())
        Log::info(LogCategory::Idle, "Removing files: %1 left, %2 bytes", [&] {
            return LogArgs{Format::integer(removals->size()), Format::integer(removals->bytes())};
        });
    return removals->step(budget, clock);
}

bool removalsRunning(const AppState &s) {
    const std::shared_ptr<storage::FileRemovals> &removals = s.status.context->tempDir.removals;
    return removals && !removals->done();
}

bool roomFirst(const AppState &s, int64_t now) {
    const std::shared_ptr<storage::FileRemovals> &removals = s.status.context->tempDir.removals;
    // An empty list or one holding no bytes never holds back region work.
    if (!removals || removals->bytes() <= 0) return false;
    // Waited only when every file has been handed to processes and they have been freeing for at
    // least freeingWait; with freeingSince at 0, a `now` of 10'000'000'000 counts as waited.
    const bool waited = removals->empty() && s.status.freeingSince && now - *s.status.freeingSince >= freeingWait;
    return !waited && removals->bytes() > hiddenFilesLimit(s) && regionsWithWork(s) > 0;
}

AppState withFreeingNoted(AppState s, int64_t now) {
    const std::shared_ptr<storage::FileRemovals> &removals = s.status.context->tempDir.removals;
    // The time is cleared once no freeing goes on elsewhere; it is set only when unset, so the
    // wait is measured from the first pass that saw freeing.
    if (!removals || !removals->freeingElsewhere())
        s.status.freeingSince.reset();
    else if (!s.status.freeingSince)
        s.status.freeingSince = now;
    return s;
}

int64_t regionsWithWork(const AppState &s) {
    int64_t n = 0;
    forEach(s.regions, [&](int64_t, const Region &g) {
        if (shownInMode(g, s.presentation.visualMode) && regionHasWork(g)) ++n;
    });
    return n;
}

int64_t regionWorkBudget(int64_t workTime, const AppState &s) {
    const int64_t n = regionsWithWork(s);
    // With no regions with work, the whole time is given, which avoids dividing by zero.
    if (n < 1) return workTime;
    const double seconds = static_cast<double>(workTime) / 1e9;
    const double share = seconds / static_cast<double>(n);
    // 100'000'000 ns over 3 regions gives 0.1/3 s, which rounds to 33'333'333 ns.
    return static_cast<int64_t>(std::nearbyint(share * 1e9));
}

Progress forEachRegionWork(const AppState &s, int64_t budget, const foundation::ClockFn &clock,
                           std::vector<Response> &errors) {
    // Folding from complete makes a pass with no shown regions complete; each region gets the same
    // budget, not what is left over.
    Progress acc = Progress::complete();
    forEach(s.regions, [&](int64_t, const Region &g) {
        if (!shownInMode(g, s.presentation.visualMode)) return;
        Log::info(LogCategory::Idle, "performRegionWorkFor: budget = %1, region = %2",
                  [&] { return LogArgs{nanosAsSecondsText(budget), g.name}; });
        acc = lessAdvanced(guardedRegionWork(s, g, budget, clock, errors), acc);
    });
    return acc;
}

std::pair<AppState, bool> progressDue(AppState s, int64_t now) {
    const int64_t gap = s.status.context->tunables.progressUpdateGap.get();
    // A gap of zero makes every pass due.
    if (gap == 0) return {std::move(s), true};
    // Strictly greater: with a 500 ms gap and the last report sent at 1.0 s, `now` of exactly 1.5
    // s is not yet due.
    if (now - s.status.lastSentProgress > gap) {
        s.status.lastSentProgress = now;
        return {std::move(s), true};
    }
    return {std::move(s), false};
}

std::optional<Response> progressResponse(const IdleProgress &acc, bool due) {
    if (acc.progress.isComplete()) {
        Log::info(LogCategory::Idle, "Idle progress = %1, so sending regardless of when it was last sent",
                  [&] { return LogArgs{progressText(acc.progress)}; });
        // A complete report goes out even when not due, and carries no fraction.
        return responses::progress(true, acc.activity, std::nullopt);
    }
    if (!due) return std::nullopt;
    Log::info(LogCategory::Idle, "Idle progress = %1, sending as long enough has elapsed",
              [&] { return LogArgs{progressText(acc.progress)}; });
    std::optional<double> fraction;
    // Only a Known progress carries a fraction; unknown progress is sent without one.
    if (acc.progress.kind == Progress::Kind::Known) fraction = acc.progress.fraction;
    return responses::progress(false, acc.activity, fraction);
}

namespace {

// The frame count of the recording's file once its decoding is finished;
// nothing while more remains.
std::optional<int64_t> findFrames(const Recording &r, int64_t budget, const foundation::ClockFn &clock) {
    // A recording without audio gives zero frames, a found count rather than none.
    return r.info.audio ? r.info.audio->findFrameCountWithin(budget, clock) : 0;
}

}  // namespace

DurationFills performUncertainDurationFills(AppState s, int64_t budget, const foundation::ClockFn &clock) {
    DurationFills out{std::move(s), true, {}, {}};
    // Ids are collected first, because the loop replaces out.state while it walks them.
    std::vector<int64_t> uncertain;
    forEach(out.state.recordings, [&](int64_t id, const Recording &r) {
        if (r.info.audioDescription.duration.kind != AudioDuration::Kind::Known) uncertain.push_back(id);
    });
    Log::info(LogCategory::Idle, "performUncertainDurationFills: found %1 recordings with uncertain durations",
              [&] { return LogArgs{Format::integer(static_cast<int64_t>(uncertain.size()))}; });
    const int64_t start = clock();
    for (int64_t id : uncertain) {
        const Recording &r = *out.state.recordings.find(id);
        Log::info(LogCategory::Idle, "performUncertainDurationFills: recording %1: %2", [&] {
            return LogArgs{Format::integer(id), audioDescriptionText(r.info.audioDescription)};
        });
        const AudioDuration shown = r.info.audioDescription.duration;
        // The budget is shared: each recording gets what is left since `start`, which can be zero
        // or negative for later ones.
        const int64_t left = budget - (clock() - start);
        std::optional<int64_t> frames;
        if (!containedWork(out.state, id, "Decoding", out.errors, [&] { frames = findFrames(r, left, clock); })) {
            // The decoding failed part-way: the estimate stands as the length.
            out.state = withRegionsDirty(withKnownDurationInRecording(std::move(out.state), id, shown.value), true);
            if (shown.kind == AudioDuration::Kind::Unknown) out.changed.push_back(id);
            continue;
        }
        // Finding stops short on a stop signal: its count is no length.
        if (foundation::StopSignal::requested()) return out;
        // More decoding remains, so the pass stops here and reports allKnown false; later
        // recordings are not tried.
        if (!frames) {
            out.allKnown = false;
            return out;
        }
        // `r` is used here before out.state is replaced, while the reference still points into it.
        const RealTime duration = RealTime::fromFrames(r.info.audioDescription.sampleRate, *frames);
        Log::info(LogCategory::Idle, "performUncertainDurationFills: recording %1 has %2 frames, duration %3", [&] {
            return LogArgs{Format::integer(id), Format::integer(*frames), duration.toSecondsText()};
        });
        out.state = withKnownDurationInRecording(std::move(out.state), id, duration);
        out.state = withRegionsDirty(std::move(out.state), true);
        if (shown.kind == AudioDuration::Kind::Unknown || shown.value != duration) out.changed.push_back(id);
    }
    return out;
}

namespace {

// What a pass sends once lengths have been found other than they were
// shown: the arrangement (its extent the lengths as found), then the
// captions of those recordings drawn again.
std::vector<Response> foundLengthsShown(AppState &s, const std::vector<int64_t> &changed,
                                        const foundation::ClockFn &clock) {
    // The arrangement is sent first, so that the captions drawn after it see the lengths as found.
    std::vector<ResponseStep> shown{steps::EmitArrangement{}};
    const streams::RenderMode mode = s.status.context->tunables.regionReRenderMode.getRenderMode();
    // Recordings that are gone, or that have no caption region, are skipped; captions are drawn in
    // full re-render mode, with no budget.
    for (int64_t id : changed)
        if (const Recording *r = s.recordings.find(id))
            if (std::optional<int64_t> caption = metadataRegion(s, *r)) shown.push_back(steps::RenderRegion{*caption, mode});
    StepResult r = runAll(std::move(s), shown, clock);
    s = std::move(r.state);
    return std::move(r).allResponses();
}

}  // namespace

IdleResult idleHandler(AppState s, const foundation::ClockFn &clock, const AnalysisWork &work) {
    Log::info(LogCategory::Idle, "idleHandler entering");

    const int64_t workTime = s.status.context->tunables.regionWorkTime.get();
    std::vector<Response> regionErrors;
    // Waiting work is redone first, and its error responses join the region errors.
    s = withWorkRedone(std::move(s), clock, regionErrors);
    const int64_t began = clock();
    s = withFreeingNoted(std::move(s), began);
    // `began` serves both the freeing note and the roomFirst check, so both judge the same moment.
    const bool heldForRoom = roomFirst(s, began);
    // Either removals or the region work runs in a pass, never both.
    const Progress regionProgress = heldForRoom
                                        ? makeRoom(s, workTime, clock)
                                        : forEachRegionWork(s, regionWorkBudget(workTime, s), clock, regionErrors);
    IdleProgress acc = IdleProgress::merge(
        {std::move(regionErrors), regionProgress.isComplete() ? std::nullopt : std::optional<std::string>("Extracting"),
         regionProgress},
        IdleProgress{});

    // Finished regions become due for redrawing only once all region work is complete.
    if (regionProgress.isComplete()) s = withFinishedRegionsDue(std::move(s), clock());
    // Redraws and the analysis phases exclude each other: while any redraw is due the phases wait.
    if (std::optional<IdleProgress> redrawn = redraw(s, clock)) {
        acc = IdleProgress::merge(std::move(*redrawn), std::move(acc));
    } else {
        std::vector<Response> analysisErrors;
        // The wrapper adds its errors to analysisErrors, which are merged once after all three
        // phases.
        const GuardedAnalysisWork guarded(work, analysisErrors);
        const int64_t phaseTime = s.status.context->tunables.regionWorkTime.get();
        // Each phase is offered the full region work time, in the order salient, alignment,
        // tuning.
        acc = IdleProgress::merge(salientPhase(s, guarded, phaseTime, clock), std::move(acc));
        acc = IdleProgress::merge(alignmentPhase(s, guarded, phaseTime, clock), std::move(acc));
        acc = IdleProgress::merge(tuningPhase(s, guarded, phaseTime, clock), std::move(acc));
        acc = IdleProgress::merge({std::move(analysisErrors), std::nullopt, Progress::complete()}, std::move(acc));
    }

    Progress p = acc.progress;
    const bool redrawsPending = count(s.status.pendingRedraws) > 0;
    // Pending redraws turn Known or Complete into unknown, so the pass never reports done while
    // drawing remains.
    if (redrawsPending && (p.kind == Progress::Kind::Known || p.kind == Progress::Kind::Complete))
        p = Progress::unknown();
    acc.progress = p;
    if (!redrawsPending && p.isComplete()) {
        // Durations are filled only when nothing else is left, with the whole region work time.
        DurationFills fills = performUncertainDurationFills(std::move(s), workTime, clock);
        s = std::move(fills.state);
        acc = IdleProgress::merge({std::move(fills.errors), std::nullopt, Progress::complete()}, std::move(acc));
        if (!fills.changed.empty())
            acc = IdleProgress::merge({foundLengthsShown(s, fills.changed, clock), std::nullopt, Progress::complete()},
                                      std::move(acc));
        if (!fills.allKnown) {
            p = Progress::unknown();
            acc = IdleProgress::merge({{}, std::string("Loading"), p}, std::move(acc));
        }
    }
    // Each flag is set, and logged, only on a complete pass where it is not already set.
    if (p.isComplete() && !s.status.justCleanedUp) {
        Log::info(LogCategory::Idle, "idleHandler: cleaning up");
        s.status.justCleanedUp = true;
    }
    if (p.isComplete() && !s.status.justSummarisedTiming) {
        Log::info(LogCategory::Idle, "idleHandler: summarising timings");
        s.status.justSummarisedTiming = true;
    }
    auto [afterDue, reportDue] = progressDue(std::move(s), clock());
    s = std::move(afterDue);
    Log::info(LogCategory::Idle, "Updated state after idle handler:\n%1", [&] { return LogArgs{describe(s)}; });

    // The closing removal step uses the default removalStepTime, whatever happened earlier in the
    // pass.
    const bool removed = removeLeavingFiles(s, clock);
    IdleResult result{std::move(s), {}, p.isComplete()};
    result.removalsLeft = !removed;
    result.removalsRunning = removalsRunning(result.state);
    // True only when the pass held back for room, the list has nothing left to hand over, and its
    // processes still run.
    result.heldForFreeing = heldForRoom && !result.removalsLeft && result.removalsRunning;
    result.waitingForRoom = waitingForRoom(result.state);
    // The progress response, if any, is placed ahead of the pass's other responses.
    if (auto progress = progressResponse(acc, reportDue)) result.responses.push_back(std::move(*progress));
    for (auto &r : acc.responses) result.responses.push_back(std::move(r));
    return result;
}

}  // namespace scheduler
