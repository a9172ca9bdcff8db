/*
 * Runs one idle pass of each reference analysis: each phase finds what is still pending, advances
 * it within workTime through the AnalysisWork, and reports progress and any responses. Salient
 * moments and tuning go through referencePhase for the reference recording alone. Alignment steps
 * every other pending recording in turn and, when a result changed, rebuilds the alignment regions
 * from the state as it stood before the steps.
 */
#include "scheduler/AnalysisPhases.h"

#include "state/RegionCreation.h"
#include "state/StateOps.h"
#include "panes/Tunables.h"

namespace scheduler {

using namespace state;

namespace {

IdleProgress completeWith(std::vector<Response> responses) { return {std::move(responses), std::nullopt, Progress::complete()}; }
IdleProgress underWay(const char *activity) { return {{}, std::string(activity), Progress::unknown()}; }

// The reference recording while the reference is set and `pending` holds
// for it.
template <class Pending>
std::optional<int64_t> pendingReference(const AppState &s, Pending pending) {
    // Empty when no reference is set, when it has no recording, or when pending is false for that
    // recording.
    if (!s.presentation.alignmentReference) return std::nullopt;
    std::optional<int64_t> ref = referenceRecordingId(s);
    if (!ref || !pending(s, *ref)) return std::nullopt;
    return ref;
}

// The recordings other than the reference recording whose alignment is
// pending, in id order.
std::vector<int64_t> pendingAlignments(const AppState &s, const AnalysisWork &work) {
    if (!s.presentation.alignmentReference) return {};
    const std::optional<int64_t> ref = referenceRecordingId(s);
    std::vector<int64_t> ids;
    for (int64_t id : keys(s.recordings))
        if (id != ref && work.alignmentPending(s, id)) ids.push_back(id);
    return ids;
}

// A phase of the reference recording: while `pending` holds for it, one
// step; still pending after it, "Extracting"; finished, the `finished` step
// runs and its responses complete the phase.
template <class Pending, class Step>
IdleProgress referencePhase(AppState &s, Pending pending, Step step, const ResponseStep &finished,
                            const foundation::ClockFn &clock) {
    const std::optional<int64_t> ref = pendingReference(s, pending);
    // Nothing pending at the start gives complete with no responses and the finished step does not
    // run, so its responses come only on the pass whose step ends the work.
    if (!ref) return completeWith({});
    s = step(std::move(s), *ref);
    // Still pending after one step: no responses and unknown progress.
    if (pendingReference(s, pending)) return underWay("Extracting");
    StepResult r = runAll(std::move(s), {finished}, clock);
    s = std::move(r.state);
    return completeWith(std::move(r).allResponses());
}

}  // namespace

IdleProgress salientPhase(AppState &s, const AnalysisWork &work, int64_t workTime, const foundation::ClockFn &clock) {
    return referencePhase(
        s, [&](const AppState &t, int64_t id) { return work.salientPending(t, id); },
        [&](AppState t, int64_t id) { return work.salientStep(std::move(t), id, workTime, clock); },
        steps::EmitArrangement{}, clock);
}

IdleProgress alignmentPhase(AppState &s, const AnalysisWork &work, int64_t workTime, const foundation::ClockFn &clock) {
    const std::vector<int64_t> ids = pendingAlignments(s, work);
    if (ids.empty()) return completeWith({});
    // The state before any step, which the region rebuild sets against the stepped state.
    const AppState before = s;
    const int64_t start = clock();
    bool changed = false;
    for (int64_t id : ids) {
        const int64_t left = workTime - (clock() - start);
        // The first recording always gets a step, even when left is zero or negative; later ones
        // stop once workTime is used up.
        if (id != ids.front() && left <= 0) break;
        auto [next, rebuild] = work.alignmentStep(std::move(s), id, left, clock);
        s = std::move(next);
        changed = changed || rebuild;
    }
    // Progress is judged after all steps but before the rebuild and the response steps.
    IdleProgress out = pendingAlignments(s, work).empty() ? completeWith({}) : underWay("Aligning");
    if (changed) {
        s = reconstructAlignmentRegions(before, std::move(s));
        const streams::RenderMode mode = s.status.context->tunables.regionReRenderMode.getRenderMode();
        StepResult r = runAll(std::move(s), {steps::EmitArrangement{}, steps::RefreshRegions{mode}}, clock);
        s = std::move(r.state);
        // The arrangement and region-refresh responses are the phase's only responses.
        out.responses = std::move(r).allResponses();
    }
    return out;
}

IdleProgress tuningPhase(AppState &s, const AnalysisWork &work, int64_t workTime, const foundation::ClockFn &clock) {
    return referencePhase(
        s, [&](const AppState &t, int64_t id) { return work.tuningPending(t, id); },
        [&](AppState t, int64_t id) { return work.tuningStep(std::move(t), id, workTime, clock); },
        steps::EmitEstimatedTuning{}, clock);
}

}  // namespace scheduler
