// The step kinds: the units of work that requests (and the idle handler) ask
// for, and what running one yields. A step takes the current state and
// yields a new state and the responses it produced. Bad request values never
// make a step fail: they are logged and answered; only internal failures
// (counter or time overflow) raise. The steps themselves are defined beside
// the state they change (state/Loading.h, state/SessionSteps.h, ...); one
// is run by state/ResponseSteps.h.
#pragma once

#include "state/AppState.h"
#include "state/Responses.h"
#include "streams/RenderMode.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace state {

namespace steps {
struct ReportLoading {};
struct LoadFiles {
    std::vector<std::string> filenames;
};
struct CreateCompanionRegions {};
struct CreateModeRegions {};
struct EmitArrangement {};
// Renders every region when the regions are dirty, else the tracked-detail
// ones, with the render mode. With `drawFor` (nanoseconds), the refresh
// draws until that time has passed (one region at least, none when it is 0;
// the drawings compute within what is left of it) and leaves the others due
// at once for the idle passes, which draw them within their budget: a
// request's answer then takes about the same time however many panes there
// are.
struct RefreshRegions {
    streams::RenderMode mode = streams::RenderMode::complete();
    std::optional<int64_t> drawFor = std::nullopt;
};
struct NewSession {};
struct SetVisualMode {
    VisualMode mode;
};
struct SetOverlayLevel {
    OverlayLevel level;
};
struct SetScene {
    bool withAlignmentRegions = false;
    SizeHint sizeHint;
    int64_t dpi = 0;
};
struct SetPositions {
    std::vector<Position> positions;
};
struct SetReferenceTuningFrequency {
    double frequency = 0.0;
};
struct SetAlignmentReference {
    std::string filename;
    AlignmentMethod method;
};
struct SetTrackedLocation {
    std::string recordingId;
    TrackedLocation location;
};
struct ClearTrackedLocation {
    std::string recordingId;
};
struct PlayContinue {
    int64_t blocksize = 0;
    bool looping = false;
};
struct PlayReposition {
    RealTime time;
};
struct RenderRegion {
    int64_t regionId = 0;
    streams::RenderMode mode = streams::RenderMode::complete();
};
struct EmitEstimatedTuning {};
}  // namespace steps

using ResponseStep =
    std::variant<steps::ReportLoading, steps::LoadFiles, steps::CreateCompanionRegions, steps::CreateModeRegions,
                 steps::EmitArrangement, steps::RefreshRegions, steps::NewSession, steps::SetVisualMode,
                 steps::SetOverlayLevel, steps::SetScene, steps::SetPositions, steps::SetReferenceTuningFrequency,
                 steps::SetAlignmentReference, steps::SetTrackedLocation, steps::ClearTrackedLocation,
                 steps::PlayContinue, steps::PlayReposition, steps::RenderRegion, steps::EmitEstimatedTuning>;

struct StepResult {
    AppState state;
    // The answers of the step: they answer the request that ran it.
    std::vector<Response> responses;
    // The "error" responses of recordings' work that failed inside the step
    // (state/WorkFailures.h): they answer no request and go without id.
    std::vector<Response> workErrors = {};

    // Every response, the answers first; for callers that answer no request.
    std::vector<Response> allResponses() &&;
};

}  // namespace state
