#include "foundation/Clock.h"
#include "panes/RegionWork.h"
#include "state/Arrangement.h"
#include "state/Redraws.h"
#include "state/StateOps.h"
#include "summary/Work.h"
#include "tests/state/StateFixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace {

using namespace statetest;
using summary::Progress;
namespace Clock = foundation::Clock;

constexpr int64_t ms = Clock::nanosPerMilli;

AppState freshState() { return AppState::create(state::ServerContext::make(), 0); }

AppState withRedrawDue(AppState s, int64_t due, std::vector<int64_t> ids) {
    s.status.pendingRedraws = state::inserted(std::move(s.status.pendingRedraws), due, std::move(ids));
    return s;
}

// Takes every redraw due at `now` out, as a pass with time to draw them all.
AppState withDueTaken(AppState s, int64_t now) {
    for (int64_t id : state::dueRedraws(s, now)) s = state::withRedrawTaken(std::move(s), id, now);
    return s;
}

TEST(Redraws, DueOnesAreListedOnceEachAndTakenOutOneByOne) {
    // No recordings: nothing is arranged, so the due ones go in due order.
    AppState s = withRedrawDue(withRedrawDue(withRedrawDue(freshState(), 100, {5, 3}), 200, {3, 7}), 300, {9});
    EXPECT_EQ(state::dueRedraws(s, 200), (std::vector<int64_t>{5, 3, 7}));
    EXPECT_TRUE(state::dueRedraws(s, 99).empty());

    // Taking one out leaves the others due, and its later redraws pending.
    AppState took = state::withRedrawTaken(s, 3, 200);
    EXPECT_EQ(state::dueRedraws(took, 200), (std::vector<int64_t>{5, 7}));
    EXPECT_EQ(took.status.lastRedrawn, 3);
    EXPECT_EQ(state::dueRedraws(state::withRedrawTaken(s, 3, 200), 300), (std::vector<int64_t>{5, 7, 9}));
    EXPECT_EQ(state::keys(withDueTaken(s, 200).status.pendingRedraws), std::vector<int64_t>{300});
}

TEST(Redraws, ScheduledTwiceAtTheSameTimeIsRenderedOnce) {
    AppState s = state::withRedrawScheduled(state::withRedrawScheduled(freshState(), 4, 1000), 4, 1000);
    EXPECT_EQ(state::count(s.status.pendingRedraws), 1);
    EXPECT_EQ(state::dueRedraws(s, 1000), std::vector<int64_t>{4});
}

// Three recordings: the first with regions 11 and 12 (12 made later, so
// listed first), the second with 21, the third with 31; and region 40, of
// the first recording but bound to another mode, so not arranged.
AppState arranged() {
    AppState s = freshState();
    for (const char *f : {"a.wav", "b.wav", "c.wav"}) s = withRecording(std::move(s), f);
    const std::pair<int64_t, int64_t> regions[] = {{11, 1}, {12, 1}, {21, 2}, {31, 3}};
    for (auto [id, recording] : regions) {
        s = withRegion(std::move(s), id, recording, state::PaneKind::Metadata);
        s = state::withRegionInRecording(std::move(s), id, recording);
    }
    s = withRegion(std::move(s), 40, 1, state::PaneKind::Metadata, {state::VisualMode::Stereogram});
    return state::withRegionInRecording(std::move(s), 40, 1);
}

TEST(Redraws, DueOnesGoInTheArrangementsOrderRoundFromTheLastRedrawn) {
    // Due in another order than the arrangement's.
    AppState s = withRedrawDue(withRedrawDue(arranged(), 100, {40, 31, 21}), 200, {11, 12});
    ASSERT_EQ(state::arrangementOrder(s), (std::vector<int64_t>{12, 11, 21, 31}));
    const struct {
        std::optional<int64_t> last;
        std::vector<int64_t> order;
    } cases[] = {
        {std::nullopt, {12, 11, 21, 31, 40}},
        {12, {11, 21, 31, 12, 40}},
        {31, {12, 11, 21, 31, 40}},
        {40, {12, 11, 21, 31, 40}},  // not arranged: from the top
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.last.value_or(-1));
        s.status.lastRedrawn = c.last;
        EXPECT_EQ(state::dueRedraws(s, 200), c.order);
    }
    // A region drawn in one pass and due again waits for those due with it.
    AppState drawn = state::withRedrawTaken(state::withRedrawTaken(s, 12, 200), 11, 200);
    drawn = withRedrawDue(std::move(drawn), 250, {12});
    EXPECT_EQ(state::dueRedraws(drawn, 250), (std::vector<int64_t>{21, 31, 12, 40}));
}

