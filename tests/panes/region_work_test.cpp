#include "panes/RegionWork.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/panes/PaneFixtures.h"
#include "tests/summary/TowerTestSupport.h"

namespace {

using panes::RegionWork;
using panes::PaneKind;
using summary::Progress;
using towertest::FakeBuilder;
using towertest::FakeSource;
using towertest::sourceOf;

constexpr int64_t nsPerMs = 1000000;

// A tower over a fake base of `length` frames and the base itself.
std::pair<summary::TowerWork, std::shared_ptr<FakeSource>> fakeTower(int64_t length) {
    auto base = std::make_shared<FakeSource>();
    base->length = length;
    static FakeBuilder builder(0);
    builder.baseLength = length;
    summary::TowerWork t;
    t.rate = 1000.0;
    t.tower = summary::SummaryTower::make("t", {{1000.0, 1, sourceOf(base, 1000.0)}}, {4}, false, builder.builder());
    return {t, base};
}

TEST(PerformRegionWorkFor, KindsWithoutWorkReadNothingAndAreComplete) {
    // The melodic-range and reassigning towers fill from their drawings' reads.
    auto [a, baseA] = fakeTower(100);
    auto [b, baseB] = fakeTower(100);
    for (panes::Pane pane : {panes::Pane(panes::MelodicRangePane{a, {}}), panes::Pane(panes::ReassigningPane{b, {}})}) {
        RegionWork r(std::move(pane));
        EXPECT_FALSE(r.hasWork());
        EXPECT_EQ(r.advance(40 * nsPerMs, foundation::Clock::now), Progress::complete());
    }
    EXPECT_TRUE(baseA->reads.empty());
    EXPECT_TRUE(baseB->reads.empty());
    for (PaneKind kind : {PaneKind::Metadata, PaneKind::VerticalScale, PaneKind::Alignment,
                          PaneKind::SpectrogramTrackedDetail, PaneKind::Waveform}) {
        RegionWork r(panetest::emptyPane(kind));
        EXPECT_FALSE(r.hasWork()) << panes::paneTitle(kind);
        EXPECT_EQ(r.advance(40 * nsPerMs, foundation::Clock::now), Progress::complete()) << panes::paneTitle(kind);
    }
}

TEST(PerformRegionWorkFor, TowerKindsWorkTheirTowers) {
    auto [a, baseA] = fakeTower(100000);
    auto [b, baseB] = fakeTower(100000);
    auto [c, baseC] = fakeTower(100000);
    RegionWork wave(panes::WaveformPane{{a, b, c}});
    towertest::FakeClock clock;
    EXPECT_TRUE(wave.hasWork());
    EXPECT_EQ(wave.advance(40 * nsPerMs, clock.fn()), Progress::unknown());
    EXPECT_EQ(baseA->reads.size() + baseB->reads.size() + baseC->reads.size(), 3u);

    auto [d, baseD] = fakeTower(10);
    RegionWork cq(panes::CQSpectrogramPane{d, {}});
    EXPECT_TRUE(cq.hasWork());
    // 10 frames: one step reaches the end of every level.
    EXPECT_EQ(cq.advance(40 * nsPerMs, clock.fn()), Progress::complete());
    EXPECT_EQ(baseD->reads.size(), 1u);
    EXPECT_FALSE(cq.hasWork());
}

TEST(PerformRegionWorkFor, ColumnKindsWorkTheirColumns) {
    summary::ColumnWork columns;
    columns.readToEnd = [](int64_t start, const streams::RenderMode &) { return summary::WorkRead{start, 4, true}; };
    RegionWork r(panes::VectrogramPane{columns, nullptr});
    EXPECT_TRUE(r.hasWork());
    EXPECT_EQ(r.advance(40 * nsPerMs, foundation::Clock::now), Progress::complete());
    EXPECT_EQ(columns.status->position, 4);
    EXPECT_FALSE(r.hasWork());
}

TEST(PerformRegionWorkFor, FailedWorkRunsItsEndActionsOnceAndReadsNothing) {
    auto [t, base] = fakeTower(100);
    int ended = 0;
    RegionWork r(panes::LogMagnitudePane{t, {}}, panes::EndWork{[&] { ++ended; }, [&] { ended += 10; }});
    EXPECT_TRUE(r.hasWork());
    EXPECT_EQ(r.endActions(), 2u);
    r.fail();
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(ended, 11);
    EXPECT_EQ(r.endActions(), 0u);
    EXPECT_FALSE(r.hasWork());
    EXPECT_EQ(r.advance(40 * nsPerMs, foundation::Clock::now), Progress::complete());
    EXPECT_TRUE(base->reads.empty());
    // A second failure has nothing left to end.
    r.fail();
    EXPECT_EQ(ended, 11);
}

// A work made again after a failure for lack of room keeps the record it
// went with until it has succeeded: a drawing complete while its work goes
// on (it draws only the part it shows) is not that, and its failure then
// is the next of the streak; a drawing complete once the work is done is.
TEST(PerformRegionWorkFor, AWorkMadeAgainKeepsItsRecordUntilItIsDoneAndDrawnComplete) {
    storage::Room room([] { return std::optional<int64_t>(0); });
    const foundation::ClockFn clock = [] { return int64_t{0}; };
    const foundation::Failed full{foundation::FailureKind::Fail, "Fail: full", ENOSPC};
    auto [t, base] = fakeTower(100000);
    RegionWork r(panes::LogMagnitudePane{t, {}});
    r.goesAgainAfter(storage::wentAgain(*room.noRoom(full, clock)));
    towertest::FakeClock steps;
    EXPECT_EQ(r.advance(40 * nsPerMs, steps.fn()), Progress::unknown());
    r.drawnComplete();
    ASSERT_TRUE(r.lackOfRoom()) << "its work goes on";
    r.fail(room.noRoom(full, clock, r.lackOfRoom()));
    ASSERT_TRUE(r.waitsForRoom());
    EXPECT_EQ(r.waitsForRoom()->streak, 2);

    auto [d, baseD] = fakeTower(10);
    RegionWork done(panes::LogMagnitudePane{d, {}});
    done.goesAgainAfter(storage::wentAgain(*room.noRoom(full, clock)));
    EXPECT_EQ(done.advance(40 * nsPerMs, steps.fn()), Progress::complete());
    done.drawnComplete();
    EXPECT_FALSE(done.lackOfRoom()) << "it succeeded";
}

}  // namespace
