#include "summary/RegionWork.h"

#include <gtest/gtest.h>

#include <memory>

#include "foundation/Failure.h"
#include "tests/summary/TowerTestSupport.h"
#include "tests/support/StderrCapture.h"

namespace {

using foundation::RealTime;
using streams::RenderMode;
using summary::Progress;
using summary::SummaryTower;
using summary::TowerWork;
using summary::WorkStatus;
using towertest::FakeBuilder;
using towertest::FakeClock;
using towertest::FakeSource;
using towertest::sourceOf;
namespace RegionWork = summary::RegionWork;

constexpr int64_t ms = 1000000;

TowerWork handle(double rate, bool columnar, std::optional<RealTime> hint) {
    TowerWork t;
    t.rate = rate;
    t.columnar = columnar;
    t.durationHint = hint;
    return t;
}

TEST(BlockSizeFor, BaseOrAThousandthOfTheHintAsAPowerOfTwo) {
    EXPECT_EQ(RegionWork::blockSizeFor(handle(1000.0, false, std::nullopt)), 32768);
    EXPECT_EQ(RegionWork::blockSizeFor(handle(1000.0, true, std::nullopt)), 128);
    EXPECT_EQ(RegionWork::blockSizeFor(handle(1000.0, false, RealTime::fromSeconds(10000.0))), 32768);
    EXPECT_EQ(RegionWork::blockSizeFor(handle(1000.0, false, RealTime::fromSeconds(100000.0))), 131072);
    EXPECT_EQ(RegionWork::blockSizeFor(handle(1000.0, true, RealTime::fromSeconds(1000.0))), 1024);
}

// A tower over a fake base of `length` frames with synthetic fake levels.
struct Fixture {
    explicit Fixture(int64_t length, std::vector<int64_t> spans, std::optional<RealTime> hint = std::nullopt,
                     std::vector<int64_t> overview = {})
        : builder(length), base(std::make_shared<FakeSource>()) {
        base->length = length;
        tower = SummaryTower::make("t", {{1000.0, 1, sourceOf(base, 1000.0)}}, spans, false, builder.builder(),
                                   overview);
        work.rate = 1000.0;
        work.id = 7;
        work.tower = tower;
        work.durationHint = hint;
    }
    FakeBuilder builder;
    std::shared_ptr<FakeSource> base;
    std::shared_ptr<SummaryTower> tower;
    TowerWork work;
    FakeClock clock;
};

TEST(WorkTower, EachLevelIsAskedForOneBlockOfBaseFramesOnceTheLevelBelowHoldsThem) {
    Fixture f(1000000, {4096, 65536});
    summary::workTower(f.work, 32768, 40 * ms, f.clock.fn());
    EXPECT_EQ(f.base->reads, (std::vector<std::pair<int64_t, int64_t>>{{0, 32768}}));
    EXPECT_EQ(f.builder.made[0]->reads, (std::vector<std::pair<int64_t, int64_t>>{{0, 8}}));
    // Half of the top level's first summary is below it: it waits.
    EXPECT_TRUE(f.builder.made[1]->reads.empty());
    // Each read gets an even share of the budget, as with-budget.
    EXPECT_EQ(f.base->modes[0], RenderMode::withBudget(13333333));
    // Fill positions move on; the status cell follows the base.
    EXPECT_EQ(f.tower->fill(1).position, 8);
    EXPECT_EQ(*f.work.status, (WorkStatus{32768, Progress::unknown()}));
    summary::workTower(f.work, 32768, 40 * ms, f.clock.fn());
    EXPECT_EQ(f.base->reads.back(), (std::pair<int64_t, int64_t>{32768, 32768}));
    EXPECT_EQ(f.builder.made[0]->reads.back(), (std::pair<int64_t, int64_t>{8, 8}));
    EXPECT_EQ(f.builder.made[1]->reads, (std::vector<std::pair<int64_t, int64_t>>{{0, 1}}));
}

TEST(WorkTower, ALevelAsksOnlyForWhatTheLevelBelowHoldsWholeUntilItsEnd) {
    // The base gives 100 frames a step under a budget; 1000 frames in all.
    Fixture f(1000, {4, 64});
    f.base->perRead = 100;
    summary::workTower(f.work, 512, 40 * ms, f.clock.fn());
    EXPECT_EQ(f.builder.made[0]->reads, (std::vector<std::pair<int64_t, int64_t>>{{0, 25}}));
    EXPECT_EQ(f.builder.made[1]->reads, (std::vector<std::pair<int64_t, int64_t>>{{0, 1}}));
    for (int step = 0; step < 8; ++step) summary::workTower(f.work, 512, 40 * ms, f.clock.fn());
    // 900 frames: 225 summaries of 4 and 14 of 64 (896 frames) whole.
    EXPECT_EQ(f.tower->fill(1).position, 225);
    EXPECT_EQ(f.tower->fill(2).position, 14);
    EXPECT_EQ(f.builder.made[1]->reads.back(), (std::pair<int64_t, int64_t>{12, 2}));
    // The base reaches its end: the levels above may ask for their last,
    // partial summaries.
    Progress p = Progress::unknown();
    for (int step = 0; step < 4 && !p.isComplete(); ++step) p = summary::workTower(f.work, 512, 40 * ms, f.clock.fn());
    EXPECT_EQ(p, Progress::complete());
    EXPECT_EQ(f.tower->fill(1).position, 250);
    EXPECT_EQ(f.tower->fill(2).position, 16);
}

TEST(WorkTower, CompletesOnlyWhenEveryLevelCameBackFinalAndShort) {
    Fixture f(100, {4, 16});
    testsupport::StderrLogCapture capture;
    // Ask exactly what each level holds: final but not short, so not complete.
    Progress first = summary::workTower(f.work, 100 - 4, 40 * ms, f.clock.fn());
    EXPECT_EQ(first, Progress::unknown());
    Progress second = summary::workTower(f.work, 64, 40 * ms, f.clock.fn());
    std::vector<std::string> lines = capture.lines();
    EXPECT_EQ(second, Progress::complete());
    EXPECT_EQ(f.work.status->progress, Progress::complete());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO: [summarytower] SummaryTower[7].work: complete"),
              lines.end());
}

