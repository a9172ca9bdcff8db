/*
 * Checks scheduler::performRegionWorkFor across renderer kinds. Kinds without idle work return
 * complete without reading their towers, while tower kinds step their towers over fake sources
 * under a fake clock. The vectrogram kind advances its column work instead. Each region is built
 * bare from a kind and a renderer, and the fake bases record every read so the tests can count
 * them.
 */
#include "scheduler/RegionWork.h"
#include "state/Renderer.h"

#include <gtest/gtest.h>

#include "tests/summary/TowerTestSupport.h"

namespace {

using scheduler::Progress;
using state::Region;
using state::Renderer;
using state::RendererKind;
using towertest::FakeBuilder;
using towertest::FakeSource;
using towertest::sourceOf;

// Nanoseconds in a millisecond; the budgets below are 40 ms.
constexpr int64_t ms = 1000000;

// A tower over a fake base of `length` frames and the base itself.
std::pair<summary::TowerWork, std::shared_ptr<FakeSource>> fakeTower(int64_t length) {
    auto base = std::make_shared<FakeSource>();
    base->length = length;
    // Static, so one builder serves every call and lives past this function; each call resets its
    // baseLength to the new length.
    static FakeBuilder builder(0);
    builder.baseLength = length;
    summary::TowerWork t;
    t.rate = 1000.0;
    t.tower = summary::SummaryTower::make("t", {{1000.0, 1, sourceOf(base, 1000.0)}}, {4}, false, builder.builder());
    return {t, base};
}

Region regionOf(RendererKind kind, std::shared_ptr<Renderer> r) {
    Region g;
    g.kind = kind;
    g.renderer = std::move(r);
    return g;
}

TEST(PerformRegionWorkFor, KindsWithoutWorkReadNothingAndAreComplete) {
    for (RendererKind kind : {RendererKind::MelodicRangeSpectrogram, RendererKind::ReassigningSpectrogram,
                              RendererKind::Metadata, RendererKind::VerticalScale}) {
        auto [t, base] = fakeTower(100);
        auto r = std::make_shared<Renderer>();
        r->towers = {t};
        // Even with a tower attached, these kinds read nothing from the base.
        EXPECT_EQ(scheduler::performRegionWorkFor(regionOf(kind, r), 40 * ms), Progress::complete());
        EXPECT_TRUE(base->reads.empty());
    }
    // A waveform region with a null renderer still reports complete.
    EXPECT_EQ(scheduler::performRegionWorkFor(regionOf(RendererKind::Waveform, nullptr), 40 * ms), Progress::complete());
}

TEST(PerformRegionWorkFor, TowerKindsWorkTheirTowers) {
    auto [a, baseA] = fakeTower(100000);
    auto [b, baseB] = fakeTower(100000);
    auto [c, baseC] = fakeTower(100000);
    auto wave = std::make_shared<Renderer>();
    wave->towers = {a, b, c};
    towertest::FakeClock clock;
    // With three 100000-frame towers, one 40 ms step on the fake clock stops after three base
    // reads in total, leaving progress unknown rather than complete.
    EXPECT_EQ(scheduler::performRegionWorkFor(regionOf(RendererKind::Waveform, wave), 40 * ms, clock.fn()),
              Progress::unknown());
    EXPECT_EQ(baseA->reads.size() + baseB->reads.size() + baseC->reads.size(), 3u);

    auto [d, baseD] = fakeTower(10);
    auto cq = std::make_shared<Renderer>();
    cq->towers = {d};
    // 10 frames: one step reaches the end of every level.
    EXPECT_EQ(scheduler::performRegionWorkFor(regionOf(RendererKind::CQSpectrogram, cq), 40 * ms, clock.fn()),
              Progress::complete());
    EXPECT_EQ(baseD->reads.size(), 1u);
}

TEST(PerformRegionWorkFor, ColumnKindsWorkTheirColumns) {
    auto r = std::make_shared<Renderer>();
    r->columns = summary::ColumnWork{};
    // The stub returns a WorkRead of start, 4 and true, so a single call completes the work and
    // leaves the status position at 4.
    r->columns->readToEnd = [](int64_t start, const streams::RenderMode &) { return summary::WorkRead{start, 4, true}; };
    EXPECT_EQ(scheduler::performRegionWorkFor(regionOf(RendererKind::Vectrogram, r), 40 * ms), Progress::complete());
    EXPECT_EQ(r->columns->status->position, 4);
}

}  // namespace
