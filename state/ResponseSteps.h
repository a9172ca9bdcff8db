// Response steps: the units of work that requests (and the idle handler) ask
// for. A step takes the current state and yields a new state and the
// responses it produced. Bad request values never make a step fail: they are
// logged and answered; only internal failures (counter or time overflow)
// raise.
#pragma once

#include "state/AppState.h"
#include "state/Responses.h"
#include "streams/RenderMode.h"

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
// ones, with the render mode.
struct RefreshRegions {
    streams::RenderMode mode = streams::RenderMode::complete();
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

// The regions a refresh-regions step renders, in render order, of those the
// idle walk visits (bound to no mode or to the current one; an alignment
// region only while its recording refers to it): when the regions are
// dirty, the time-ruler-label and tracked-detail regions and then all
// others, each highest id first; otherwise only the tracked-detail regions,
// highest id first.
std::vector<int64_t> regionsToRefresh(const AppState &s);

// Runs one step, then logs the new state ("Updated state after response
// step:") when the "app" category and INFO are on. `clock` is the steps'
// time (nanoseconds of the process clock), given by the caller: the request
// loop or the idle pass, or a fixed time in tests. Steps read it where they
// note a time (a new session's start, a drawing's redraw).
StepResult applyStep(AppState s, const ResponseStep &step, const streams::ClockFn &clock);

// Applies the steps in order, each to the state the previous one returned;
// the responses of all steps in step order.
StepResult runAll(AppState s, const std::vector<ResponseStep> &list, const streams::ClockFn &clock);

}  // namespace state