TEST(WorkTower, LevelsPassedOverForLackOfTimeKeepTheTowerIncomplete) {
    Fixture f(10, {4, 16});
    // The base read spends more than the whole budget and reaches the end.
    f.base->onRead = [&] { f.clock.advance(50 * ms); };
    Progress p = summary::workTower(f.work, 32768, 40 * ms, f.clock.fn());
    EXPECT_EQ(p, Progress::unknown());
    EXPECT_TRUE(f.builder.made[0]->reads.empty());
    EXPECT_TRUE(f.builder.made[1]->reads.empty());
    EXPECT_EQ(f.tower->fill(1).position, 0);
}

// Overview levels take no share of the budget and read no clock: the
// tower's own levels are read as they are without them, step for step, with
// the same budgets, and the tower completes in the same step. Each overview
// level reads, in the complete mode, only the summaries whose inputs the
// level below holds, and holds all of its own when the tower completes.
TEST(WorkTower, OverviewLevelsFollowTheCoarsestAndCompleteWithIt) {
    struct Trace {
        std::vector<std::vector<std::pair<int64_t, int64_t>>> reads;  // of the base and the two own levels
        std::vector<std::vector<RenderMode>> modes;
        std::vector<Progress> progress;
        int64_t clockReadings = 0;
    };
    auto run = [](Fixture &f) {
        f.base->perRead = 60;
        // Every reading moves the clock on a millisecond: some steps pass
        // levels over.
        auto readings = std::make_shared<int64_t>(0);
        foundation::ClockFn clock = [&f, readings] {
            ++*readings;
            f.clock.advance(ms);
            return f.clock.fn()();
        };
        Trace t;
        for (int step = 0; step < 200 && (t.progress.empty() || !t.progress.back().isComplete()); ++step) {
            t.progress.push_back(summary::workTower(f.work, 64, 3 * ms, clock));
            // The overview levels never ask beyond what the level below holds
            // whole, until it is at its end.
            for (size_t l = 2; l < f.builder.made.size(); ++l) {
                const auto &made = *f.builder.made[l];
                for (const RenderMode &m : made.modes) EXPECT_EQ(m, RenderMode::complete());
                const int64_t level = int64_t(l) + 1, span = f.tower->levelSpan(level);
                const int64_t below = f.tower->fill(level - 1).position * f.tower->levelSpan(level - 1);
                EXPECT_LE(f.tower->fill(level).position * span, t.progress.back().isComplete() ? below + span : below)
                    << "step " << step << ", level " << level;
            }
        }
        t.reads = {f.base->reads, f.builder.made[0]->reads, f.builder.made[1]->reads};
        t.modes = {f.base->modes, f.builder.made[0]->modes, f.builder.made[1]->modes};
        t.clockReadings = *readings;
        return t;
    };
    Fixture plain(1000, {4, 16}), overview(1000, {4, 16}, std::nullopt, {80, 320, 1280});
    const Trace without = run(plain);
    const Trace with = run(overview);
    ASSERT_TRUE(with.progress.back().isComplete());
    EXPECT_GT(with.progress.size(), 5u);
    EXPECT_EQ(with.progress, without.progress);
    EXPECT_EQ(with.reads, without.reads);
    EXPECT_EQ(with.modes, without.modes);
    EXPECT_EQ(with.clockReadings, without.clockReadings);
    ASSERT_EQ(overview.tower->levelCount(), 6);
    EXPECT_EQ(overview.tower->ownLevelCount(), 3);
    // 1000 frames: 13 summaries of 80, 4 of 320, 1 of 1280.
    EXPECT_EQ(overview.tower->fill(3).position, 13);
    EXPECT_EQ(overview.tower->fill(4).position, 4);
    EXPECT_EQ(overview.tower->fill(5).position, 1);
}

