/*
 * Checks how a request turns into its list of steps and what running that list does to a state.
 * `stepsForRequest` gives a list of `ResponseStep` variants: the tests compare the variant
 * indices, the render modes of the `RefreshRegions` steps and their `drawFor` budgets against
 * values built from the same step types. Other tests send requests through `dispatchRequest` on a
 * fresh `AppState` and read its responses, fields and log. The last test checks the order that
 * `regionsToRefresh` picks, with the regions dirty and clean.
 */
#include "app/Dispatch.h"
#include "panes/Tunables.h"
#include "tests/support/LogCapture.h"
#include "tests/state/ResponseLines.h"
#include "tests/state/StateFixtures.h"

#include <gtest/gtest.h>

namespace {

namespace rq = protocol::request;
namespace steps = state::steps;
using state::ResponseStep;

// The kinds of a step list, by their alternative's index, and the render
// modes of its refresh steps.
template <class... S>
std::vector<size_t> kinds() {
    // Builds a default-constructed value of each step type and takes its variant index, so the
    // expected list follows the template argument order and matches what `kindsOf` returns; each
    // step type must be default-constructible.
    return {ResponseStep(S{}).index()...};
}

// One entry per step, in list order, so a missing, extra or reordered step fails the comparison.
std::vector<size_t> kindsOf(const std::vector<ResponseStep> &list) {
    std::vector<size_t> out;
    for (const auto &s : list) out.push_back(s.index());
    return out;
}

// Only `RefreshRegions` steps add an entry, so a request with no refresh gives an empty list.
// `LoadFiles` has two refreshes and gives two modes in the order they run.
std::vector<streams::RenderMode> modesOf(const std::vector<ResponseStep> &list) {
    std::vector<streams::RenderMode> out;
    for (const auto &s : list)
        if (auto *r = std::get_if<steps::RefreshRegions>(&s)) out.push_back(r->mode);
    return out;
}

// Budgets are in nanoseconds: 350'000'000 is 350 ms and 100'000'000 is 100 ms. The cases expect
// default `Tunables` to give exactly these.
const streams::RenderMode first = streams::RenderMode::withBudget(350'000'000);
const streams::RenderMode normal = streams::RenderMode::withBudget(100'000'000);
// What the regions hold, computing nothing.
const streams::RenderMode asHeld = streams::RenderMode::nonBlocking();

// `name` only labels the case in failure output through `PrintTo`; `kinds` and `modes` are the
// expected results of the helpers above.
struct StepCase {
    const char *name;
    protocol::Request request;
    std::vector<size_t> kinds;
    std::vector<streams::RenderMode> modes;
};

void PrintTo(const StepCase &c, std::ostream *os) { *os << c.name; }

class StepLists : public ::testing::TestWithParam<StepCase> {};

TEST_P(StepLists, KindsAndRenderModes) {
    panes::Tunables defaults;
    const auto list = app::stepsForRequest(GetParam().request, defaults);
    EXPECT_EQ(kindsOf(list), GetParam().kinds);
    EXPECT_EQ(modesOf(list), GetParam().modes);
}

// `LoadFiles` refreshes first with `normal`, after the companion regions, then with `first`, after
// the mode regions. The two playback requests and `SetAlignmentReference` expect no refresh.
INSTANTIATE_TEST_SUITE_P(
    Requests, StepLists,
    ::testing::Values(
        StepCase{"NewSession", rq::NewSession{}, kinds<steps::NewSession, steps::EmitArrangement>(), {}},
        StepCase{"LoadFiles",
             rq::LoadFiles{{"a.wav"}},
             kinds<steps::LoadFiles, steps::ReportLoading, steps::CreateCompanionRegions, steps::EmitArrangement,
                   steps::RefreshRegions, steps::CreateModeRegions, steps::EmitArrangement, steps::RefreshRegions>(),
             {normal, first}},
        StepCase{"SetReferenceTuningFrequency", rq::SetReferenceTuningFrequency{440},
             kinds<steps::SetReferenceTuningFrequency, steps::RefreshRegions>(), {normal}},
        StepCase{"SetVisualMode", rq::SetVisualMode{state::VisualMode::Stereogram},
             kinds<steps::SetVisualMode, steps::EmitArrangement, steps::RefreshRegions>(), {asHeld}},
        StepCase{"SetTrackedLocation", rq::SetTrackedLocation{"1/a", {state::RealTime(), 0.5}},
             kinds<steps::SetTrackedLocation, steps::RefreshRegions>(), {normal}},
        StepCase{"ClearTrackedLocation", rq::ClearTrackedLocation{"1/a"},
             kinds<steps::ClearTrackedLocation, steps::RefreshRegions>(), {normal}},
        StepCase{"PlayReposition", rq::PlayReposition{state::RealTime()}, kinds<steps::PlayReposition>(), {}},
        StepCase{"PlayContinue", rq::PlayContinue{512, true}, kinds<steps::PlayContinue>(), {}},
        StepCase{"SetOverlayLevel", rq::SetOverlayLevel{state::OverlayLevel::Both},
             kinds<steps::SetOverlayLevel, steps::RefreshRegions>(), {first}},
        StepCase{"SetPositions", rq::SetPositions{{}}, kinds<steps::SetPositions, steps::RefreshRegions>(), {normal}},
        StepCase{"SetScene", rq::SetScene{{10, 10}, true, 96},
             kinds<steps::SetScene, steps::EmitArrangement, steps::RefreshRegions>(), {first}},
        StepCase{"SetAlignmentReference", rq::SetAlignmentReference{"", state::AlignmentMethod::Timewarp},
             kinds<steps::SetAlignmentReference>(), {}}));

// Every refresh of a request draws for at most the normal render budget and
// leaves the panes it has not reached to the idle passes; a mode change's
// answer draws none, its line going out first.
TEST(Dispatch, EveryRefreshOfARequestLimitsTheDrawingOfItsAnswer) {
    // The request order fixes the expected vector: `SetVisualMode` gives one refresh, `LoadFiles`
    // two and each of the other four one, so there are 7 entries.
    const protocol::Request requests[] = {rq::SetVisualMode{state::VisualMode::Stereogram}, rq::LoadFiles{{"a.wav"}},
                                          rq::SetOverlayLevel{state::OverlayLevel::Both}, rq::SetPositions{{}},
                                          rq::SetScene{{10, 10}, true, 96}, rq::ClearTrackedLocation{"1/a"}};
    panes::Tunables defaults;
    std::vector<std::optional<int64_t>> drawFor;
    for (const protocol::Request &request : requests)
        for (const auto &step : app::stepsForRequest(request, defaults))
            if (auto *r = std::get_if<steps::RefreshRegions>(&step)) drawFor.push_back(r->drawFor);
    // Every refresh draws for the normal budget, even those whose mode is `first`. Only the mode
    // change's refresh, entry 0, draws for 0.
    std::vector<std::optional<int64_t>> expected(7, normal.nanos());
    expected[0] = 0;
    EXPECT_EQ(drawFor, expected);
}

// The render modes and the answer's budget come from the tunables the
// dispatch is given (the server's context holds the server's).
TEST(Dispatch, TheRenderModesComeFromTheTunablesGiven) {
    // A tunable value N becomes a budget of N milliseconds: 9 gives 9'000'000 ns and 7 gives
    // 7'000'000 ns. The expected list is normal then first, the `LoadFiles` order.
    panes::Tunables tuned("regionFirstRenderMode=9,regionNormalRenderMode=7");
    const auto list = app::stepsForRequest(rq::LoadFiles{{"a.wav"}}, tuned);
    const std::vector<streams::RenderMode> expected{streams::RenderMode::withBudget(7'000'000),
                                                    streams::RenderMode::withBudget(9'000'000)};
    EXPECT_EQ(modesOf(list), expected);
    for (const auto &step : list) {
        if (auto *r = std::get_if<steps::RefreshRegions>(&step)) {
            EXPECT_EQ(r->drawFor, 7'000'000);
        }
    }
}

// A request through a state reads its context's tunables (nothing before
// the log capture: the logger's verdicts hold for the process).
TEST(Dispatch, ARequestReadsTheTunablesOfTheStatesContext) {
    // Passes when the tunable's log line appears exactly once; a value of 3 is logged as
    // "with-budget 0.003" seconds.
    testsupport::expectLog(
        "app",
        [] {
            // The context is made inside the capture, so its tunable is read and logged where the
            // check can see it.
            const auto context = state::ServerContext::make(storage::TempFolder(), "regionNormalRenderMode=3");
            app::dispatchRequest(state::AppState::create(context, 0), rq::SetPositions{{}}, statetest::stepClock);
        },
        [](const std::string &log) -> std::string {
            const char *line = "[app] Tunable [regionNormalRenderMode] set to with-budget 0.003\n";
            return testsupport::occurrences(log, line) == 1 ? "" : "the context's tunable not read by the dispatch";
        });
}

// The step list holds an `EmitArrangement`, but on a state just created the only response expected
// is the success line.
TEST(Dispatch, NewSessionAnswersOnlySuccessWhileJustCreated) {
    auto r = app::dispatchRequest(state::AppState::create(state::ServerContext::make(), 0), rq::NewSession{},
                                  statetest::stepClock);
    EXPECT_EQ(statetest::linesOf(r.responses), statetest::Lines{statetest::successLine});
}

// With nothing playing, a play-continue is answered with `playback-complete` rather than a block.
TEST(Dispatch, PlayContinueWithoutPlaybackIsComplete) {
    auto r = app::dispatchRequest(state::AppState::create(state::ServerContext::make(), 0),
                                  rq::PlayContinue{1024, false}, statetest::stepClock);
    EXPECT_EQ(statetest::linesOf(r.responses), statetest::Lines{R"({"response-type":"playback-complete"})"});
}

TEST(Dispatch, RequestValuesReachTheState) {
    state::AppState s = state::AppState::create(state::ServerContext::make(), 0);
    // The `SetScene` fields land as width 640, height 360 and dpi 144, and the `false` becomes
    // `withAlignmentRegions`.
    s = app::dispatchRequest(std::move(s), rq::SetScene{{640, 360}, false, 144}, statetest::stepClock).state;
    s = app::dispatchRequest(std::move(s),
                               rq::SetPositions{{{state::RealTime::fromSeconds(3), state::RealTime::fromSeconds(0.1)}}},
                               statetest::stepClock)
            .state;
    EXPECT_EQ(s.presentation.sizeHint.width, 640);
    EXPECT_EQ(s.presentation.sizeHint.height, 360);
    EXPECT_EQ(s.presentation.dpi, 144);
    EXPECT_FALSE(s.presentation.withAlignmentRegions);
    EXPECT_EQ(s.presentation.defaultPosition.centre, state::RealTime::fromSeconds(3));
    // `SetPositions` ends in a refresh step, which leaves the flag false.
    EXPECT_FALSE(s.status.regionsDirty);  // the refresh step cleared it
}

TEST(Refresh, DirtyStateRendersLateKindsFirstThenTheRestHighestIdFirst) {
    using K = state::PaneKind;
    state::AppState s = state::AppState::create(state::ServerContext::make(), 0);
    const K kinds[] = {K::Waveform, K::SpectrogramTrackedDetail, K::VerticalScale,
                       K::Metadata, K::TimeRulerLabels, K::Alignment};
    for (int64_t id = 1; id <= 6; ++id) s = statetest::withRegion(std::move(s), id, 1, kinds[id - 1]);
    s.status.regionsDirty = true;
    // With the regions dirty, regions 5 (`TimeRulerLabels`) and 2 (`SpectrogramTrackedDetail`)
    // come first, higher id first. The rest follow by descending id: 6, 4, 3, 1.
    EXPECT_EQ(state::regionsToRefresh(s), (std::vector<int64_t>{5, 2, 6, 4, 3, 1}));
    s.status.regionsDirty = false;
    // With the state clean, only region 2, the `SpectrogramTrackedDetail` one, is expected.
    EXPECT_EQ(state::regionsToRefresh(s), std::vector<int64_t>{2});
}

}  // namespace
