#include "state/ResponseSteps.h"

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "state/Describe.h"
#include "state/Loading.h"
#include "state/Playback.h"
#include "state/Redraws.h"
#include "state/Regions.h"
#include "state/SessionSteps.h"
#include "state/StateOps.h"

#include <algorithm>

namespace state {

using foundation::LogArgs;
using foundation::LogCategory;
namespace Log = foundation::Log;

namespace {

bool isLateKind(PaneKind k) {
    return k == PaneKind::TimeRulerLabels || k == PaneKind::SpectrogramTrackedDetail;
}

// A region of the idle walk (bound to no mode or to the current one), less
// an alignment region that its recording has replaced by a newer one.
bool shown(const AppState &s, const Region &g) {
    if (!shownInMode(g, s.presentation.visualMode)) return false;
    if (g.kind() != PaneKind::Alignment) return true;
    const Recording *r = s.recordings.find(g.recordingId);
    return !r || r->alignmentRegion == g.id;
}

// The state and responses of a step that ran after those of acc.
void absorb(StepResult &acc, StepResult r) {
    acc.state = std::move(r.state);
    for (auto &resp : r.responses) acc.responses.push_back(std::move(resp));
    for (auto &e : r.workErrors) acc.workErrors.push_back(std::move(e));
}

// The mode of a refresh's next drawing: a with-budget mode is one budget
// for the whole refresh, so each drawing may compute for what is left of it
// (and of the refresh's drawing time), and once it is spent the drawings
// show what their analyses hold.
streams::RenderMode refreshShare(const steps::RefreshRegions &k, int64_t spent) {
    if (k.mode.kind() != streams::RenderMode::Kind::WithBudget) return k.mode;
    const int64_t left = std::min(k.mode.nanos(), k.drawFor.value_or(k.mode.nanos())) - spent;
    return left > 0 ? streams::RenderMode::withBudget(left) : streams::RenderMode::nonBlocking();
}

// The regions from `from` on, left to the idle passes: due at `now`.
AppState withRestDue(AppState s, const std::vector<int64_t> &ids, size_t from, int64_t now) {
    Log::info(LogCategory::App, "refreshRegions: drew %1 of %2 regions, leaving the others to the idle passes", [&] {
        return LogArgs{foundation::Format::integer(static_cast<int64_t>(from)),
                       foundation::Format::integer(static_cast<int64_t>(ids.size()))};
    });
    for (size_t i = from; i < ids.size(); ++i) s = withRedrawScheduled(std::move(s), ids[i], now);
    return s;
}

// Renders the regions of regionsToRefresh within the mode's budget and
// clears the dirty flag; with a drawing time, the regions not drawn when it
// has passed are left due for the idle passes (all of them with a time of
// 0). A drawing left not final is redrawn by the idle passes; after a
// refresh of every region those start again from the top of the arrangement.
StepResult refreshRegions(AppState s, const steps::RefreshRegions &k, const foundation::ClockFn &clock) {
    const std::vector<int64_t> ids = regionsToRefresh(s);
    if (s.status.regionsDirty) s.status.lastRedrawn.reset();
    s = withRegionsDirty(std::move(s), false);
    const int64_t start = clock();
    StepResult acc{std::move(s), {}, {}};
    for (size_t i = 0; i < ids.size(); ++i) {
        const int64_t spent = i == 0 ? 0 : clock() - start;
        if (k.drawFor && (i > 0 || *k.drawFor == 0) && spent >= *k.drawFor) {
            acc.state = withRestDue(std::move(acc.state), ids, i, start + spent);
            break;
        }
        const steps::RenderRegion render{ids[i], refreshShare(k, spent)};
        absorb(acc, applyStep(std::move(acc.state), render, clock));
    }
    return acc;
}

StepResult run(AppState s, const ResponseStep &step, const foundation::ClockFn &clock) {
    return std::visit(
        [&](const auto &k) -> StepResult {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, steps::ReportLoading>) {
                return {std::move(s), {responses::progress(false, std::string("Loading"), std::nullopt)}};
            } else if constexpr (std::is_same_v<K, steps::LoadFiles>) {
                return loadFiles(std::move(s), k.filenames, clock);
            } else if constexpr (std::is_same_v<K, steps::CreateCompanionRegions>) {
                return {createCompanionRegions(std::move(s)), {}};
            } else if constexpr (std::is_same_v<K, steps::CreateModeRegions>) {
                VisualMode mode = s.presentation.visualMode;
                std::vector<Response> errors;
                s = createModeRegions(std::move(s), mode, clock, &errors);
                return {std::move(s), {}, std::move(errors)};
            } else if constexpr (std::is_same_v<K, steps::EmitArrangement>) {
                auto out = arrangementResponses(s);
                return {std::move(s), std::move(out)};
            } else if constexpr (std::is_same_v<K, steps::RefreshRegions>) {
                return refreshRegions(std::move(s), k, clock);
            } else if constexpr (std::is_same_v<K, steps::NewSession>) {
                return newSession(std::move(s), clock());
            } else if constexpr (std::is_same_v<K, steps::SetVisualMode>) {
                return setVisualMode(std::move(s), k.mode, clock);
            } else if constexpr (std::is_same_v<K, steps::SetOverlayLevel>) {
                return setOverlayLevel(std::move(s), k.level);
            } else if constexpr (std::is_same_v<K, steps::SetScene>) {
                return setScene(std::move(s), k);
            } else if constexpr (std::is_same_v<K, steps::SetPositions>) {
                return setPositions(std::move(s), k.positions);
            } else if constexpr (std::is_same_v<K, steps::SetReferenceTuningFrequency>) {
                return setReferenceTuningFrequency(std::move(s), k.frequency);
            } else if constexpr (std::is_same_v<K, steps::SetAlignmentReference>) {
                return setAlignmentReference(std::move(s), k.filename, k.method, clock);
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
        } else if (g.kind() == PaneKind::SpectrogramTrackedDetail) {
            late.push_back(id);
        }
    });
    // Walked in ascending id; rendered highest id first.
    std::reverse(late.begin(), late.end());
    late.insert(late.end(), others.rbegin(), others.rend());
    return late;
}

StepResult applyStep(AppState s, const ResponseStep &step, const foundation::ClockFn &clock) {
    StepResult result = run(std::move(s), step, clock);
    Log::info(LogCategory::App, "Updated state after response step:\n%1",
              [&] { return LogArgs{describe(result.state)}; });
    return result;
}

StepResult runAll(AppState s, const std::vector<ResponseStep> &list, const foundation::ClockFn &clock) {
    StepResult acc{std::move(s), {}, {}};
    for (const ResponseStep &step : list) absorb(acc, applyStep(std::move(acc.state), step, clock));
    return acc;
}

}  // namespace state