TEST(WorkTower, FractionsOfTheHintStayWithinOne) {
    struct Case {
        std::optional<RealTime> hint;
        Progress expected;
    };
    for (const Case &c : {Case{RealTime::fromSeconds(0.2), Progress::known(0.5)},   // 200 frames, 100 read
                          Case{RealTime::fromSeconds(0.05), Progress::known(1.0)},  // short hint
                          Case{RealTime::fromSeconds(0.0), Progress::unknown()},    // empty recording
                          Case{std::nullopt, Progress::unknown()}}) {
        Fixture f(1000, {4}, c.hint);
        summary::workTower(f.work, 100, 40 * ms, f.clock.fn());
        EXPECT_EQ(f.work.status->progress, c.expected);
    }
}

TEST(RegionWorkTower, ACompleteTowerIsNotWorkedAgain) {
    Fixture f(1000, {4});
    *f.work.status = WorkStatus{1000, Progress::complete()};
    EXPECT_EQ(RegionWork::tower(f.work, 40 * ms, f.clock.fn()), Progress::complete());
    EXPECT_TRUE(f.base->reads.empty());
}

TEST(RegionWorkWaveform, WorkedSecondThirdFirstWhileTimeRemains) {
    Fixture a(1000000, {4096}), b(1000000, {4096}), c(1000000, {4096});
    FakeClock clock;
    std::vector<std::string> order;
    a.base->onRead = [&] { order.push_back("a"); };
    b.base->onRead = [&] { order.push_back("b"); };
    c.base->onRead = [&] { order.push_back("c"); };
    Progress p = RegionWork::waveform({a.work, b.work, c.work}, 30 * ms, clock.fn());
    EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(p, Progress::unknown());
    EXPECT_EQ(b.base->modes[0], RenderMode::withBudget(5 * ms));  // a third, halved over two levels
}

TEST(RegionWorkWaveform, ATowerPassedOverKeepsItsProgress) {
    Fixture a(10, {4}), b(10, {4}), c(10, {4});
    FakeClock clock;
    // b spends the whole budget and more; c and a are passed over.
    b.base->onRead = [&] { clock.advance(50 * ms); };
    *c.work.status = WorkStatus{5, Progress::known(0.5)};
    *a.work.status = WorkStatus{0, Progress::notStarted()};
    Progress p = RegionWork::waveform({a.work, b.work, c.work}, 40 * ms, clock.fn());
    EXPECT_TRUE(c.base->reads.empty());
    EXPECT_TRUE(a.base->reads.empty());
    EXPECT_EQ(p, Progress::notStarted());
}

TEST(RegionWorkWaveform, ATowerUsingExactlyTheBudgetStillLetsTheNextRun) {
    Fixture a(10, {4}), b(10, {4}), c(10, {4});
    FakeClock clock;
    b.base->onRead = [&] { clock.advance(30 * ms); };
    RegionWork::waveform({a.work, b.work, c.work}, 30 * ms, clock.fn());
    // Nothing is left for c and a, but the time used does not exceed the budget.
    ASSERT_EQ(c.base->reads.size(), 1u);
    EXPECT_EQ(c.base->modes[0], RenderMode::withBudget(0));
    ASSERT_EQ(a.base->reads.size(), 1u);
    EXPECT_EQ(a.base->modes[0], RenderMode::withBudget(0));
}

TEST(RegionWorkColumns, AdvancesTheCellAndLogs) {
    struct Case {
        summary::ColumnWork::Kind kind;
        int64_t obtained;
        bool complete;
        std::string line;
        Progress progress;
    };
    for (const Case &c :
         {Case{summary::ColumnWork::Kind::Vectrogram, 0, false,
               "INFO: [vectrogram] Vectrogram.work: advanced by from 5 to 5, complete = false", Progress::unknown()},
          Case{summary::ColumnWork::Kind::PitchTrack, 3, true,
               "INFO: [pitchpeak] PitchTrackRenderer.work: advanced by from 5 to 8, complete = true",
               Progress::complete()}}) {
        summary::ColumnWork item;
        item.kind = c.kind;
        *item.status = WorkStatus{5, Progress::unknown()};
        std::vector<RenderMode> modes;
        item.readToEnd = [&](int64_t start, const RenderMode &mode) {
            modes.push_back(mode);
            return summary::WorkRead{start, c.obtained, c.complete};
        };
        testsupport::StderrLogCapture capture;
        Progress p = RegionWork::columns(item, 40 * ms);
        std::vector<std::string> lines = capture.lines();
        EXPECT_EQ(p, c.progress);
        EXPECT_EQ(*item.status, (WorkStatus{5 + c.obtained, c.progress}));
        EXPECT_EQ(modes, (std::vector<RenderMode>{RenderMode::withBudget(40 * ms)}));
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.line;
        // A complete item is not read again.
        if (c.complete) {
            EXPECT_EQ(RegionWork::columns(item, 40 * ms), Progress::complete());
            EXPECT_EQ(modes.size(), 1u);
        }
    }
}

}  // namespace
