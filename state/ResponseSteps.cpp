#include "state/ResponseSteps.h"

#include "foundation/Log.h"
#include "state/Describe.h"
#include "state/Loading.h"
#include "state/Playback.h"
#include "state/Regions.h"
#include "state/SessionSteps.h"
#include "state/StateOps.h"

#include <algorithm>

namespace state {

using foundation::LogArgs;
using foundation::LogCategory;
namespace Log = foundation::Log;

namespace {

bool isLateKind(RendererKind k) {
    return k == RendererKind::TimeRulerLabels || k == RendererKind::SpectrogramTrackedDetail;
}

// A region of the idle walk (bound to no mode or to the current one), less
// an alignment region that its recording has replaced by a newer one.
bool shown(const AppState &s, const Region &g) {
    if (!shownInMode(g, s.presentation.visualMode)) return false;
    if (g.kind() != RendererKind::Alignment) return true;
    const Recording *r = s.recordings.find(g.recordingId);
    return !r || r->alignmentRegion == g.id;
}

// Renders the regions of regionsToRefresh and clears the dirty flag.
StepResult refreshRegions(AppState s, const streams::RenderMode &mode, const streams::ClockFn &clock) {
    const std::vector<int64_t> ids = regionsToRefresh(s);
    s = withRegionsDirty(std::move(s), false);
    std::vector<ResponseStep> renders;
    for (int64_t id : ids) renders.push_back(steps::RenderRegion{id, mode});
    return runAll(std::move(s), renders, clock);
}

StepResult run(AppState s, const ResponseStep &step, const streams::ClockFn &clock) {
    return std::visit(
        [&](const auto &k) -> StepResult {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, steps::ReportLoading>) {
                return {std::move(s), {responses::progress(false, std::string("Loading"), std::nullopt)}};
            } else if constexpr (std::is_same_v<K, steps::LoadFiles>) {
                return loadFiles(std::move(s), k.filenames);
            } else if constexpr (std::is_same_v<K, steps::CreateCompanionRegions>) {
                return {createCompanionRegions(std::move(s)), {}};
            } else if constexpr (std::is_same_v<K, steps::CreateModeRegions>) {
                VisualMode mode = s.presentation.visualMode;
                std::vector<Response> errors;
                s = createModeRegions(std::move(s), mode, &errors);
                return {std::move(s), {}, std::move(errors)};
            } else if constexpr (std::is_same_v<K, steps::EmitArrangement>) {
                auto out = arrangementResponses(s);
                return {std::move(s), std::move(out)};
            } else if constexpr (std::is_same_v<K, steps::RefreshRegions>) {
                return refreshRegions(std::move(s), k.mode, clock);
            } else if constexpr (std::is_same_v<K, steps::NewSession>) {
                return newSession(std::move(s), clock());
            } else if constexpr (std::is_same_v<K, steps::SetVisualMode>) {
                return setVisualMode(std::move(s), k.mode);
            } else if constexpr (std::is_same_v<K, steps::SetOverlayLevel>) {
                return setOverlayLevel(std::move(s), k.level);
            } else if constexpr (std::is_same_v<K, steps::SetScene>) {
                return setScene(std::move(s), k);
            } else if constexpr (std::is_same_v<K, steps::SetPositions>) {
                return setPositions(std::move(s), k.positions);
            } else if constexpr (std::is_same_v<K, steps::SetReferenceTuningFrequency>) {
                return setReferenceTuningFrequency(std::move(s), k.frequency);
            } else if constexpr (std::is_same_v<K, steps::SetAlignmentReference>) {
                return setAlignmentReference(std::move(s), k.filename, k.method);
            } else if constexpr (std::is_same_v<K, steps::SetTrackedLocation>) {
                return setTrackedLocation(std::move(s), k.recordingId, k.location);
            } else if constexpr (std::is_same_v<K, steps::ClearTrackedLocation>) {
                return clearTrackedLocation(std::move(s), k.recordingId);
            } else if constexpr (std::is_same_v<K, steps::PlayContinue>) {
                return playContinue(std::move(s), k.blocksize, k.looping);
            } else if constexpr (std::is_same_v<K, steps::PlayReposition>) {
                return playReposition(std::move(s), k.time);
            } else if constexpr (std::is_same_v<K, steps::RenderRegion>) {
                return renderRegion(std::move(s), k.regionId, k.mode, clock);
            } else {
                static_assert(std::is_same_v<K, steps::EmitEstimatedTuning>);
                return emitEstimatedTuning(std::move(s));
            }
        },
        step);
}

}  // namespace

std::vector<int64_t> regionsToRefresh(const AppState &s) {
    std::vector<int64_t> late, others;
    const bool dirty = s.status.regionsDirty;
    forEach(s.regions, [&](int64_t id, const Region &g) {
        if (!shown(s, g)) return;
        if (dirty) {
            (isLateKind(g.kind()) ? late : others).push_back(id);
        } else if (g.kind() == RendererKind::SpectrogramTrackedDetail) {
            late.push_back(id);
        }
    });
    // Walked in ascending id; rendered highest id first.
    std::reverse(late.begin(), late.end());
    late.insert(late.end(), others.rbegin(), others.rend());
    return late;
}

StepResult applyStep(AppState s, const ResponseStep &step, const streams::ClockFn &clock) {
    StepResult result = run(std::move(s), step, clock);
    Log::info(LogCategory::App, "Updated state after response step:\n%1",
              [&] { return LogArgs{describe(result.state)}; });
    return result;
}

std::vector<Response> StepResult::allResponses() && {
    std::vector<Response> all = std::move(responses);
    for (Response &e : workErrors) all.push_back(std::move(e));
    return all;
}

StepResult runAll(AppState s, const std::vector<ResponseStep> &list, const streams::ClockFn &clock) {
    StepResult acc{std::move(s), {}, {}};
    for (const ResponseStep &step : list) {
        StepResult r = applyStep(std::move(acc.state), step, clock);
        acc.state = std::move(r.state);
        for (auto &resp : r.responses) acc.responses.push_back(std::move(resp));
        for (auto &e : r.workErrors) acc.workErrors.push_back(std::move(e));
    }
    return acc;
}

}  // namespace state
