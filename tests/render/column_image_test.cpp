/*
 * Tests how pane columns are read from a tower of summary levels and turned into points or images.
 * FakeTower stands in for the tower: levelForSpan picks the largest level span not above the
 * requested one. Each level's read logs its arguments, advances a FakeClock by its cost and
 * returns only the columns it stores, with values that encode their column and row. The tests then
 * check which level and ranges were read, how a budget becomes a deadline, how the middle and two
 * quarters of a budgeted pane are read and joined, and how points and images take their times.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/Failure.h"
#include "render/ColumnImage.h"

namespace render {
namespace {

using foundation::ComponentSummary;
using foundation::RealMatrix;
using foundation::StorageOrder;
using streams::RenderMode;

// A clock the reads advance: each read of a fake level costs `perRead`.
struct FakeClock {
    int64_t now = 1'000'000'000;
    // The lambda captures this, so the clock must outlive every function taken from it; reads
    // advance now on the same object the function reads.
    foundation::ClockFn fn() {
        return [this] { return now; };
    }
};

// One logged read: the level's span, the requested start and count, and the render mode passed in.
struct ReadLog {
    int64_t span = 0, start = 0, count = 0;
    RenderMode mode = RenderMode::complete();
};

// A level holding columns [lo, hi) of a tower, complete unless `final` is
// false; column i of a real level has rows i * 1000 + row, of a component
// level {i, row, 1.0}.
struct FakeLevel {
    // Columns lo to hi, hi excluded, are stored; height is the row count of every returned column.
    int64_t span = 1, lo = 0, hi = 0, height = 3;
    bool final = true;
    int64_t cost = 0;  // clock nanoseconds a read takes
    int64_t incompleteFrom = INT64_MAX;  // reads from here on are not complete
};

// Each element encodes where it came from, so a test can tell which level column produced a result
// column: a double holds 1000 per column plus the row.
template <class T>
T elementAt(int64_t column, int64_t row);
template <>
double elementAt<double>(int64_t column, int64_t row) {
    return static_cast<double>(column * 1000 + row);
}
template <>
ComponentSummary elementAt<ComponentSummary>(int64_t column, int64_t row) {
    // The column index is the value, the row is the position and the weight is 1.0, so a filled-in
    // default column shows weight 0.
    return {static_cast<double>(column), row, 1.0};
}

template <class T>
struct FakeTower {
    using M = foundation::Matrix<T>;
    std::vector<FakeLevel> levels;
    // Rate 100.0 matches frames(), so a frame count is also a count of span-1 columns.
    ColumnTiming timing{RealTime(), 100.0};
    summary::StatusCell status = summary::towerStatusCell();
    FakeClock clock;
    // Shared with every read lambda, so the log outlives copies of the tower and its sources.
    std::shared_ptr<std::vector<ReadLog>> reads = std::make_shared<std::vector<ReadLog>>();
    bool knowsCoarsest = false;  // whether the chooser marks the level of the largest span

    // A level's rate is the base rate divided by its span: span 16 gives 6.25 columns per second.
    streams::BasicColumnSource<M> sourceOf(const FakeLevel &l) {
        auto log = reads;
        FakeClock *c = &clock;
        return {RealTime(), timing.rate / static_cast<double>(l.span), l.height,
                [l, log, c](int64_t start, const RenderMode &mode, int64_t count) {
                    log->push_back({l.span, start, count, mode});
                    c->now += l.cost;
                    // Clips the request to the stored range: asking for 251 from 62 against a
                    // level storing 70 to 300 yields 70 to 299.
                    const int64_t s = std::max(start, l.lo), e = std::min(start + count, l.hi);
                    streams::BasicReadResult<M> r;
                    // A negative start is reported as 0, even when nothing is stored.
                    r.start = std::max<int64_t>(start, 0);
                    // Completeness depends only on final and the request's start, not on whether
                    // any columns were found.
                    r.complete = l.final && start < l.incompleteFrom;
                    // An empty overlap returns a height-by-0 matrix, not zero-filled columns, so
                    // any fill must come from the code under test.
                    if (e <= s) {
                        r.data = M::constant(StorageOrder::ColumnMajor, M::dims2(StorageOrder::ColumnMajor, l.height, 0), T{});
                        return r;
                    }
                    r.start = s;
                    r.count = e - s;
                    // Result column ix[0] is level column s + ix[0].
                    r.data = M::tabulate(StorageOrder::ColumnMajor, M::dims2(StorageOrder::ColumnMajor, l.height, e - s),
                                         [s](const std::vector<int64_t> &ix) { return elementAt<T>(s + ix[0], ix[1]); });
                    return r;
                }};
    }

    ColumnTower<M> tower() {
        ColumnTower<M> t;
        t.timing = timing;
        t.status = status;
        // The chooser captures this, so the FakeTower must stay in place while the tower it
        // returns is used.
        t.levelForSpan = [this](int64_t n) {
            const FakeLevel *best = nullptr;
            for (const auto &l : levels)
                if (l.span <= n && (!best || l.span > best->span)) best = &l;
            // A request below every span fails.
            if (!best) throw foundation::Fail("no summaries available");
            // Coarsest means no level has a larger span; this is only reported when knowsCoarsest
            // is set.
            const bool coarsest = std::all_of(levels.begin(), levels.end(),
                                              [best](const FakeLevel &l) { return l.span <= best->span; });
            return ColumnLevel<M>{best->span, sourceOf(*best), knowsCoarsest && coarsest};
        };
        return t;
    }
};

// Frames at 100 per second, so frames(n) is n base columns of the fake tower.
RealTime frames(int64_t n) { return RealTime::fromFrames(100.0, n); }

// The column index each matrix column holds (from its first element).
std::vector<int64_t> indicesOf(const ComponentMatrix &m) {
    // In the fake data, row 0's value is the column index; a column filled by the code under test
    // gives 0.
    std::vector<int64_t> out;
    for (int64_t c = 0; c < m.columns(); ++c) out.push_back(static_cast<int64_t>(ComponentMatrix::at(m, 0, c).value));
    return out;
}

TEST(SummarisedColumns, LevelAndRangeFollowTheResolution) {
    // f0 = 1000, nf = 4000, p = 100: x = 20, the level of span 16; i0 = 62,
    // count 251; the level returns 70 to 299: 8 zero columns before, 13 after.
    FakeTower<ComponentSummary> t;
    t.levels = {{1, 0, 100000}, {4, 0, 100000}, {16, 70, 300}};
    auto r = readSummarisedColumns(100.0, frames(1000), RenderMode::complete(), frames(4000), t.tower(),
                                   foundation::Clock::now);
    ASSERT_EQ(t.reads->size(), 1u);
    EXPECT_EQ(t.reads->front().span, 16);
    EXPECT_EQ(t.reads->front().start, 62);
    EXPECT_EQ(t.reads->front().count, 251);
    // 62 * 16 = 992, so the first column starts on a span boundary rather than at 1000.
    EXPECT_EQ(r.firstTime, frames(992));
    EXPECT_EQ(r.columnDuration, frames(16));
    ASSERT_EQ(r.columns.columns(), 251);
    EXPECT_EQ(r.columns.rows(), 3);
    std::vector<int64_t> ix = indicesOf(r.columns);
    // Columns 62 to 69 come before the stored 70 and are filled with default summaries.
    EXPECT_EQ(std::count(ix.begin(), ix.begin() + 8, 0), 8);
    EXPECT_EQ(ComponentMatrix::at(r.columns, 0, 7), ComponentSummary{});
    EXPECT_EQ(ix[8], 70);
    EXPECT_EQ(ix[237], 299);
    // Result columns 238 to 250 stand for level columns 300 to 312, which lie past hi.
    EXPECT_EQ(ComponentMatrix::at(r.columns, 2, 238), ComponentSummary{});
    EXPECT_EQ(ComponentMatrix::at(r.columns, 2, 250), ComponentSummary{});
}

TEST(SummarisedColumns, NarrowPaneReadsTheBaseLevel) {
    FakeTower<ComponentSummary> t;
    t.levels = {{1, 0, 1000}, {4, 0, 1000}};
    auto r = readSummarisedColumns(100.0, frames(10), RenderMode::complete(), frames(300), t.tower(),
                                   foundation::Clock::now);
    EXPECT_EQ(t.reads->front().span, 1);  // 300 / 200 = 1.5 -> 1
    EXPECT_EQ(r.columns.columns(), 300);
    // Span 1 starting at frame 10 starts at column 10.
    EXPECT_EQ(indicesOf(r.columns).front(), 10);
}

TEST(SummarisedColumns, NothingStoredGivesZeroColumnsWithTheLevelsFlag) {
    for (bool final : {false, true}) {
        FakeTower<ComponentSummary> t;
        t.levels = {{1, 0, 0, 3, final}};
        // With p = 1 and 5 frames, 5 / 2 = 2.5 selects span 1; the level holds nothing, so all 5
        // columns are filled.
        auto r = readSummarisedColumns(1.0, frames(0), RenderMode::nonBlocking(), frames(5), t.tower(),
                                       foundation::Clock::now);
        // The result's completeness follows the level's final flag, even with no data.
        EXPECT_EQ(r.complete, final);
        ASSERT_EQ(r.columns.columns(), 5);
        for (int64_t c = 0; c < 5; ++c) EXPECT_EQ(ComponentMatrix::at(r.columns, 1, c), ComponentSummary{});
    }
}

TEST(SummarisedColumns, BudgetBecomesOneDeadline) {
    FakeTower<ComponentSummary> t;
    t.levels = {{1, 0, 100}};
    auto tower = t.tower();
    // A single read gets the whole budget as an absolute deadline; cost 0 leaves the clock
    // unmoved, so now + 500 is that deadline.
    readSummarisedColumns(1.0, frames(0), RenderMode::withBudget(500), frames(10), tower, t.clock.fn(),
                          foundation::Rounding::Nearest);
    ASSERT_EQ(t.reads->size(), 1u);
    EXPECT_EQ(t.reads->front().mode, RenderMode::withDeadline(t.clock.now + 500));
}

TEST(SummarisedColumns, TimeBeyondTheRangeFails) {
    FakeTower<ComponentSummary> t;
    t.levels = {{1, 0, 100}};
    // A pane start at maxTicks against a tower start at minTicks: the distance between them does
    // not fit in ticks.
    t.timing.start = RealTime::fromTicks(RealTime::minTicks);
    EXPECT_THROW(readSummarisedColumns(1.0, RealTime::fromTicks(RealTime::maxTicks), RenderMode::complete(), frames(10),
                                       t.tower(), foundation::Clock::now),
                 foundation::RTOverflowFailure);
}

// Past the coarsest level (span 16) a drawn column stands for a stretch of
// n div 16 of its columns and shows the first of them. Up to twice its span
// every column is read as before.
TEST(SummarisedColumns, PastTheCoarsestLevelAColumnShowsTheFirstOfItsStretch) {
    FakeTower<ComponentSummary> t;
    t.knowsCoarsest = true;
    // Span 16 stores columns 0 to 199, so only the stretches at 0, 50, 100 and 150 have data.
    t.levels = {{1, 0, 3200}, {4, 0, 800}, {16, 0, 200}};
    // p = 10, nf = 16000: n = 800, stride 50, drawn span 800, 20 columns.
    auto r = readSummarisedColumns(10.0, frames(0), RenderMode::complete(), frames(16000), t.tower(),
                                   foundation::Clock::now);
    EXPECT_EQ(r.firstTime, frames(0));
    EXPECT_EQ(r.columnDuration, frames(800));
    ASSERT_EQ(r.columns.columns(), 20);
    ASSERT_EQ(t.reads->size(), 20u);
    for (size_t i = 0; i < t.reads->size(); ++i) {
        EXPECT_EQ((*t.reads)[i].span, 16);
        // Each stretch reads just its first column: 0, 50, 100 and so on up to 950.
        EXPECT_EQ((*t.reads)[i].start, int64_t(i) * 50);
        EXPECT_EQ((*t.reads)[i].count, 1);
    }
    for (int64_t c = 0; c < 4; ++c) EXPECT_EQ(ComponentMatrix::at(r.columns, 2, c), (ComponentSummary{c * 50.0, 2, 1.0}));
    // Stretches from 200 onward lie past the level's data and stay default.
    for (int64_t c = 4; c < 20; ++c) EXPECT_EQ(ComponentMatrix::at(r.columns, 0, c), ComponentSummary{}) << c;
    EXPECT_TRUE(r.complete);

    struct Case {
        int64_t frameCount;
        int64_t reads, count;  // of the one level read
    };
    // Up to four times the coarsest span (n = 16, 31, 64 and 79) every column
    // of the coarsest level is read, as the level rule reads it; 80 is the
    // first stride (5).
    for (const Case &c : {Case{320, 1, 20}, Case{620, 1, 39}, Case{1280, 1, 80}, Case{1580, 1, 99}}) {
        FakeTower<ComponentSummary> u;
        u.knowsCoarsest = true;
        u.levels = t.levels;
        auto w = readSummarisedColumns(10.0, frames(0), RenderMode::complete(), frames(c.frameCount), u.tower(),
                                       foundation::Clock::now);
        ASSERT_EQ(u.reads->size(), size_t(c.reads)) << c.frameCount;
        EXPECT_EQ(u.reads->front().count, c.count);
        EXPECT_EQ(w.columnDuration, frames(16));
    }
    FakeTower<ComponentSummary> u;
    u.knowsCoarsest = true;
    u.levels = t.levels;
    auto w =
        readSummarisedColumns(10.0, frames(0), RenderMode::complete(), frames(1600), u.tower(), foundation::Clock::now);
    // 1600 / 20 = 80 = 5 * 16, so the stride is 5, each drawn column covers 80 frames, and 1600 /
    // 80 gives 20 columns.
    EXPECT_EQ(w.columnDuration, frames(80));
    EXPECT_EQ(w.columns.columns(), 20);
}

// A pane of any duration, starting at the tower's data or well before it:
// about 2p columns (at most the ratio between neighbouring spans, 4, times
// that), and no more level columns asked for, at every zoom.
TEST(SummarisedColumns, ColumnsAndReadsAreBoundedAtEveryZoom) {
    const double p = 50.0;
    for (int64_t frameCount : {int64_t{1000}, int64_t{1'000'000}, int64_t{1'000'000'000}, int64_t{100'000'000'000}}) {
        for (int64_t start : {int64_t{0}, -frameCount / 2}) {
            FakeTower<ComponentSummary> t;
            t.knowsCoarsest = true;
            t.levels = {{1, 0, 4000}, {4, 0, 1000}, {16, 0, 250}};
            // Panes start at 0 or half their duration before the data, with durations from 1000
            // frames to 10^11.
            const ColumnPoints pts = drawColumnPoints(
                t.tower(), ColumnPane::of(frames(start), frames(frameCount), p, RenderMode::complete()),
                PointTime::Column, foundation::Clock::now);
            int64_t asked = 0;
            for (const ReadLog &r : *t.reads) asked += r.count;
            // For p = 50 the limit is 8 * 50 + 2 = 402.
            EXPECT_LE(pts.points.columns(), 8 * int64_t(p) + 2) << frameCount << " from " << start;
            EXPECT_GE(pts.points.columns(), int64_t(p)) << frameCount;
            EXPECT_LE(asked, 8 * int64_t(p) + 2) << frameCount;
            EXPECT_EQ(pts.points.rows(), 3);
            EXPECT_TRUE(pts.complete);
            // The first level column is always drawn: the stretches start at
            // base column 0.
            int64_t shown = 0;
            // A column was read from the level when its weight is positive; default-filled columns
            // have weight 0.
            for (int64_t c = 0; c < pts.points.columns(); ++c) shown += ComponentMatrix::at(pts.points, 0, c).weight > 0.0;
            EXPECT_GE(shown, 1) << frameCount;
        }
    }
}

TEST(ColumnImage, PastTheCoarsestLevelHoldsTheStretchesReturned) {
    FakeTower<double> t;
    t.knowsCoarsest = true;
    // There is no span-1 level, and span 16 stores columns 0 to 199.
    t.levels = {{4, 0, 800}, {16, 0, 200}};
    // nf = 32000, p = 10: n = 1600, stride 100; level columns 0 and 100 exist.
    ColumnImage im =
        drawColumnImage(t.tower(), ColumnPane::of(frames(-8000), frames(32000), 10.0, RenderMode::complete()),
                        ImageScaling::asRead(), foundation::Clock::now);
    // The pane runs from -8000 as twenty 1600-frame stretches; only those starting at level
    // columns 0 and 100 return data, so the image holds two columns from frame 0.
    ASSERT_EQ(im.image.columns(), 2);
    EXPECT_EQ(im.start, frames(0));
    EXPECT_EQ(im.hop, frames(1600));
    // Row 1 of level columns 0 and 100 holds 1 and 100001.
    for (int64_t c = 0; c < 2; ++c) EXPECT_EQ(RealMatrix::at(im.image, 1, c), double(c * 100 * 1000 + 1));
    EXPECT_TRUE(im.complete);
}

// A pane of 400 base columns at the base level (p = 100, 2 per span): the
// quarter is 100 columns, the middle 200.
struct ThreePart {
    FakeTower<ComponentSummary> t;
    ColumnPane pane = ColumnPane::of(frames(0), frames(400), 100.0, RenderMode::withBudget(1000));
    // Position 10 is short of the pane's 400 frames, so the tower counts as unfinished and a
    // budgeted draw splits the pane into a middle and two quarters.
    ThreePart() { t.status->position = 10; }
    // Draws run on the fake clock, so level costs use up the budget.
    ColumnPoints draw() { return drawColumnPoints(t.tower(), pane, PointTime::Column, t.clock.fn()); }
    std::vector<std::pair<int64_t, int64_t>> ranges() const {
        std::vector<std::pair<int64_t, int64_t>> out;
        for (const auto &r : *t.reads) out.emplace_back(r.start, r.count);
        return out;
    }
};

TEST(ColumnPoints, MiddleNotFinishedGivesTheMiddleAlone) {
    ThreePart f;
    f.t.levels = {{1, 0, 150, 3, false}};
    ColumnPoints p = f.draw();
    // Only the middle [100, 300) is read, because its incomplete result stops the quarters.
    EXPECT_EQ(f.ranges(), (std::vector<std::pair<int64_t, int64_t>>{{100, 200}}));
    EXPECT_EQ(f.t.reads->front().mode, RenderMode::withDeadline(f.t.clock.now + 1000));
    EXPECT_FALSE(p.complete);
    EXPECT_EQ(p.start, frames(100));
    EXPECT_EQ(p.points.columns(), 200);
}

// The middle took the whole budget: each quarter is still read, with what
// is left (nothing), so that a level filled by the reads themselves gets
// its first batch there (before, no quarter was read, and a pane that the
// middle's read alone outlasted was never drawn whole, however often).
TEST(ColumnPoints, NoBudgetLeftStillReadsEachQuarterOnce) {
    ThreePart f;
    // Cost 1000 moves the clock by the whole budget during the middle read.
    f.t.levels = {{1, 0, 1000, 3, true, 1000}};  // the middle uses the whole budget
    const int64_t start = f.t.clock.now;
    ColumnPoints p = f.draw();
    EXPECT_EQ(f.ranges(), (std::vector<std::pair<int64_t, int64_t>>{{100, 200}, {0, 100}, {300, 100}}));
    // The quarter's deadline is the original one, which has already passed, yet the read still
    // takes place.
    EXPECT_EQ((*f.t.reads)[1].mode, RenderMode::withDeadline(start + 1000));
    EXPECT_TRUE(p.complete);
    EXPECT_EQ(p.points.columns(), 400);
}

TEST(ColumnPoints, RightQuarterUnfinishedGivesTheMiddleAlone) {
    ThreePart f;
    FakeLevel l{1, 0, 1000};
    // Reads starting at 300 or later report incomplete, so only the right quarter fails.
    l.incompleteFrom = 300;
    f.t.levels = {l};
    ColumnPoints p = f.draw();
    EXPECT_EQ(f.ranges(), (std::vector<std::pair<int64_t, int64_t>>{{100, 200}, {0, 100}, {300, 100}}));
    // Each quarter gets half of what the middle left: 1000 / 2.
    EXPECT_EQ((*f.t.reads)[1].mode, RenderMode::withDeadline(f.t.clock.now + 500));
    EXPECT_FALSE(p.complete);
    EXPECT_EQ(p.start, frames(100));
    EXPECT_EQ(indicesOf(p.points).front(), 100);
    EXPECT_EQ(p.points.columns(), 200);
}

TEST(ColumnPoints, AllThreePartsJoinWithoutRepeatingAColumn) {
    ThreePart f;
    f.t.levels = {{1, 0, 1000}};
    ColumnPoints p = f.draw();
    // The middle is read first, then the left and right quarters; the joined result is in column
    // order.
    EXPECT_EQ(f.ranges(), (std::vector<std::pair<int64_t, int64_t>>{{100, 200}, {0, 100}, {300, 100}}));
    EXPECT_TRUE(p.complete);
    EXPECT_EQ(p.start, frames(0));
    EXPECT_EQ(p.hop, frames(1));
    std::vector<int64_t> ix = indicesOf(p.points);
    ASSERT_EQ(ix.size(), 400u);
    for (int64_t i = 0; i < 400; ++i) EXPECT_EQ(ix[static_cast<size_t>(i)], i);
}

TEST(ColumnPoints, FinishedTowerIsReadWholeUnderABudget) {
    for (bool byProgress : {false, true}) {
        ThreePart f;
        f.t.levels = {{1, 0, 1000}};
        // Either complete progress or a position at the pane's end counts as finished, and the
        // pane is then read in one piece.
        if (byProgress) f.t.status->progress = summary::Progress::complete();
        else f.t.status->position = 400;  // the pane's end frame
        ColumnPoints p = f.draw();
        EXPECT_EQ(f.ranges(), (std::vector<std::pair<int64_t, int64_t>>{{0, 400}}));
        EXPECT_TRUE(p.complete);
    }
}

TEST(ColumnPoints, PointsTakeTheirColumnsTimeOrKeepTheirOwn) {
    PaneColumns<ComponentMatrix> c;
    c.firstTime = frames(50);
    c.columnDuration = frames(4);
    c.columns = ComponentMatrix::fromVectorList(
        std::vector<std::vector<ComponentSummary>>{{{0.1, 1, 1.0}}, {{0.3, 5, 2.0}}}, StorageOrder::ColumnMajor);
    ColumnPoints atColumn = pointsOf(c, PointTime::Column);
    // Column 1 takes 50 + 1 * 4 = 54 frames, in ticks, as its position; value and weight are kept.
    EXPECT_EQ(ComponentMatrix::at(atColumn.points, 0, 1), (ComponentSummary{0.3, frames(54).ticks(), 2.0}));
    EXPECT_EQ(ComponentMatrix::at(atColumn.points, 0, 0).position, frames(50).ticks());
    EXPECT_EQ(atColumn.points.order, StorageOrder::ColumnMajor);
    ColumnPoints own = pointsOf(c, PointTime::Own);
    EXPECT_EQ(ComponentMatrix::at(own.points, 0, 1), (ComponentSummary{0.3, 5, 2.0}));
}

// Columns of three in either storage order: every point, in its column and
// row, with its column's time or its own.
TEST(ColumnPoints, EveryPointOfEveryColumnInEitherOrder) {
    const std::vector<std::vector<ComponentSummary>> in{{{0.1, 1, 1.0}, {0.2, 2, 0.5}, {0.0, 0, 0.0}},
                                                        {{0.3, 5, 2.0}, {0.4, 6, 1.5}, {0.5, 7, 0.25}}};
    for (StorageOrder order : {StorageOrder::ColumnMajor, StorageOrder::RowMajor}) {
        for (PointTime time : {PointTime::Column, PointTime::Own}) {
            PaneColumns<ComponentMatrix> c;
            c.firstTime = frames(50);
            c.columnDuration = frames(4);
            // The input is converted to the tested order, while the result always comes back
            // column-major.
            c.columns = ComponentMatrix::inOrder(ComponentMatrix::fromVectorList(in, StorageOrder::ColumnMajor), order);
            const ColumnPoints p = pointsOf(c, time);
            ASSERT_EQ(p.points.order, StorageOrder::ColumnMajor);
            ASSERT_EQ(p.points.columns(), 2);
            ASSERT_EQ(p.points.rows(), 3);
            for (int64_t column = 0; column < 2; ++column)
                for (int64_t row = 0; row < 3; ++row) {
                    ComponentSummary expected = in[size_t(column)][size_t(row)];
                    if (time == PointTime::Column) expected.position = frames(50 + 4 * column).ticks();
                    EXPECT_EQ(ComponentMatrix::at(p.points, row, column), expected) << column << " " << row;
                }
        }
    }
}

TEST(ColumnImage, HoldsTheColumnsReturnedWithoutFill) {
    FakeTower<double> t;
    // Only span 16 exists, and 4000 / 200 = 20 selects it.
    t.levels = {{16, 70, 300}};
    ColumnImage im =
        drawColumnImage(t.tower(), ColumnPane::of(frames(1000), frames(4000), 100.0, RenderMode::complete()),
                        ImageScaling::asRead(), foundation::Clock::now);
    // No fill here: 300 - 70 = 230 returned columns, starting at 70 * 16 = 1120 frames.
    ASSERT_EQ(im.image.columns(), 230);
    EXPECT_EQ(im.start, frames(70 * 16));
    EXPECT_EQ(im.hop, frames(16));
    // Level column 70, row 2: 70 * 1000 + 2.
    EXPECT_EQ(RealMatrix::at(im.image, 2, 0), 70002.0);
    EXPECT_EQ(RealMatrix::at(im.image, 0, 229), 299000.0);
    EXPECT_TRUE(im.complete);
}

TEST(ColumnImage, NothingReturnedGivesAnEmptyImage) {
    FakeTower<double> t;
    t.levels = {{1, 0, 0, 3, false}};
    ColumnImage im = drawColumnImage(t.tower(), ColumnPane::of(frames(10), frames(40), 10.0, RenderMode::nonBlocking()),
                                     ImageScaling::normalised(1, 1.0), foundation::Clock::now);
    EXPECT_EQ(im.image.columns(), 0);
    // With nothing returned, the start stays at the pane's start.
    EXPECT_EQ(im.start, frames(10));
    EXPECT_FALSE(im.complete);
}

TEST(ColumnImage, ThreePartImageIsContiguous) {
    FakeTower<double> t;
    t.levels = {{1, 0, 1000}};
    t.status->position = 5;
    // Position 5 leaves the tower unfinished, so the parts are [-40, 60), [60, 260) and [260,
    // 360); the left one is clipped to 60 columns, giving 60 + 200 + 100 = 360.
    ColumnImage im = drawColumnImage(t.tower(), ColumnPane::of(frames(-40), frames(400), 100.0, RenderMode::withBudget(900)),
                                     ImageScaling::asRead(), t.clock.fn());
    // The left quarter reaches before column 0: the image starts at 0.
    EXPECT_TRUE(im.complete);
    EXPECT_EQ(im.start, frames(0));
    ASSERT_EQ(im.image.columns(), 360);
    // Columns 0 to 359 in order, with no gap or repeat where the parts join.
    for (int64_t c = 0; c < 360; ++c) ASSERT_EQ(RealMatrix::at(im.image, 0, c), static_cast<double>(c * 1000));
}

TEST(ColumnImage, ColumnsAreNormalisedAndScaled) {
    RealMatrix m = RealMatrix::fromVectorList(std::vector<std::vector<double>>{{1.0, -3.0}, {0.0, 0.0}, {2.0, 2.0}},
                                              StorageOrder::ColumnMajor);
    // Column {1, -3} becomes {0.5, -1.5}, {2, 2} becomes {1, 1}, and the zero column stays zero.
    RealMatrix s = scaledColumns(m, 1, 2.0);
    EXPECT_EQ(RealMatrix::at(s, 0, 0), 0.5);
    EXPECT_EQ(RealMatrix::at(s, 1, 0), -1.5);
    EXPECT_EQ(RealMatrix::at(s, 1, 1), 0.0);
    EXPECT_EQ(RealMatrix::at(s, 0, 2), 1.0);
    // With these arguments the values come back unchanged and the row-major order is kept.
    RealMatrix copy = scaledColumns(RealMatrix::inOrder(m, StorageOrder::RowMajor), 2, 1.0);
    EXPECT_EQ(copy.order, StorageOrder::RowMajor);
    EXPECT_EQ(RealMatrix::at(copy, 1, 0), -3.0);
    EXPECT_EQ(RealMatrix::at(copy, 0, 2), 2.0);
}

}  // namespace
}  // namespace render
