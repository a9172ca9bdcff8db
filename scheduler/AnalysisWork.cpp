/*
 * Answers, for one recording, whether its salient moments, tuning and alignment still need work,
 * and runs a budgeted step of each by handing it to AnalysisSteps. A recording counts as pending
 * only while it exists and the matching result is still absent. analysisWork() hands out one
 * shared RecordingAnalyses that every caller uses.
 */
#include "scheduler/AnalysisPhases.h"

#include "foundation/Clock.h"
#include "scheduler/AnalysisSteps.h"

#include <algorithm>

namespace scheduler {

using state::Recording;
using state::RecordingInfo;

namespace {

// A copy of the recording's info, or none when no recording has that id; the pending checks then
// answer false, so a removed recording is never worked.
std::optional<RecordingInfo> infoOf(const AppState &s, int64_t recordingId) {
    const Recording *r = s.recordings.find(recordingId);
    if (!r) return std::nullopt;
    return r->info;
}

// Salient moments, tuning and alignment (scheduler/AnalysisSteps.h); budgets in
// nanoseconds become whole milliseconds, at least one.
class RecordingAnalyses : public AnalysisWork {
public:
    bool salientPending(const AppState &s, int64_t id) const override { return AnalysisSteps::salientPending(s, id); }
    bool tuningPending(const AppState &s, int64_t id) const override { return AnalysisSteps::tuningPending(s, id); }
    bool alignmentPending(const AppState &s, int64_t id) const override {
        return AnalysisSteps::alignmentPending(s, id);
    }
    AppState salientStep(AppState s, int64_t id, int64_t budget, const foundation::ClockFn &clock) const override {
        return AnalysisSteps::salientStep(std::move(s), id, millis(budget), clock);
    }
    AppState tuningStep(AppState s, int64_t id, int64_t budget, const foundation::ClockFn &clock) const override {
        return AnalysisSteps::tuningStep(std::move(s), id, millis(budget), clock);
    }
    std::pair<AppState, bool> alignmentStep(AppState s, int64_t id, int64_t budget,
                                            const foundation::ClockFn &clock) const override {
        return AnalysisSteps::alignmentStep(std::move(s), id, millis(budget), clock);
    }

private:
    // Ceiling division with a floor of one: a budget one nanosecond over two milliseconds gives
    // (2N+1+N-1)/N = 3, where N is nanosPerMilli; zero or negative budgets truncate to 0 and
    // become 1, so a step always gets some time.
    static int64_t millis(int64_t nanos) {
        return std::max<int64_t>(1, (nanos + foundation::Clock::nanosPerMilli - 1) / foundation::Clock::nanosPerMilli);
    }
};

}  // namespace

bool AnalysisWork::salientPending(const AppState &s, int64_t recordingId) const {
    auto info = infoOf(s, recordingId);
    return info && !info->salientMoments;
}

bool AnalysisWork::tuningPending(const AppState &s, int64_t recordingId) const {
    auto info = infoOf(s, recordingId);
    return info && !info->tuning;
}

bool AnalysisWork::alignmentPending(const AppState &s, int64_t recordingId) const {
    auto info = infoOf(s, recordingId);
    return info && !info->alignment;
}

const AnalysisWork &analysisWork() {
    // A function-local static, built once on first call (thread-safe under C++11), so every caller
    // shares the same stateless instance.
    static const RecordingAnalyses work;
    return work;
}

}  // namespace scheduler
