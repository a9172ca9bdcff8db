/*
 * Checks streams::read over a RandomAccess source built by fakes::columnsSource(n, h), whose
 * column i row h holds i + 0.5 h and whose rate is 100. A requested range is clipped to the
 * source's columns, or padded on either side with fill columns, and the complete flag the source
 * reports is passed through unchanged. readBudgeted reads forward from a position in fixed-size
 * blocks until the source ends or a clock-measured budget is spent. The position after one
 * budgeted call is where the next one resumes. read on a ColumnSource is checked with no fill.
 */
#include "streams/RandomAccess.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "foundation/Clock.h"
#include "tests/support/CountingClock.h"

using fakes::columnsSource;
using fakes::firstValues;
using streams::ReadFill;
using streams::RenderMode;

namespace {
// Negative, so it can never be mistaken for a source value, which is always at least 0.
constexpr double F = -7.0;  // the fill value of the cases
}

// The source has 5 columns, 0 to 4, each 2 rows high. Worked case: start -3, count 10 covers -3 to
// 6. With fill that gives 3 fill columns, then 0 to 4, then 2 fill columns. Without fill only the
// 5 source columns are returned.
TEST(RandomAccessRead, ClipsAndFills) {
    struct Case {
        int64_t start, count;
        bool fill;
        // An empty list means no columns at all are expected.
        std::vector<double> want;  // first value of every column
    } cases[] = {
        {-10, 4, true, {F, F, F, F}},
        {-10, 4, false, {}},
        {-3, 10, true, {F, F, F, 0, 1, 2, 3, 4, F, F}},
        {-3, 10, false, {0, 1, 2, 3, 4}},
        {3, 4, true, {3, 4, F, F}},
        {3, 4, false, {3, 4}},
        {7, 2, true, {F, F}},
        {7, 2, false, {}},
        {1, 3, true, {1, 2, 3}},
        {2, 0, true, {}},
        {2, 0, false, {}},
    };
    auto source = columnsSource(5, 2);
    for (const Case &c : cases) {
        auto r = streams::read(source, c.start, RenderMode::complete(), c.count,
                               c.fill ? ReadFill::with(F) : ReadFill::none());
        // The streamed values name the failing case in the message.
        EXPECT_EQ(firstValues(r.data), c.want) << c.start << " " << c.count << " " << c.fill;
        // Even with zero columns the result keeps the source height of 2.
        EXPECT_EQ(r.data.rows(), 2);
        // Expected complete in every case: clipped to nothing, padded, or neither.
        EXPECT_TRUE(r.complete);
    }
}

