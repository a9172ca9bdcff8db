// A failure inside one recording's work (decoding, a summary tower, a
// spectral, constant-Q or pitch analysis, salient moments, tuning or an
// alignment, the making of a mode's regions, a playback read: a full disk,
// no descriptor left, a read error, a native object that could not be made,
// damaged data found half-way) costs that work only, never the session.
// The idle pass and the request steps run each such piece of work through
// containedWork, which catches the failure, logs it at ERROR with the
// recording and the reason, answers it with one "error" response (without
// request id) naming both and lets the work's owners go (so its temporary
// files go with them); the caller marks the work finished so that it is not
// tried again. Failures outside any one recording's work (the request loop
// itself) still reach the top-level handler.
#pragma once

#include "state/AnalysisPhases.h"
#include "state/AppState.h"
#include "state/Progress.h"
#include "state/Responses.h"

#include "foundation/Log.h"

#include <exception>
#include <functional>
#include <string_view>
#include <vector>

namespace state {

// Logs the failure of `work` ("Alignment", "Salient moments", ...) of the
// recording at ERROR under "idle" and gives the "error" response:
// `<work> of recording "<recording-id>" (<file name>) failed: <reason>`,
// the reason being the failure's standard description.
// The line is logged under `category` ("idle" for the idle pass, "app" for
// request steps).
Response workFailed(const AppState &s, int64_t recordingId, std::string_view work, std::string_view reason,
                    foundation::LogCategory category = foundation::LogCategory::Idle);

// Runs `work`, a piece of the recording's work. When it raises, the failure
// is answered (workFailed, its response added to `errors`) and false is
// returned; whatever the work made up to the failure has gone with the
// stack. True when it ran through.
bool containedWork(const AppState &s, int64_t recordingId, std::string_view work, std::vector<Response> &errors,
                   const std::function<void()> &run,
                   foundation::LogCategory category = foundation::LogCategory::Idle);

// The analysis work of the idle phases with each step guarded: a step that
// fails leaves the state as it was before the step, with the recording's
// work marked finished without a result (no salient moments, no tuning
// estimate, a failed alignment, which asks for the alignment regions to be
// rebuilt) and one error response kept for the pass. An alignment that the
// aligner itself ended as failed with a reason (its cost store could not
// be written) is answered the same way.
class GuardedAnalysisWork : public AnalysisWork {
public:
    explicit GuardedAnalysisWork(const AnalysisWork &work) : work_(work) {}

    bool salientPending(const AppState &s, int64_t id) const override { return work_.salientPending(s, id); }
    bool tuningPending(const AppState &s, int64_t id) const override { return work_.tuningPending(s, id); }
    bool alignmentPending(const AppState &s, int64_t id) const override { return work_.alignmentPending(s, id); }

    AppState salientStep(AppState s, int64_t id, int64_t budget) const override;
    AppState tuningStep(AppState s, int64_t id, int64_t budget) const override;
    std::pair<AppState, bool> alignmentStep(AppState s, int64_t id, int64_t budget) const override;

    // The error responses of the failed steps so far, oldest first; the
    // list is left empty.
    std::vector<Response> takeErrors() const;

private:
    // Runs step(s); on a failure answers it and gives the state as it was,
    // with finish(Recording&) applied to the recording.
    template <class Step, class Finish>
    AppState guarded(AppState s, int64_t id, std::string_view work, Step step, Finish finish) const;

    const AnalysisWork &work_;
    mutable std::vector<Response> errors_;
};

// One region's idle work (performRegionWorkFor) guarded: a failure marks the
// region's work failed, so the pane draws what is stored as final and no
// pass works it again, ends its analysis (Renderer::endWork: the producers
// go, the stored columns and summaries stay) and adds the error response to
// `errors`.
Progress guardedRegionWork(const AppState &s, const Region &g, int64_t budget, std::vector<Response> &errors);

}  // namespace state
