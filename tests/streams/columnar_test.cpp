#include "streams/Columns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "fakes.h"
#include "streams/ColumnArray.h"
#include "streams/RateDeduction.h"

using fakes::Counters;
using fakes::firstValues;
using fakes::ListStream;
using streams::ColumnPrecision;
using streams::ColumnsPerBlock;
using streams::ColumnsSpec;
using streams::RenderMode;

namespace {

struct Fixture {
    std::shared_ptr<Counters> counters = std::make_shared<Counters>();
    std::shared_ptr<streams::RealColumnar> cols;

    explicit Fixture(ListStream::Spec s = {}, ColumnsSpec spec = {}) {
        if (spec.height == 0) spec.height = s.height;
        cols = streams::makeInMemoryColumns(spec, std::make_unique<ListStream>(s, counters));
    }
};

ColumnsSpec withId(int64_t id) {
    ColumnsSpec s;
    s.id = id;
    return s;
}

}  // namespace

TEST(Columnar, CompleteReadOfAShortStreamCompletesAndLogs) {
    fakes::logEnv("info", nullptr);
    Fixture f({.blocks = 3, .hopTicks = 40000}, withId(17));
    ::testing::internal::CaptureStderr();
    auto r = f.cols->read(0, RenderMode::complete(), 5);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.start, 0);
    EXPECT_EQ(r.count, 3);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(firstValues(r.data), (std::vector<double>{0, 1, 2}));
    EXPECT_NE(log.find("[randomaccess] ColumnarRandomAccessFromBlockStreamFn[17]: completed with total fill of 3 "
                       "columns (array length = 3), stream at time 6.80272e-05 (start time 0)"),
              std::string::npos)
        << log;
    EXPECT_FALSE(f.cols->state().extending);
    // Logged once: a later read does not extend again.
    ::testing::internal::CaptureStderr();
    auto again = f.cols->read(1, RenderMode::complete(), 9);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(again.count, 2);
    EXPECT_TRUE(again.complete);
    EXPECT_EQ(f.counters->reads, 3);
}

TEST(Columnar, NonBlockingOnAFreshInstanceLeavesTheStreamUntouched) {
    Fixture f;
    auto r = f.cols->read(0, RenderMode::nonBlocking(), 2);
    EXPECT_EQ(r.count, 0);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.data.rows(), 2);
    EXPECT_EQ(r.data.columns(), 0);
    EXPECT_EQ(f.counters->reads, 0);
}

