/*
 * Decides whether a recording still awaits its salient moments, tuning or alignment. Each check
 * looks the recording up and counts as pending only when the recording exists and that result is
 * still absent, so an unknown id is never pending. analysisWork hands out one shared
 * NoAnalysisWork whose overrides report nothing pending and whose steps return the state
 * unchanged.
 */
#include "state/AnalysisPhases.h"

namespace state {

namespace {

// Copies the recording's info out of the state; nullopt when no recording has this id.
std::optional<RecordingInfo> infoOf(const AppState &s, int64_t recordingId) {
    const Recording *r = s.recordings.find(recordingId);
    if (!r) return std::nullopt;
    return r->info;
}

// Until the analyses exist nothing is pending, so their phases are complete.
class NoAnalysisWork : public AnalysisWork {
public:
    bool salientPending(const AppState &, int64_t) const override { return false; }
    bool tuningPending(const AppState &, int64_t) const override { return false; }
    bool alignmentPending(const AppState &, int64_t) const override { return false; }
    AppState salientStep(AppState s, int64_t, int64_t) const override { return s; }
    AppState tuningStep(AppState s, int64_t, int64_t) const override { return s; }
    std::pair<AppState, bool> alignmentStep(AppState s, int64_t, int64_t) const override { return {s, false}; }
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
    static const NoAnalysisWork work;
    return work;
}

}  // namespace state
