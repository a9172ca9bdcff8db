// The per-recording analyses that the idle pass drives while an alignment
// reference is set: salient moments and tuning of the reference recording,
// and the alignment of every other recording to it. The pass owns the
// gates, budgets, order and responses (the idle phases below); the analysis
// work itself is an AnalysisWork, which keeps whatever it needs between
// steps in the state (the recording's info).
#pragma once

#include "scheduler/Progress.h"
#include "state/ResponseSteps.h"
#include "foundation/Clock.h"

#include <cstdint>
#include <utility>

namespace scheduler {

using state::AppState;

class AnalysisWork {
public:
    virtual ~AnalysisWork() = default;

    // Whether the recording still needs the analysis: by default, while its
    // result (salientMoments, tuning, alignment) is absent. An analysis
    // that can end without a result (a failed alignment) says so here.
    virtual bool salientPending(const AppState &s, int64_t recordingId) const;
    virtual bool tuningPending(const AppState &s, int64_t recordingId) const;
    virtual bool alignmentPending(const AppState &s, int64_t recordingId) const;

    // Advances the salient-moment extraction of the reference recording for
    // up to `budget` nanoseconds of `clock`; sets its salientMoments once
    // finished.
    virtual AppState salientStep(AppState s, int64_t recordingId, int64_t budget,
                                 const foundation::ClockFn &clock) const = 0;
    // The same for its tuning estimate (tuning).
    virtual AppState tuningStep(AppState s, int64_t recordingId, int64_t budget,
                                const foundation::ClockFn &clock) const = 0;
    // Advances the alignment of one recording to the reference for up to
    // `budget` nanoseconds; whether its alignment result changed (completed
    // or withdrawn), which rebuilds the alignment regions.
    virtual std::pair<AppState, bool> alignmentStep(AppState s, int64_t recordingId, int64_t budget,
                                                    const foundation::ClockFn &clock) const = 0;
};

// The analysis work of the process.
const AnalysisWork &analysisWork();

// Each phase runs its steps, and the analysis work, with `clock` as their time.

// The three phases, each with the whole of `workTime`. Without a reference,
// or without a reference recording for salient moments and tuning, or with
// nothing pending, a phase is {no responses, no activity, complete}.
// Salient moments: still pending after the step gives {"Extracting",
// unknown}; finished, the arrangement's responses and complete.
IdleProgress salientPhase(AppState &s, const AnalysisWork &work, int64_t workTime, const foundation::ClockFn &clock);
// Alignment: steps every other recording whose alignment is pending, in id
// order, each with what is left of `workTime` by `clock` (at least the
// first); pending after gives {"Aligning", unknown}. When a result changed:
// the alignment regions are rebuilt, then the arrangement and a refresh of
// the regions with the re-render mode join the responses.
IdleProgress alignmentPhase(AppState &s, const AnalysisWork &work, int64_t workTime, const foundation::ClockFn &clock);
// Tuning: like salient moments; finished, the estimated-tuning responses.
IdleProgress tuningPhase(AppState &s, const AnalysisWork &work, int64_t workTime, const foundation::ClockFn &clock);

}  // namespace scheduler
