// Stored summary levels: batches of source columns summarised and appended to
// a linear store, in a file or in memory, for reals and components.
#include "streams/StoredLevel.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "tests/foundation/temp_dir.h"

using foundation::RealMatrix;
using streams::ComponentMatrix;
using streams::ComponentSummary;
using streams::RenderMode;
using streams::StoredLevelSpec;
using streams::SummaryKind;

namespace {

// A source of n columns of one row (column i holds i) that records the counts
// it was asked for and can deliver short.
struct CountingSource {
    // The count of each read request, in order.
    std::shared_ptr<std::vector<int64_t>> asked = std::make_shared<std::vector<int64_t>>();
    // The wrapper asks the base for count - *shortBy, so a positive value makes the source deliver
    // fewer columns than asked. It is shared, so a test can change it after the level is built.
    std::shared_ptr<int64_t> shortBy = std::make_shared<int64_t>(0);
    streams::RandomAccess source;

    explicit CountingSource(int64_t n) {
        auto base = fakes::columnsSource(n, 1);
        auto a = asked;
        auto s = shortBy;
        // The lambda captures the shared pointers by value, so copies of a CountingSource all
        // record into the same lists.
        source = streams::RandomAccess{base.startTime, base.rate, 1,
                                       [base, a, s](int64_t start, const RenderMode &mode, int64_t count) {
                                           a->push_back(count);
                                           return base.read(start, mode, count - *s);
                                       }};
    }
};

using RealLevel = streams::StoredSummaryLevel<double, streams::RandomAccess>;

// N source columns make one summary column. The other fields bound the batches the level adds; the
// tests below trace what they do.
StoredLevelSpec<double> spec(int64_t N, int64_t lower, int64_t upper, int64_t step,
                             foundation::ClockFn clock = foundation::Clock::now) {
    return StoredLevelSpec<double>{.N = N,
                                   .lowerBound = lower,
                                   .upperBound = upper,
                                   .step = step,
                                   .summariser = streams::columnSummariser(SummaryKind::Maximum),
                                   .clock = std::move(clock)};
}

// A store that can be told to fail its appends.
class FailingStore : public streams::MemoryLevelStore<double> {
public:
    // A memory store one row high.
    explicit FailingStore(std::shared_ptr<bool> fail) : MemoryLevelStore(1), fail_(std::move(fail)) {}
    void append(const RealMatrix &columns) override {
        // Throws before anything is stored.
        if (*fail_) throw foundation::Fail("Truncated write");
        MemoryLevelStore::append(columns);
    }

private:
    std::shared_ptr<bool> fail_;
};

}  // namespace

class StoredLevel : public ::testing::Test {
protected:
    foundation_test::TempDir folder;
    std::optional<std::string> dir = folder.path().string();
};

TEST_F(StoredLevel, ACompleteReadFillsTheRangeAndAShortBatchEndsTheSource) {
    for (bool inFile : {true, false}) {
        CountingSource src(35);
        RealLevel level(spec(4, 1, 100, 1), src.source,
                        inFile ? streams::fileLevelStore<double>(1, storage::TempFolder(dir))
                               : streams::memoryLevelStore<double>(1));
        // Source rate 100 divided by N = 4.
        EXPECT_EQ(level.rate(), 25.0);
        // Building a level reads nothing from its source.
        EXPECT_TRUE(src.asked->empty());
        auto r = level.read(0, RenderMode::complete(), 10);
        // 10 summary columns need 40 source columns, but only 35 exist: 8 whole groups plus one of
        // 3. The short batch marks the level done at position 35.
        EXPECT_EQ(r.count, 9);
        EXPECT_TRUE(r.complete);
        EXPECT_TRUE(level.done());
        EXPECT_EQ(level.extent(), 9);
        EXPECT_EQ(level.position(), 35);
        // The maximum of each group; the last, partial group covers 32 to 34.
        EXPECT_EQ(fakes::firstValues(RealMatrix::inOrder(r.data, foundation::StorageOrder::ColumnMajor)),
                  (std::vector<double>{3, 7, 11, 15, 19, 23, 27, 31, 34}));
        // At or beyond the extent: nothing, complete once done.
        auto beyond = level.read(9, RenderMode::nonBlocking(), 3);
        EXPECT_EQ(beyond.count, 0);
        EXPECT_TRUE(beyond.complete);
        // -2..2 is clipped to 0..2 and served from what is already stored.
        auto tail = level.read(-2, RenderMode::nonBlocking(), 5);
        EXPECT_EQ(tail.start, 0);
        EXPECT_EQ(tail.count, 3);
    }
}

