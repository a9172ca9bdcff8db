#include "state/WorkFailures.h"

#include "foundation/Failure.h"
#include "foundation/Log.h"
#include "state/Regions.h"
#include "state/Renderer.h"
#include "state/StateOps.h"

namespace state {

using foundation::LogArgs;
using foundation::LogCategory;
using foundation::LogLevel;
namespace Log = foundation::Log;

namespace {

// The recording changed by `change`; the state unchanged without it.
template <class Change>
AppState withRecordingChanged(AppState s, int64_t recordingId, Change change) {
    std::optional<Recording> r = lookup(s.recordings, recordingId);
    if (!r) return s;
    change(*r);
    s.recordings = inserted(s.recordings, recordingId, *r);
    return s;
}

const analysis::Alignment::Failed *alignmentFailure(const AppState &s, int64_t id) {
    const Recording *r = s.recordings.find(id);
    return r ? std::get_if<analysis::Alignment::Failed>(&r->info.alignmentWork) : nullptr;
}

// The reason of an alignment that the step has just ended as failed with
// one; null otherwise.
const std::string *newFailure(const AppState &before, const AppState &after, int64_t id) {
    const analysis::Alignment::Failed *failed = alignmentFailure(after, id);
    if (!failed || failed->reason.empty() || alignmentFailure(before, id)) return nullptr;
    return &failed->reason;
}

}  // namespace

Response workFailed(const AppState &s, int64_t recordingId, std::string_view work, std::string_view reason) {
    std::string publicId = std::to_string(recordingId);
    std::string fileName;
    if (const Recording *r = s.recordings.find(recordingId)) {
        publicId = r->info.publicId;
        fileName = r->info.audioDescription.fileName;
    }
    const std::string text = std::string(work) + " of recording \"" + publicId + "\" (" + fileName +
                             ") failed: " + std::string(reason);
    Log::messageByLevel(LogLevel::Error, LogCategory::Idle, "%1", [&] { return LogArgs{text}; });
    return protocol::response::Error{text};
}

AppState GuardedAnalysisWork::salientStep(AppState s, int64_t id, int64_t budget) const {
    const AppState before = s;
    try {
        return work_.salientStep(std::move(s), id, budget);
    } catch (const std::exception &e) {
        errors_.push_back(workFailed(before, id, "Salient moments", foundation::describeFailure(e)));
        return withRecordingChanged(before, id, [](Recording &r) {
            r.info.salientWork = analysis::SalientWork{};
            r.info.salientMoments = std::vector<SalientMoment>{};
        });
    }
}

AppState GuardedAnalysisWork::tuningStep(AppState s, int64_t id, int64_t budget) const {
    const AppState before = s;
    try {
        return work_.tuningStep(std::move(s), id, budget);
    } catch (const std::exception &e) {
        errors_.push_back(workFailed(before, id, "Tuning estimation", foundation::describeFailure(e)));
        // Finished without an estimate, as for audio without an analysis
        // source: the recording's tuning stays absent.
        return withRecordingChanged(before, id,
                                    [](Recording &r) { r.info.tuningWork = analysis::TuningEstimated{0.0}; });
    }
}

std::pair<AppState, bool> GuardedAnalysisWork::alignmentStep(AppState s, int64_t id, int64_t budget) const {
    const AppState before = s;
    try {
        auto [next, changed] = work_.alignmentStep(std::move(s), id, budget);
        if (const std::string *reason = newFailure(before, next, id))
            errors_.push_back(workFailed(next, id, "Alignment", *reason));
        return {std::move(next), changed};
    } catch (const std::exception &e) {
        errors_.push_back(workFailed(before, id, "Alignment", foundation::describeFailure(e)));
        AppState failed = withRecordingChanged(before, id, [](Recording &r) {
            r.info.alignmentWork = analysis::Alignment::Failed{};
            r.info.alignment.reset();
        });
        return {std::move(failed), true};
    }
}

std::vector<Response> GuardedAnalysisWork::takeErrors() const {
    std::vector<Response> out;
    out.swap(errors_);
    return out;
}

Progress guardedRegionWork(const AppState &s, const Region &g, int64_t budget, std::vector<Response> &errors) {
    try {
        return performRegionWorkFor(g, budget);
    } catch (const std::exception &e) {
        errors.push_back(workFailed(s, g.recordingId, std::string("Analysis for the ") + paneTitle(g.kind) + " pane",
                                    foundation::describeFailure(e)));
        if (g.renderer) g.renderer->workFailed = true;
        return Progress::complete();
    }
}

}  // namespace state
