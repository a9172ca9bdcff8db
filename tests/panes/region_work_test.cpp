#include "panes/RegionWork.h"

#include <gtest/gtest.h>

#include "tests/panes/PaneFixtures.h"
#include "tests/summary/TowerTestSupport.h"

namespace {

using panes::Renderer;
using panes::RendererKind;
using summary::Progress;
using towertest::FakeBuilder;
using towertest::FakeSource;
using towertest::sourceOf;

constexpr int64_t ms = 1000000;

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
    for (const Renderer &r : {Renderer(panes::MelodicRangePane{a, {}}), Renderer(panes::ReassigningPane{b, {}})}) {
        EXPECT_FALSE(panes::hasWork(r));
        EXPECT_EQ(panes::performWork(r, 40 * ms), Progress::complete());
    }
    EXPECT_TRUE(baseA->reads.empty());
    EXPECT_TRUE(baseB->reads.empty());
    for (RendererKind kind : {RendererKind::Metadata, RendererKind::VerticalScale, RendererKind::Alignment,
                              RendererKind::SpectrogramTrackedDetail, RendererKind::Waveform}) {
        const Renderer r(panetest::emptyPane(kind));
        EXPECT_FALSE(panes::hasWork(r)) << panes::paneTitle(kind);
        EXPECT_EQ(panes::performWork(r, 40 * ms), Progress::complete()) << panes::paneTitle(kind);
    }
}

TEST(PerformRegionWorkFor, TowerKindsWorkTheirTowers) {
    auto [a, baseA] = fakeTower(100000);
    auto [b, baseB] = fakeTower(100000);
    auto [c, baseC] = fakeTower(100000);
    const Renderer wave(panes::WaveformPane{{a, b, c}, nullptr});
    towertest::FakeClock clock;
    EXPECT_TRUE(panes::hasWork(wave));
    EXPECT_EQ(panes::performWork(wave, 40 * ms, clock.fn()), Progress::unknown());
    EXPECT_EQ(baseA->reads.size() + baseB->reads.size() + baseC->reads.size(), 3u);

    auto [d, baseD] = fakeTower(10);
    const Renderer cq(panes::CQSpectrogramPane{d, {}});
    EXPECT_TRUE(panes::hasWork(cq));
    // 10 frames: one step reaches the end of every level.
    EXPECT_EQ(panes::performWork(cq, 40 * ms, clock.fn()), Progress::complete());
    EXPECT_EQ(baseD->reads.size(), 1u);
    EXPECT_FALSE(panes::hasWork(cq));
}

TEST(PerformRegionWorkFor, ColumnKindsWorkTheirColumns) {
    summary::ColumnWork columns;
    columns.readToEnd = [](int64_t start, const streams::RenderMode &) { return summary::WorkRead{start, 4, true}; };
    const Renderer r(panes::VectrogramPane{columns, nullptr});
    EXPECT_TRUE(panes::hasWork(r));
    EXPECT_EQ(panes::performWork(r, 40 * ms), Progress::complete());
    EXPECT_EQ(columns.status->position, 4);
    EXPECT_FALSE(panes::hasWork(r));
}

TEST(PerformRegionWorkFor, AFailedRendererHasNoWorkAndReadsNothing) {
    auto [t, base] = fakeTower(100);
    Renderer r(panes::LogMagnitudePane{t, {}});
    r.workFailed = true;
    EXPECT_FALSE(panes::hasWork(r));
    EXPECT_EQ(panes::performWork(r, 40 * ms), Progress::complete());
    EXPECT_TRUE(base->reads.empty());
}

}  // namespace