TEST_F(StoredLevel, BatchesAreBoundedAndAShortOneIsKept) {
    CountingSource src(1000);
    RealLevel level(spec(4, 16, 20, 1), src.source, streams::memoryLevelStore<double>(1));
    // The first batch is the lower bound, 16 summaries, which asks for 16 * 4 = 64 source columns.
    level.readSourceUpTo(1);
    EXPECT_EQ(*src.asked, (std::vector<int64_t>{64}));
    EXPECT_EQ(level.extent(), 16);
    level.readSourceUpTo(16);  // at or below the extent: reads nothing
    EXPECT_EQ(src.asked->size(), 1u);
    level.readSourceUpTo(60);  // 44 missing, at most 20 a batch
    // 44 missing summaries come as 20, 20, then 4 raised to the lower bound of 16, asking 80, 80
    // and 64. The extent is now 72.
    EXPECT_EQ(*src.asked, (std::vector<int64_t>{64, 80, 80, 64}));
    EXPECT_FALSE(level.done());
    *src.shortBy = 1;  // n * N - 1 columns come back
    // 73 is one past 72, so a batch of 16 asks 64 and gets 63. Those make 15 whole groups and one
    // of 3, which ends the source.
    level.readSourceUpTo(73);
    EXPECT_TRUE(level.done());
    EXPECT_EQ(level.extent(), 88);  // 15 whole groups and one of 3
    EXPECT_EQ(level.position(), 64 + 80 + 80 + 64 + 63);
    // Once done, nothing more is asked of the source.
    level.readSourceUpTo(100);
    EXPECT_EQ(src.asked->size(), 5u);
}

TEST_F(StoredLevel, NonBlockingOnANewLevelServesNothing) {
    CountingSource src(100);
    RealLevel level(spec(4, 1, 10, 2), src.source, streams::memoryLevelStore<double>(1));
    // A new level with nothing stored gives nothing in non-blocking mode, stays incomplete, keeps
    // height 1, and does not touch the source.
    auto r = level.read(0, RenderMode::nonBlocking(), 5);
    EXPECT_EQ(r.count, 0);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.data.rows(), 1);
    EXPECT_TRUE(src.asked->empty());
    // A zero N, lower bound or step is each rejected.
    for (auto bad : {spec(0, 1, 10, 2), spec(4, 0, 10, 2), spec(4, 1, 10, 0)})
        EXPECT_THROW(RealLevel(bad, src.source, streams::memoryLevelStore<double>(1)), foundation::SizeFailure);
}

TEST_F(StoredLevel, APastDeadlineStillAddsOneBatchAndPartialReadsAreIncomplete) {
    fakes::SteppingClock clock;
    // Each clock reading is 100 later, so deadline 1 has already passed.
    clock.step = 100;
    CountingSource src(100);
    RealLevel level(spec(4, 1, 10, 3, clock.fn()), src.source, streams::memoryLevelStore<double>(1));
    auto r = level.read(0, RenderMode::withDeadline(1), 5);
    // A past deadline still adds one batch of 3 (the step), so 3 of the 5 asked are served and the
    // read is incomplete.
    EXPECT_EQ(level.extent(), 3);
    EXPECT_EQ(r.count, 3);
    EXPECT_FALSE(r.complete);
    // A range already stored pulls no more.
    auto stored = level.read(0, RenderMode::withDeadline(1), 3);
    EXPECT_EQ(stored.count, 3);
    EXPECT_TRUE(stored.complete);
    EXPECT_EQ(src.asked->size(), 1u);
}

TEST_F(StoredLevel, LevelsReadInTurnUnderOneDeadlineAreAllServed) {
    fakes::SteppingClock clock;
    // Each reading is 10 later.
    clock.step = 10;
    std::vector<CountingSource> sources{CountingSource(400), CountingSource(400), CountingSource(400)};
    std::vector<std::unique_ptr<RealLevel>> levels;
    for (auto &s : sources)
        levels.push_back(std::make_unique<RealLevel>(spec(2, 1, 8, 8, clock.fn()), s.source,
                                                     streams::memoryLevelStore<double>(1)));
    // The clock passes the deadline during the first level's work.
    int64_t deadline = 25;
    // The deadline passes during the first level's work, but each level still adds one batch of 8.
    // That covers the 8 asked, so every level is served completely.
    for (auto &l : levels) {
        auto r = l->read(0, RenderMode::withDeadline(deadline), 8);
        EXPECT_EQ(r.count, 8);
        EXPECT_TRUE(r.complete);
        EXPECT_EQ(l->extent(), 8);
    }
    // With a budget the deadline is taken once, at the start of the read.
    // Readings t, t + 10, ...: the deadline t + 35 allows the first batch and
    // three more.
    auto more = levels[0]->read(8, RenderMode::withBudget(35), 40);
    // The extent grows from 8 by four batches of 8 to 40, short of the 48 asked.
    EXPECT_EQ(levels[0]->extent(), 40);
    EXPECT_FALSE(more.complete);
}

