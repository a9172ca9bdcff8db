#include "app/Dispatch.h"

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "state/SessionSteps.h"
#include "panes/Tunables.h"

namespace app {

using namespace state;

namespace {

namespace rq = protocol::request;
using foundation::LogArgs;
using foundation::LogCategory;
namespace Log = foundation::Log;
namespace Format = foundation::Format;

TrackedLocation trackedLocation(const protocol::TrackedLocation &l) { return {l.time, l.y}; }

// The arrival lines of tracked-location requests, logged before their steps.
void logTrackedLocationArrival(const std::string &recordingId, const TrackedLocation &location) {
    Log::info(LogCategory::App, "Tracked location reported as time = %1, y = %2 in recording %3", [&] {
        return LogArgs{location.time.toSecondsText(), Format::real(location.y), recordingId};
    });
}

void logTrackedLocationCleared(const std::string &recordingId) {
    Log::info(LogCategory::App, "Tracked location cleared in recording %1", [&] { return LogArgs{recordingId}; });
}

streams::RenderMode first(panes::Tunables &t) { return t.regionFirstRenderMode.getRenderMode(); }
streams::RenderMode normal(panes::Tunables &t) { return t.regionNormalRenderMode.getRenderMode(); }

// A request's refresh: its answer draws for at most the normal render budget,
// whatever its mode allows and however many panes there are; the panes not
// drawn by then are left to the idle passes.
steps::RefreshRegions refresh(streams::RenderMode mode, panes::Tunables &t) { return {mode, normal(t).nanos()}; }

// A refresh that draws nothing in the answer: every pane falls due for the
// idle passes, which draw them in the arrangement's order once the answer
// line is out.
steps::RefreshRegions refreshAfterAnswer(streams::RenderMode mode) { return {mode, 0}; }

// The steps in order, each moved into the list: a braced list would copy
// them, and a load step holds every file name of its request.
template <typename... S>
std::vector<ResponseStep> stepList(S &&...steps) {
    std::vector<ResponseStep> list;
    list.reserve(sizeof...(S));
    (list.emplace_back(std::forward<S>(steps)), ...);
    return list;
}

}  // namespace

std::vector<ResponseStep> stepsForRequest(protocol::Request request, panes::Tunables &tunables) {
    return std::visit(
        [&tunables](auto &r) -> std::vector<ResponseStep> {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, rq::NewSession>) {
                return {steps::NewSession{}, steps::EmitArrangement{}};
            } else if constexpr (std::is_same_v<R, rq::LoadFiles>) {
                const streams::RenderMode normalMode = normal(tunables);
                const streams::RenderMode firstMode = first(tunables);
                return stepList(steps::LoadFiles{std::move(r.filenames)}, steps::ReportLoading{},
                                steps::CreateCompanionRegions{}, steps::EmitArrangement{},
                                refresh(normalMode, tunables), steps::CreateModeRegions{}, steps::EmitArrangement{},
                                refresh(firstMode, tunables));
            } else if constexpr (std::is_same_v<R, rq::SetReferenceTuningFrequency>) {
                return {steps::SetReferenceTuningFrequency{r.frequency}, refresh(normal(tunables), tunables)};
            } else if constexpr (std::is_same_v<R, rq::SetVisualMode>) {
                // A mode's regions hold nothing computed when first shown, and
                // everything once filled: the answer is the arrangement alone,
                // and the idle passes draw, compute and redraw, pane by pane.
                return {steps::SetVisualMode{r.mode}, steps::EmitArrangement{},
                        refreshAfterAnswer(streams::RenderMode::nonBlocking())};
            } else if constexpr (std::is_same_v<R, rq::SetTrackedLocation>) {
                const streams::RenderMode normalMode = normal(tunables);
                logTrackedLocationArrival(r.recordingId, trackedLocation(r.location));
                return {steps::SetTrackedLocation{r.recordingId, trackedLocation(r.location)},
                        refresh(normalMode, tunables)};
            } else if constexpr (std::is_same_v<R, rq::ClearTrackedLocation>) {
                const streams::RenderMode normalMode = normal(tunables);
                logTrackedLocationCleared(r.recordingId);
                return {steps::ClearTrackedLocation{r.recordingId}, refresh(normalMode, tunables)};
            } else if constexpr (std::is_same_v<R, rq::PlayReposition>) {
                return {steps::PlayReposition{r.time}};
            } else if constexpr (std::is_same_v<R, rq::PlayContinue>) {
                return {steps::PlayContinue{r.blocksize, r.looping}};
            } else if constexpr (std::is_same_v<R, rq::SetOverlayLevel>) {
                return {steps::SetOverlayLevel{r.level}, refresh(first(tunables), tunables)};
            } else if constexpr (std::is_same_v<R, rq::SetPositions>) {
                std::vector<Position> positions;
                for (const auto &p : r.positions)
                    positions.push_back({p.centre, p.timePerUnit});
                return {steps::SetPositions{std::move(positions)}, refresh(normal(tunables), tunables)};
            } else if constexpr (std::is_same_v<R, rq::SetScene>) {
                return {steps::SetScene{r.withAlignmentRegions, {r.sizeHint.width, r.sizeHint.height}, r.dpi},
                        steps::EmitArrangement{}, refresh(first(tunables), tunables)};
            } else {
                static_assert(std::is_same_v<R, rq::SetAlignmentReference>);
                return {steps::SetAlignmentReference{r.filename, r.method}};
            }
        },
        request);
}

StepResult dispatchRequest(AppState s, protocol::Request request, const foundation::ClockFn &clock) {
    panes::Tunables &tunables = s.status.context->tunables;
    return runAll(std::move(s), stepsForRequest(std::move(request), tunables), clock);
}

}  // namespace app
