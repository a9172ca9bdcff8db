#include "foundation/Clock.h"
#include "panes/RegionWork.h"
#include "state/Redraws.h"
#include "state/StateOps.h"
#include "summary/Work.h"
#include "tests/state/StateFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace statetest;
using summary::Progress;
namespace Clock = foundation::Clock;

constexpr int64_t ms = Clock::nanosPerMilli;

AppState fresh() { return AppState::create({}, 0); }

AppState withRedrawDue(AppState s, int64_t due, std::vector<int64_t> ids) {
    s.status.pendingRedraws = state::inserted(std::move(s.status.pendingRedraws), due, std::move(ids));
    return s;
}

TEST(Redraws, ElapsedOnesAreExtractedOnceEachInDueOrder) {
    AppState s = withRedrawDue(withRedrawDue(withRedrawDue(fresh(), 100, {5, 3}), 200, {3, 7}), 300, {9});
    auto [after, ids] = state::withElapsedRedrawsExtracted(s, 200);
    EXPECT_EQ(ids, (std::vector<int64_t>{5, 3, 7}));
    EXPECT_EQ(state::keys(after.status.pendingRedraws), std::vector<int64_t>{300});

    auto [unchanged, none] = state::withElapsedRedrawsExtracted(s, 99);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(state::count(unchanged.status.pendingRedraws), 3);
}

TEST(Redraws, ScheduledTwiceAtTheSameTimeIsRenderedOnce) {
    AppState s = state::withRedrawScheduled(state::withRedrawScheduled(fresh(), 4, 1000), 4, 1000);
    EXPECT_EQ(state::count(s.status.pendingRedraws), 1);
    auto [after, ids] = state::withElapsedRedrawsExtracted(s, 1000);
    EXPECT_EQ(ids, std::vector<int64_t>{4});
}

// A pitch-track region whose column work is under way until `done`.
AppState withFillingTrack(AppState s, int64_t id, const summary::StatusCell &status) {
    s = withRegion(std::move(s), id, 1, state::RendererKind::PitchTrack, {state::VisualMode::PitchTrack});
    state::Region g = *state::lookup(s.regions, id);
    summary::ColumnWork columns;
    columns.status = status;
    g.work = std::make_shared<panes::RegionWork>(panes::PitchTrackPane{columns, nullptr});
    s.regions = state::inserted(s.regions, id, g);
    return s;
}

TEST(Redraws, HeldBackByHalfTheFillingTimeUntilTheWorkIsDone) {
    const int64_t s0 = 1000 * ms;
    auto status = summary::columnStatusCell();
    AppState s = withFillingTrack(fresh(), 4, status);
    const auto dueTimes = [](const AppState &a) { return state::keys(a.status.pendingRedraws); };

    // Filling: the first drawing is redrawn at once, later ones after half
    // the time since that first one.
    s = state::withDrawingNoted(s, 4, false, true, s0);
    EXPECT_EQ(dueTimes(s), std::vector<int64_t>{s0});
    s = state::withElapsedRedrawsExtracted(s, s0).first;
    s = state::withDrawingNoted(s, 4, false, true, s0 + 400 * ms);
    EXPECT_EQ(dueTimes(s), std::vector<int64_t>{s0 + 600 * ms});

    // Still filling: nothing is brought forward.
    EXPECT_EQ(dueTimes(state::withFinishedRegionsDue(s, s0 + 500 * ms)), std::vector<int64_t>{s0 + 600 * ms});
    // The work done: the held redraw falls due now.
    status->progress = Progress::complete();
    AppState done = state::withFinishedRegionsDue(s, s0 + 500 * ms);
    EXPECT_EQ(dueTimes(done), std::vector<int64_t>{s0 + 500 * ms});
    EXPECT_EQ(state::withElapsedRedrawsExtracted(done, s0 + 500 * ms).second, std::vector<int64_t>{4});

    // A final drawing ends the stretch: the next one starts afresh.
    s = state::withDrawingNoted(done, 4, true, false, s0 + 500 * ms);
    EXPECT_FALSE(s.status.fillingSince.contains(4));
    status->progress = Progress::unknown();
    s = state::withDrawingNoted(state::withElapsedRedrawsExtracted(s, s0 + 500 * ms).first, 4, false, true,
                                s0 + 900 * ms);
    EXPECT_EQ(dueTimes(s), std::vector<int64_t>{s0 + 900 * ms});
}

TEST(Redraws, DrawingsOfRegionsWithoutIdleWorkAreNotHeld) {
    // A pane that fills from its drawings' own reads (no idle work): redrawn
    // at once each time, and never brought forward.
    AppState s = withRegion(fresh(), 6, 1, state::RendererKind::MelodicRangeSpectrogram);
    s = state::withDrawingNoted(s, 6, false, false, 1000 * ms);
    s = state::withDrawingNoted(state::withElapsedRedrawsExtracted(s, 1000 * ms).first, 6, false, false, 3000 * ms);
    EXPECT_EQ(state::keys(s.status.pendingRedraws), std::vector<int64_t>{3000 * ms});
    EXPECT_FALSE(s.status.fillingSince.contains(6));
    s = state::withRedrawScheduled(s, 6, 9000 * ms);
    EXPECT_EQ(state::keys(state::withFinishedRegionsDue(s, 3500 * ms).status.pendingRedraws),
              (std::vector<int64_t>{3000 * ms, 9000 * ms}));
}

}  // namespace