// Fill columns are as tall as the source (3 rows of 0), not one row. With start -2, column 2 is
// source column 0, which is {0, 0.5, 1}.
TEST(RandomAccessRead, FillColumnsHaveTheSourceHeight) {
    auto r = streams::read(columnsSource(5, 3), -2, RenderMode::complete(), 4, ReadFill::with(0.0));
    auto cols = fakes::columnsOf(r.data);
    ASSERT_EQ(cols.size(), 4u);
    EXPECT_EQ(cols[0], (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(cols[2], (std::vector<double>{0, 0.5, 1}));
}

// 3 + INT64_MAX does not fit in int64_t, so read must throw OverflowFailure rather than wrap.
TEST(RandomAccessRead, EndBeyondTheIntegerRangeOverflows) {
    auto source = columnsSource(5, 1);
    EXPECT_THROW(streams::read(source, 3, RenderMode::complete(), INT64_MAX, ReadFill::with(0.0)),
                 foundation::OverflowFailure);
}

// The wrapper marks every source result incomplete. read must keep it false both without fill and
// when fill pads a range that runs past the 5 columns.
TEST(RandomAccessRead, CompletePassesThrough) {
    streams::RandomAccess source = columnsSource(5, 1);
    auto inner = source.read;
    source.read = [inner](int64_t s, const RenderMode &m, int64_t c) {
        auto r = inner(s, m, c);
        r.complete = false;
        return r;
    };
    EXPECT_FALSE(streams::read(source, 0, RenderMode::nonBlocking(), 3, ReadFill::none()).complete);
    EXPECT_FALSE(streams::read(source, 0, RenderMode::nonBlocking(), 9, ReadFill::with(0)).complete);
}

// seen records the mode of every call that reaches the source. Traces: (-2, 5) clips to 0..2; (4,
// 10) keeps only column 4; (5, 10) starts at the end; count 0 reads nothing.
TEST(RandomAccessRead, ThreeArgumentReadIsCompleteWithoutFill) {
    std::vector<RenderMode> seen;
    streams::RandomAccess source = columnsSource(5, 1);
    auto inner = source.read;
    source.read = [&seen, inner](int64_t s, const RenderMode &m, int64_t c) {
        seen.push_back(m);
        return inner(s, m, c);
    };
    EXPECT_EQ(firstValues(streams::read(source, -2, 5)), (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(firstValues(streams::read(source, 4, 10)), (std::vector<double>{4}));
    EXPECT_EQ(streams::read(source, 5, 10).columns(), 0);
    EXPECT_EQ(streams::read(source, 1, 0).columns(), 0);
    // Guards the loop below against passing on an empty list.
    ASSERT_FALSE(seen.empty());
    for (const RenderMode &m : seen) EXPECT_EQ(m, RenderMode::complete());
}

// The clock stays at 0, so the budget of 1000 is never spent. Start -5 is clipped to 0, so 20000
// columns come back, not 20005. They arrive in blocks of 8192 frames, and the last block is short.
TEST(ReadBudgeted, ReadsToTheEndWithinTheBudget) {
    auto reads = std::make_shared<int>(0);
    auto source = columnsSource(20000, 1, reads);
    int64_t t = 0;
    foundation::ClockFn clock = [&] { return t; };
    auto r = streams::readBudgeted(source, -5, 1000, clock);
    EXPECT_TRUE(r.exhausted);
    EXPECT_EQ(r.count, 20000);
    EXPECT_EQ(r.data.columns(), 20000);
    EXPECT_EQ(*reads, 3);  // 8192 + 8192 + 3616
    // The last column is source column 19999, which confirms the read ran to the end.
    EXPECT_EQ(firstValues(r.data).back(), 19999.0);
}

// With 3 ms between clock readings and a budget of 5, the call stops after two whole blocks.
TEST(ReadBudgeted, StopsWhenTheBudgetIsSpent) {
    auto source = columnsSource(100000, 1);
    // Each clock reading is 3 ms later than the last.
    const foundation::ClockFn clock = testsupport::CountingClock(3 * foundation::Clock::nanosPerMilli).fn();
    auto r = streams::readBudgeted(source, 100, 5, clock);
    EXPECT_FALSE(r.exhausted);
    EXPECT_EQ(r.count, 2 * streams::budgetBlockFrames);
    EXPECT_EQ(firstValues(r.data).front(), 100.0);
    // Resuming at 100 + r.count reads exactly the rest. This shows the first call stopped on a
    // block boundary and lost nothing.
    auto rest = streams::readBudgeted(source, 100 + r.count, 1000000, clock);
    EXPECT_TRUE(rest.exhausted);
    EXPECT_EQ(rest.count, 100000 - 100 - r.count);
}

// A fifth argument of 256 sets the block size. The same budget then yields two blocks, 512 columns
// in 2 source reads.
TEST(ReadBudgeted, ReadsInBlocksOfTheGivenSize) {
    auto reads = std::make_shared<int>(0);
    auto source = columnsSource(1000, 1, reads);
    const foundation::ClockFn clock = testsupport::CountingClock(3 * foundation::Clock::nanosPerMilli).fn();
    auto r = streams::readBudgeted(source, 0, 5, clock, 256);
    EXPECT_FALSE(r.exhausted);
    EXPECT_EQ(r.count, 512);
    EXPECT_EQ(*reads, 2);
    // A block size of 0 is rejected with SizeFailure.
    EXPECT_THROW(streams::readBudgeted(source, 0, 5, clock, 0), foundation::SizeFailure);
}

// Starting exactly at the end reads nothing and reports exhausted. The empty data keeps the
// source's 2 rows.
TEST(ReadBudgeted, PositionAtTheEndGivesNothing) {
    auto r = streams::readBudgeted(columnsSource(10, 2), 10, 50, foundation::Clock::now);
    EXPECT_TRUE(r.exhausted);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.data.rows(), 2);
    EXPECT_EQ(r.data.columns(), 0);
}

// The ColumnSource is built from the RandomAccess fields. read on it takes no fill argument, so
// -3..6 comes back clipped to start 0, count 5.
TEST(ColumnSourceRead, ReturnsTheSourceResultUnchanged) {
    auto ra = columnsSource(5, 2);
    streams::ColumnSource cs{ra.startTime, ra.rate, ra.height, ra.read};
    auto r = streams::read(cs, -3, RenderMode::complete(), 10);
    EXPECT_EQ(r.start, 0);
    EXPECT_EQ(r.count, 5);
    // A zero count at 4 keeps start 4 and is still complete.
    auto e = streams::read(cs, 4, RenderMode::complete(), 0);
    EXPECT_EQ(e.start, 4);
    EXPECT_EQ(e.count, 0);
    EXPECT_TRUE(e.complete);
}