TEST(Columnar, ClippingAndEmptyRequestsTouchNothing) {
    Fixture f({.blocks = 20});
    struct Case {
        int64_t start, count, wantStart;
    } empties[] = {{-3, 2, 0}, {-3, 3, 0}, {4, 0, 4}, {4, -2, 4}};
    for (const Case &c : empties)
        for (RenderMode m : {RenderMode::complete(), RenderMode::nonBlocking(), RenderMode::withBudget(1000000)}) {
            auto r = f.cols->read(c.start, m, c.count);
            EXPECT_EQ(r.start, c.wantStart);
            EXPECT_EQ(r.count, 0);
            EXPECT_TRUE(r.complete);
        }
    EXPECT_EQ(f.counters->reads, 0);
    f.cols->read(0, RenderMode::complete(), 100);
    auto r = f.cols->read(-3, RenderMode::nonBlocking(), 10);
    EXPECT_EQ(r.start, 0);
    EXPECT_EQ(r.count, 7);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(firstValues(r.data), (std::vector<double>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(Columnar, ReadsOnlyAsFarAsAsked) {
    Fixture f({.blocks = 10});
    auto r = f.cols->read(2, RenderMode::complete(), 3);
    EXPECT_EQ(firstValues(r.data), (std::vector<double>{2, 3, 4}));
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(f.counters->reads, 5);
    EXPECT_TRUE(f.cols->state().extending);
    auto nb = f.cols->read(3, RenderMode::nonBlocking(), 4);
    EXPECT_EQ(firstValues(nb.data), (std::vector<double>{3, 4}));
    EXPECT_FALSE(nb.complete);
    // No count: every stored column from start on, incomplete while extending.
    auto all = f.cols->read(1, RenderMode::nonBlocking(), std::nullopt);
    EXPECT_EQ(all.count, 4);
    EXPECT_FALSE(all.complete);
    auto rest = f.cols->read(-1, RenderMode::complete(), std::nullopt);
    EXPECT_EQ(rest.count, 10);
    EXPECT_TRUE(rest.complete);
}

TEST(Columnar, SingleStoredColumnIsServedWithoutTheClock) {
    int clockReads = 0;
    ColumnsSpec spec;
    spec.clock = [&] {
        ++clockReads;
        return int64_t(100);
    };
    Fixture f({.blocks = 4}, spec);
    f.cols->read(0, RenderMode::complete(), 2);
    auto r = f.cols->read(1, RenderMode::withBudget(5), 1);
    EXPECT_EQ(r.count, 1);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(clockReads, 0);
}

TEST(Columnar, DeadlineEqualToTheClockCollectsWithoutExtending) {
    ColumnsSpec spec;
    spec.clock = [] { return int64_t(500); };
    Fixture f({.blocks = 4}, spec);
    auto r = f.cols->read(0, RenderMode::withDeadline(500), 3);
    EXPECT_EQ(r.count, 0);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(f.counters->reads, 0);
    auto later = f.cols->read(0, RenderMode::withDeadline(501), 3);
    EXPECT_EQ(later.count, 3);
    EXPECT_TRUE(later.complete);
}

TEST(Columnar, AFailingStreamLeavesTheStateUnchanged) {
    Fixture f({.blocks = 6, .throwAt = 3});
    f.cols->read(0, RenderMode::complete(), 1);
    auto before = f.cols->state();
    EXPECT_THROW(f.cols->read(0, RenderMode::complete(), 6), foundation::Fail);
    auto after = f.cols->state();
    EXPECT_EQ(after.fill, before.fill);
    EXPECT_EQ(after.extending, before.extending);
    EXPECT_EQ(after.stream, before.stream);
    EXPECT_EQ(after.columns, before.columns);
    EXPECT_EQ(after.columns->length(), 1);
}

TEST(Columnar, GoingBackOnANonSeekingStreamFails) {
    ColumnsSpec spec;
    spec.initialFill = 2;
    Fixture f({.blocks = 5}, spec);
    // The first block lands at column 2; columns 0 and 1 are empty slots.
    auto r = f.cols->read(2, RenderMode::complete(), 1);
    EXPECT_EQ(firstValues(r.data), (std::vector<double>{0}));
    try {
        f.cols->read(0, RenderMode::complete(), 3);
        FAIL() << "no failure";
    } catch (const foundation::Fail &e) {
        EXPECT_STREQ(e.what(), "locateNonSeeking called in case where seek was required");
    }
    // Without a placeholder, collecting stops at the first empty slot.
    auto nb = f.cols->read(0, RenderMode::nonBlocking(), 3);
    EXPECT_EQ(nb.count, 0);
    EXPECT_FALSE(nb.complete);
}

TEST(Columnar, PlaceholderForSlotsThatCanNoLongerBeComputed) {
    ColumnsSpec spec;
    spec.initialFill = 3;
    spec.placeholder = std::vector<double>{-1.0, -1.0};
    Fixture f({.blocks = 3}, spec);
    f.cols->read(3, RenderMode::complete(), 1);
    auto nb = f.cols->read(0, RenderMode::nonBlocking(), 10);
    EXPECT_EQ(firstValues(nb.data), (std::vector<double>{-1, -1, -1, 0}));
    EXPECT_FALSE(nb.complete);
    // Once the stream has ended the empty slots are final.
    f.cols->read(3, RenderMode::complete(), 10);
    auto done = f.cols->read(0, RenderMode::complete(), 10);
    EXPECT_EQ(firstValues(done.data), (std::vector<double>{-1, -1, -1, 0, 1, 2}));
    EXPECT_TRUE(done.complete);
}

TEST(Columnar, NegativeColumnsAreDroppedWithAWarning) {
    fakes::logEnv(nullptr, "*,-randomaccess");
    ColumnsSpec spec;
    spec.id = 4;
    spec.initialFill = -2;
    Fixture f({.blocks = 4}, spec);
    ::testing::internal::CaptureStderr();
    auto r = f.cols->read(0, RenderMode::complete(), 1);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(firstValues(r.data), (std::vector<double>{2}));
    EXPECT_NE(log.find("ColumnarRandomAccessFromBlockStreamFn[4].updateExtending: called with index -2 below 0"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("index -1 below 0"), std::string::npos);
}

TEST(Columnar, Float32ColumnsAreWidenedWhenRead) {
    ColumnsSpec spec;
    spec.precision = ColumnPrecision::Float32;
    Fixture f({.blocks = 2, .height = 2, .first = 0.1}, spec);
    auto r = f.cols->read(0, RenderMode::complete(), 2);
    auto c = fakes::columnsOf(r.data);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0][0], double(0.1f));
    EXPECT_NE(c[0][0], 0.1);
    EXPECT_EQ(f.cols->read(0, RenderMode::complete(), 1).data.rows(), 2);
}

TEST(Columnar, EveryColumnOfABlockWhenAsked) {
    ColumnsSpec spec;
    spec.perBlock = ColumnsPerBlock::All;
    Fixture f({.blocks = 3, .columnsPerBlock = 8}, spec);
    auto r = f.cols->read(5, RenderMode::complete(), 6);
    EXPECT_EQ(firstValues(r.data), (std::vector<double>{5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(f.counters->reads, 2);
    EXPECT_EQ(f.cols->state().fill, 16);
    auto all = f.cols->read(0, RenderMode::complete(), 100);
    EXPECT_EQ(all.count, 24);
    EXPECT_TRUE(all.complete);
}

TEST(Columnar, RowMajorSingleRowBlockIsOneColumn) {
    auto row = foundation::RealMatrix::fromVectorList(std::vector<std::vector<double>>{{1, 2, 3}},
                                                      foundation::StorageOrder::RowMajor);
    for (ColumnsPerBlock which : {ColumnsPerBlock::First, ColumnsPerBlock::All}) {
        auto cols = streams::blockColumns(row, which);
        ASSERT_EQ(cols.size(), 1u);
        EXPECT_EQ(*cols[0], (std::vector<double>{1, 2, 3}));
    }
}

TEST(Columnar, OneColumnAccessExtendsAndReportsAbsence) {
    Fixture f({.blocks = 3});
    auto c = f.cols->column(1);
    ASSERT_TRUE(c);
    EXPECT_EQ((**c)[0], 1.0);
    EXPECT_EQ(f.counters->reads, 2);
    EXPECT_FALSE(f.cols->column(7));
    EXPECT_FALSE(f.cols->column(-1));
    EXPECT_FALSE(f.cols->state().extending);
}

TEST(Columnar, RateDeductionDoesNotTakeTheFirstBlock) {
    auto counters = std::make_shared<Counters>();
    auto stream = std::make_unique<ListStream>(ListStream::Spec{.blocks = 3, .hopTicks = 512 * 40000}, counters);
    double rate = streams::BlockStreamRateHelper::deduceRate(*stream, 1.0);
    EXPECT_EQ(rate, 44100.0 / 512.0);
    EXPECT_EQ(stream->next(), 0);
    auto cols =
        streams::makeInMemoryColumns(ColumnsSpec{.height = 2, .clock = foundation::Clock::now}, std::move(stream));
    auto r = cols->read(0, RenderMode::complete(), 1);
    EXPECT_EQ(firstValues(r.data), (std::vector<double>{0}));
}

TEST(Columnar, ReadThroughRandomAccessAndColumnSource) {
    Fixture f({.blocks = 5});
    auto ra = streams::randomAccessOf(f.cols, foundation::RealTime(), 86.0, 2);
    auto out = streams::read(ra, -2, RenderMode::complete(), 10, streams::ReadFill::with(0.0));
    EXPECT_EQ(firstValues(out.data), (std::vector<double>{0, 0, 0, 1, 2, 3, 4, 0, 0, 0}));
    streams::InMemoryColumnSource rec{foundation::RealTime(), 86.0, 2, f.cols};
    auto cs = rec.columnSource();
    EXPECT_EQ(cs.height, 2);
    EXPECT_EQ(streams::read(cs, 1, RenderMode::nonBlocking(), 2).count, 2);
}

namespace {

// An instance over a seekable list stream, one block per 44100 Hz frame.
ColumnsSpec seekableSpec(int64_t readAheadLimit) {
    ColumnsSpec spec;
    spec.height = 2;
    spec.rate = 44100.0;
    spec.readAheadLimit = readAheadLimit;
    return spec;
}

std::shared_ptr<streams::RealColumnar> seekable(int64_t blocks, const ColumnsSpec &spec,
                                                std::shared_ptr<Counters> counters) {
    ListStream::Spec s{.blocks = blocks, .hopTicks = 40000, .seekable = true};
    return streams::makeInMemoryColumns(spec, std::make_unique<ListStream>(s, counters));
}

}  // namespace

// A stream that can seek: the instance seeks forward past its read-ahead
// limit and back to fill the columns it skipped.
TEST(Columnar, SeekableStreamSeeksForwardAndBack) {
    auto counters = std::make_shared<Counters>();
    auto cols = seekable(100, seekableSpec(4), counters);
    auto far = cols->read(50, RenderMode::complete(), 2);
    EXPECT_EQ(firstValues(far.data), (std::vector<double>{50, 51}));
    EXPECT_EQ(counters->seeks, 1);
    EXPECT_EQ(counters->reads, 2);
    // The skipped columns are not final while they can be computed.
    auto nb = cols->read(10, RenderMode::nonBlocking(), 3);
    EXPECT_FALSE(nb.complete);
    auto back = cols->read(10, RenderMode::complete(), 3);
    EXPECT_EQ(firstValues(back.data), (std::vector<double>{10, 11, 12}));
    EXPECT_TRUE(back.complete);
    EXPECT_EQ(counters->seeks, 2);
    // Near ahead: read forward, storing the columns on the way.
    cols->read(16, RenderMode::complete(), 1);
    EXPECT_EQ(counters->seeks, 2);
    EXPECT_EQ(cols->read(13, RenderMode::nonBlocking(), 4).count, 4);
}

TEST(Columnar, SeekableStreamFillsGapsAfterItsEnd) {
    auto counters = std::make_shared<Counters>();
    ColumnsSpec spec = seekableSpec(2);
    spec.placeholder = std::vector<double>{-1, -1};
    auto cols = seekable(30, spec, counters);
    auto tail = cols->read(20, RenderMode::complete(), 50);
    EXPECT_EQ(tail.count, 10);
    EXPECT_TRUE(tail.complete);
    EXPECT_FALSE(cols->state().extending);
    auto gap = cols->read(0, RenderMode::nonBlocking(), 3);
    EXPECT_EQ(firstValues(gap.data), (std::vector<double>{-1, -1, -1}));
    EXPECT_FALSE(gap.complete);
    auto filled = cols->read(0, RenderMode::complete(), 30);
    EXPECT_EQ(filled.count, 30);
    EXPECT_EQ(firstValues(filled.data)[7], 7.0);
    EXPECT_TRUE(filled.complete);
}

// A read far past the end seeks there and finds the end with nothing
// stored. The columns the seek skipped can still be computed: later reads
// seek back for them and are not final before they have, while the slots at
// or beyond the end the stream found are final at once and never move the
// stream again.
TEST(Columnar, SeekableStreamSoughtPastItsEndStillGivesTheColumnsItSkipped) {
    fakes::logEnv("info", "randomaccess");
    auto counters = std::make_shared<Counters>();
    ColumnsSpec spec = seekableSpec(4);
    spec.id = 23;
    auto cols = seekable(30, spec, counters);
    ::testing::internal::CaptureStderr();
    auto past = cols->read(200, RenderMode::complete(), 10);
    EXPECT_EQ(past.count, 0);
    EXPECT_TRUE(past.complete);
    EXPECT_FALSE(cols->state().extending);
    EXPECT_EQ(counters->seeks, 1);

    // Not final while they can be computed, and a non-blocking read or
    // extent moves nothing.
    EXPECT_FALSE(cols->read(0, RenderMode::nonBlocking(), 5).complete);
    auto extent = cols->readExtent(0, RenderMode::nonBlocking(), 5);
    EXPECT_EQ(extent.count, 0);
    EXPECT_FALSE(extent.complete);
    EXPECT_EQ(counters->seeks, 1);

    auto head = cols->read(0, RenderMode::complete(), 5);
    EXPECT_EQ(firstValues(head.data), (std::vector<double>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(head.complete);
    EXPECT_EQ(counters->seeks, 2);
    // Read forward to the real end: everything there is, final.
    auto all = cols->readExtent(0, RenderMode::complete(), 1000);
    EXPECT_EQ(all.count, 30);
    EXPECT_TRUE(all.complete);
    EXPECT_FALSE(cols->state().extending);
    EXPECT_EQ(cols->state().fill, 30);
    std::string log = ::testing::internal::GetCapturedStderr();

    // Beyond the end found, nothing is computed any more: no read, no seek.
    const Counters before = *counters;
    for (int64_t start : {int64_t(30), int64_t(100), int64_t(199), int64_t(500)}) {
        auto r = cols->read(start, RenderMode::complete(), 10);
        EXPECT_EQ(r.count, 0) << start;
        EXPECT_TRUE(r.complete) << start;
    }
    EXPECT_FALSE(cols->column(150));
    EXPECT_EQ(counters->reads, before.reads);
    EXPECT_EQ(counters->seeks, before.seeks);
    auto again = cols->read(25, RenderMode::complete(), 10);
    EXPECT_EQ(firstValues(again.data), (std::vector<double>{25, 26, 27, 28, 29}));
    EXPECT_TRUE(again.complete);

    // The stream ended twice; the completion line was written once.
    const std::string line = "ColumnarRandomAccessFromBlockStreamFn[23]: completed";
    const size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
    fakes::logEnv(nullptr, nullptr);
}

// A read that reaches the end the stream has shown is final, also after a
// seek back: the stream sought back for the first slots of the read runs
// again, but the read finds the slots up to the end held and never takes
// the stream there. Without the earlier read at the end, the same read
// reaches the end itself; either way, and on every repeat, it is final.
TEST(Columnar, AReadReachingTheEndIsFinalAfterTheStreamWasSoughtBack) {
    for (bool endReadFirst : {true, false}) {
        SCOPED_TRACE(endReadFirst);
        auto counters = std::make_shared<Counters>();
        auto cols = seekable(900, seekableSpec(6), counters);
        if (endReadFirst) {
            auto tail = cols->read(898, RenderMode::complete(), 5);
            EXPECT_EQ(firstValues(tail.data), (std::vector<double>{898, 899}));
            EXPECT_TRUE(tail.complete);
        }
        for (int repeat = 0; repeat < 2; ++repeat) {
            auto r = cols->read(896, RenderMode::complete(), 38);
            EXPECT_EQ(firstValues(r.data), (std::vector<double>{896, 897, 898, 899})) << repeat;
            EXPECT_TRUE(r.complete) << repeat;
            auto extent = cols->readExtent(896, RenderMode::complete(), 38);
            EXPECT_EQ(extent.count, 4);
            EXPECT_TRUE(extent.complete) << repeat;
            EXPECT_TRUE(cols->advance(896, RenderMode::complete(), 38).complete) << repeat;
            auto beyond = cols->read(920, RenderMode::complete(), 10);
            EXPECT_EQ(beyond.count, 0);
            EXPECT_TRUE(beyond.complete) << repeat;
        }
        // Slots below that the stream skipped are still not final.
        EXPECT_FALSE(cols->read(880, RenderMode::nonBlocking(), 30).complete);
    }
}

// Finished (its work failed): the stream goes; what is stored reads as it
// was, final, and nothing more is computed, even where a seek could have.
TEST(Columnar, AFinishedInstanceServesWhatItStoredAndComputesNothing) {
    auto counters = std::make_shared<Counters>();
    ColumnsSpec spec = seekableSpec(2);
    spec.placeholder = std::vector<double>{-1, -1};
    auto cols = seekable(100, spec, counters);
    cols->read(50, RenderMode::complete(), 2);
    const Counters before = *counters;
    cols->finish();
    EXPECT_EQ(cols->state().stream, nullptr);
    EXPECT_FALSE(cols->state().extending);
    auto kept = cols->read(50, RenderMode::complete(), 2);
    EXPECT_EQ(firstValues(kept.data), (std::vector<double>{50, 51}));
    EXPECT_TRUE(kept.complete);
    auto gap = cols->read(48, RenderMode::complete(), 4);
    EXPECT_EQ(firstValues(gap.data), (std::vector<double>{-1, -1, 50, 51}));
    EXPECT_TRUE(gap.complete);
    auto beyond = cols->read(52, RenderMode::complete(), 10);
    EXPECT_EQ(beyond.count, 0);
    EXPECT_TRUE(beyond.complete);
    EXPECT_FALSE(cols->column(60));
    EXPECT_EQ(counters->reads, before.reads);
    EXPECT_EQ(counters->seeks, before.seeks);
}

TEST(Columnar, InMemoryColumnsComeBackExactlyAsDelivered) {
    // Height 80 is what the record declares; nothing checks a column against it.
    Fixture f({.blocks = 2, .height = 3, .first = 0.1}, ColumnsSpec{.height = 80, .clock = foundation::Clock::now});
    streams::InMemoryColumnSource rec{foundation::RealTime(), 11.0, 80, f.cols};
    auto r = streams::read(rec.columnSource(), 0, RenderMode::complete(), 2);
    auto c = fakes::columnsOf(r.data);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0], (std::vector<double>{0.1, 0.6, 1.1}));
    EXPECT_EQ(c[1][0], 1.1);
}

// The in-memory array reads a held run in one pass; what it gives is what
// the run found by heldRun and read by columns gives.
TEST(ColumnArrays, HeldColumnsAreTheRunThatHeldRunFinds) {
    std::shared_ptr<const streams::ColumnArray<int>> a = std::make_shared<const streams::TrieColumnArray<int>>();
    for (int64_t i : {0, 1, 2, 4}) a = a->store(i, int(10 + i));  // slot 3 stays empty
    const int64_t all = std::numeric_limits<int64_t>::max();
    struct Case {
        int64_t i, n;
        std::vector<int> columns;
    } cases[] = {
        {0, 10, {10, 11, 12}}, {1, 1, {11}}, {2, all, {12}}, {3, 5, {}},
        {4, 10, {14}},         {5, 2, {}},   {-1, 3, {}},    {0, 0, {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(a->heldColumns(c.i, c.n), c.columns) << c.i << " " << c.n;
        EXPECT_EQ(a->heldColumns(c.i, c.n), a->columns(c.i, a->heldRun(c.i, c.n))) << c.i << " " << c.n;
    }
}

// A flat column-major block (what the constant-Q stream and the summariser
// give) is cut into the columns its nested form gives, read straight from
// its vector: a block of one column hands that very vector on, a wider one
// gives every column a copy of its own; a block without columns goes the
// general way and ends as its nested form does.
TEST(Columnar, FlatBlocksGiveTheColumnsOfTheirNestedForm) {
    using foundation::RealMatrix;
    using foundation::StorageOrder;
    auto flat = [](int64_t columns, int64_t height) {
        std::vector<double> v;
        for (int64_t k = 0; k < columns * height; ++k) v.push_back(0.5 * double(k) - 1.0);
        return RealMatrix::fromFlat(StorageOrder::ColumnMajor, RealMatrix::dims2(StorageOrder::ColumnMajor, height, columns),
                                    foundation::share(std::move(v)));
    };
    struct Case {
        int64_t columns, height;
        ColumnsPerBlock which;
    } cases[] = {{1, 5, ColumnsPerBlock::First}, {1, 5, ColumnsPerBlock::All}, {3, 4, ColumnsPerBlock::First},
                 {3, 4, ColumnsPerBlock::All},   {6, 1, ColumnsPerBlock::All}, {2, 0, ColumnsPerBlock::All},
                 {0, 3, ColumnsPerBlock::All},   {0, 3, ColumnsPerBlock::First}};
    auto outcome = [](const RealMatrix &m, ColumnsPerBlock which) {
        std::vector<std::vector<double>> out;
        try {
            for (const auto &c : streams::blockColumns(m, which)) out.push_back(*c);
        } catch (const foundation::Failure &e) {
            out.push_back({double(int(e.kind()))});
            out.push_back({});
        }
        return out;
    };
    for (const Case &c : cases) {
        const RealMatrix m = flat(c.columns, c.height);
        ASSERT_TRUE(m.rep().is(RealMatrix::Kind::C));
        const RealMatrix nested = RealMatrix::expanded(m);
        ASSERT_FALSE(nested.rep().is(RealMatrix::Kind::C));
        EXPECT_EQ(outcome(m, c.which), outcome(nested, c.which)) << c.columns << "x" << c.height;
        if (c.columns < 1) continue;
        const auto cols = streams::blockColumns(m, c.which);
        ASSERT_EQ(cols.size(), c.which == ColumnsPerBlock::First ? 1u : size_t(c.columns));
        EXPECT_EQ(cols[0] == m.rep().vector(), c.columns == 1) << c.columns << "x" << c.height;
    }
}

namespace {

// A clock that moves on by a tick of 10 each time it is read: every budget
// below is spent by the first look at it.
foundation::ClockFn tickingClock() {
    auto now = std::make_shared<int64_t>(1000);
    return [now] { return *now += 10; };
}

}  // namespace

// The idle work's advance reads a block of the stream in every call however
// small the budget, where a counting read under the same budget reads
// nothing; what each call stored is there for the next.
TEST(Columnar, AdvanceReadsABlockWhateverTheBudget) {
    for (const bool seekableStream : {false, true}) {
        SCOPED_TRACE(seekableStream);
        ColumnsSpec spec = seekableSpec(4);
        spec.clock = tickingClock();
        auto counters = std::make_shared<Counters>();
        ListStream::Spec s{.blocks = 6, .hopTicks = 40000, .seekable = seekableStream};
        auto cols = streams::makeInMemoryColumns(spec, std::make_unique<ListStream>(s, counters));
        EXPECT_EQ(cols->readExtent(0, RenderMode::withBudget(5), 4).count, 0);
        EXPECT_EQ(counters->reads, 0);
        int64_t position = 0;
        int calls = 0;
        for (bool complete = false; !complete && calls < 20; ++calls) {
            const auto e = cols->advance(position, RenderMode::withBudget(5), 4);
            EXPECT_EQ(e.start, position);
            // A block in every call until the last, whose read finds the end.
            EXPECT_EQ(counters->reads, std::min(calls + 1, 6));
            position += e.count;
            complete = e.complete && e.count < 4;
        }
        // One block per call, and one call more that finds the end.
        EXPECT_EQ(calls, 7);
        EXPECT_EQ(position, 6);
        EXPECT_EQ(counters->seeks, 0);
    }
}

// After a seek far ahead, the advance from the start counts only the
// columns held: the placeholder over a slot still to be computed ends the
// count, and the next call computes that slot.
TEST(Columnar, AdvanceCountsOnlyHeldColumnsNotPlaceholders) {
    ColumnsSpec spec = seekableSpec(2);
    spec.placeholder = std::vector<double>{-1.0, -1.0};
    spec.clock = tickingClock();
    auto counters = std::make_shared<Counters>();
    auto cols = seekable(20, spec, counters);
    ASSERT_EQ(cols->read(10, RenderMode::complete(), 3).count, 3);  // a seek to 10
    ASSERT_EQ(counters->seeks, 1);
    // A counting read takes the placeholders for columns...
    EXPECT_EQ(cols->readExtent(0, RenderMode::nonBlocking(), 13).count, 13);
    // ...the advance stops at the first slot it could not compute yet.
    const auto first = cols->advance(0, RenderMode::withBudget(5), 13);
    EXPECT_EQ(first.count, 1);
    EXPECT_FALSE(first.complete);
    EXPECT_EQ(counters->seeks, 2);  // back to 0
    const auto second = cols->advance(1, RenderMode::withBudget(5), 12);
    EXPECT_EQ(second.count, 1);
    EXPECT_EQ(counters->seeks, 2);
}