TEST_F(StoredLevel, AFailedAppendLeavesPositionAndExtentAsTheyWere) {
    auto fail = std::make_shared<bool>(false);
    CountingSource src(100);
    RealLevel level(spec(4, 2, 2, 2), src.source, std::make_unique<FailingStore>(fail));
    // One batch of 2 summaries: position 8, extent 2.
    level.readSourceUpTo(2);
    *fail = true;
    EXPECT_THROW(level.read(0, RenderMode::complete(), 4), foundation::Fail);
    // The failed batch's source reads are not counted in the position, so a later read fetches
    // them again.
    EXPECT_EQ(level.position(), 8);
    EXPECT_EQ(level.extent(), 2);
    *fail = false;
    // After the failure the same range is read again and now succeeds.
    auto r = level.read(0, RenderMode::complete(), 4);
    EXPECT_EQ(fakes::firstValues(RealMatrix::inOrder(r.data, foundation::StorageOrder::ColumnMajor)),
              (std::vector<double>{3, 7, 11, 15}));
}

namespace {

// Rate 80 and height 2. Column c holds {c + 0.1, c, 0.2} and {c + 0.3, c + 100, 0.4}. Past n it
// returns an empty, complete result.
streams::ComponentSource componentSource(int64_t n) {
    return streams::ComponentSource{
        foundation::RealTime(), 80.0, 2, [n](int64_t start, const RenderMode &, int64_t count) {
            std::vector<std::vector<ComponentSummary>> cols;
            for (int64_t c = start; c < start + count && c < n; ++c)
                cols.push_back({{double(c) + 0.1, c, 0.2}, {double(c) + 0.3, c + 100, 0.4}});
            if (cols.empty())
                return streams::ComponentReadResult{start, streams::emptyColumnsOf<ComponentSummary>(2), 0, true};
            int64_t got = int64_t(cols.size());
            return streams::ComponentReadResult{
                start, ComponentMatrix::fromVectorList(std::move(cols), foundation::StorageOrder::ColumnMajor), got,
                true};
        }};
}

// The stand-in summariser: the last column of every group.
ComponentMatrix lastOfGroup(int64_t N, const ComponentMatrix &block) {
    // The last column of each group of N. min handles a short final group: 10 columns with N = 3
    // give columns 2, 5, 8 and 9.
    auto cols = ComponentMatrix::disassembleVectors(block, foundation::StorageOrder::ColumnMajor);
    std::vector<streams::ComponentColumn> out;
    for (size_t g = 0; g < cols.size(); g += size_t(N)) out.push_back(cols[std::min(cols.size(), g + size_t(N)) - 1]);
    return ComponentMatrix::fromVectorList(out, foundation::StorageOrder::ColumnMajor);
}

}  // namespace

TEST_F(StoredLevel, ComponentLevelsKeepPositionsInMemoryAndPackThemInFiles) {
    using ComponentLevel = streams::StoredSummaryLevel<ComponentSummary, streams::ComponentSource>;
    StoredLevelSpec<ComponentSummary> s{.N = 3,
                                        .lowerBound = 2,
                                        .upperBound = 4,
                                        .step = 1,
                                        .summariser = lastOfGroup,
                                        .clock = foundation::Clock::now};
    ComponentLevel inMemory(s, componentSource(10), streams::memoryLevelStore<ComponentSummary>(2));
    ComponentLevel inFile(s, componentSource(10),
                          streams::fileLevelStore<ComponentSummary>(2, storage::TempFolder(dir)));
    auto fresh = inFile.read(0, RenderMode::nonBlocking(), 2);
    EXPECT_EQ(fresh.count, 0);
    EXPECT_FALSE(fresh.complete);
    auto m = inMemory.read(0, RenderMode::complete(), 10);
    auto f = inFile.read(0, RenderMode::complete(), 10);
    // 10 columns in groups of 3 give 4 summary columns.
    ASSERT_EQ(m.count, 4);
    ASSERT_EQ(f.count, 4);
    EXPECT_TRUE(f.complete);
    // Summary column 1 is source column 5, and row 1 of it holds {5.3, 105, 0.4}.
    EXPECT_EQ(ComponentMatrix::at(m.data, 1, 1), (ComponentSummary{5.3, 105, 0.4}));
    // The file store keeps values and weights as floats and drops the position, which reads back
    // as 0.
    EXPECT_EQ(ComponentMatrix::at(f.data, 1, 1), (ComponentSummary{double(float(5.3)), 0, double(float(0.4))}));
    // Summary column 3 is the short group's last column, source column 9.
    EXPECT_EQ(ComponentMatrix::at(m.data, 0, 3), (ComponentSummary{9.1, 9, 0.2}));
    // sourceOf wraps a shared level as a source. Its rate is the source rate divided by N: 80 / 3.
    auto sourced = streams::sourceOf<ComponentSummary>(
        std::make_shared<ComponentLevel>(s, componentSource(10), streams::memoryLevelStore<ComponentSummary>(2)),
        foundation::RealTime());
    EXPECT_EQ(sourced.rate, 80.0 / 3);
    EXPECT_EQ(streams::read(sourced, 2, RenderMode::complete(), 1).count, 1);
}