// A pitch-track region whose column work is under way until `done`.
AppState withFillingTrack(AppState s, int64_t id, const summary::StatusCell &status) {
    s = withRegion(std::move(s), id, 1, state::PaneKind::PitchTrack, {state::VisualMode::PitchTrack});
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
    AppState s = withFillingTrack(freshState(), 4, status);
    const auto dueTimes = [](const AppState &a) { return state::keys(a.status.pendingRedraws); };

    // Filling: the first drawing is redrawn at once, later ones after half
    // the time since that first one.
    s = state::withDrawingNoted(s, 4, false, true, s0);
    EXPECT_EQ(dueTimes(s), std::vector<int64_t>{s0});
    s = withDueTaken(s, s0);
    s = state::withDrawingNoted(s, 4, false, true, s0 + 400 * ms);
    EXPECT_EQ(dueTimes(s), std::vector<int64_t>{s0 + 600 * ms});

    // Still filling: nothing is brought forward.
    EXPECT_EQ(dueTimes(state::withFinishedRegionsDue(s, s0 + 500 * ms)), std::vector<int64_t>{s0 + 600 * ms});
    // The work done: the held redraw falls due now.
    status->progress = Progress::complete();
    AppState done = state::withFinishedRegionsDue(s, s0 + 500 * ms);
    EXPECT_EQ(dueTimes(done), std::vector<int64_t>{s0 + 500 * ms});
    EXPECT_EQ(state::dueRedraws(done, s0 + 500 * ms), std::vector<int64_t>{4});

    // A final drawing ends the stretch: the next one starts afresh.
    s = state::withDrawingNoted(done, 4, true, false, s0 + 500 * ms);
    EXPECT_FALSE(s.status.fillingSince.contains(4));
    status->progress = Progress::unknown();
    s = state::withDrawingNoted(withDueTaken(s, s0 + 500 * ms), 4, false, true,
                                s0 + 900 * ms);
    EXPECT_EQ(dueTimes(s), std::vector<int64_t>{s0 + 900 * ms});
}

TEST(Redraws, ALongFillIsRedrawnOnASteadyBeat) {
    // The hold grows with the filling time up to its bound, and stays there
    // however long the pane fills.
    constexpr int64_t second = Clock::nanosPerSecond;
    const struct {
        int64_t filling, hold;
    } cases[] = {{0, 0},
                 {2 * second, second},
                 {8 * second - 2, state::longestFillingHold - 1},
                 {8 * second, state::longestFillingHold},
                 {3600 * second, state::longestFillingHold}};
    const int64_t s0 = 1000 * second;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filling);
        AppState s = withFillingTrack(freshState(), 4, summary::columnStatusCell());
        s = withDueTaken(state::withDrawingNoted(s, 4, false, true, s0), s0);
        s = state::withDrawingNoted(s, 4, false, true, s0 + c.filling);
        EXPECT_EQ(state::keys(s.status.pendingRedraws), std::vector<int64_t>{s0 + c.filling + c.hold});
    }
}

TEST(Redraws, DrawingsOfRegionsWithoutIdleWorkAreNotHeld) {
    // A pane that fills from its drawings' own reads (no idle work): redrawn
    // at once each time, and never brought forward.
    AppState s = withRegion(freshState(), 6, 1, state::PaneKind::MelodicRangeSpectrogram);
    s = state::withDrawingNoted(s, 6, false, false, 1000 * ms);
    s = state::withDrawingNoted(withDueTaken(s, 1000 * ms), 6, false, false, 3000 * ms);
    EXPECT_EQ(state::keys(s.status.pendingRedraws), std::vector<int64_t>{3000 * ms});
    EXPECT_FALSE(s.status.fillingSince.contains(6));
    s = state::withRedrawScheduled(s, 6, 9000 * ms);
    EXPECT_EQ(state::keys(state::withFinishedRegionsDue(s, 3500 * ms).status.pendingRedraws),
              (std::vector<int64_t>{3000 * ms, 9000 * ms}));
}

}  // namespace
