// Column levels of the summary towers (the engine over a summarising stream)
// in their four forms: reals or components, in a file or in memory.
#include "streams/SummaryLevels.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fakes.h"
#include "streams/ComponentBinning.h"
#include "tests/foundation/temp_dir.h"

using foundation::RealMatrix;
using streams::ColumnLevelSpec;
using streams::ComponentMatrix;
using streams::ComponentSummary;
using streams::RenderMode;
using streams::SummaryKind;

namespace {

// A source of n columns whose reads are recorded as (start, count).
struct RecordingSource {
    // Shared with the lambda, so the test sees every forwarded read.
    std::shared_ptr<std::vector<std::pair<int64_t, int64_t>>> reads =
        std::make_shared<std::vector<std::pair<int64_t, int64_t>>>();
    streams::ColumnSource source;

    RecordingSource(int64_t n, int64_t height) {
        auto base = fakes::columnsSource(n, height);
        auto log = reads;
        source = streams::ColumnSource{base.startTime, base.rate, height,
                                       [base, log](int64_t start, const RenderMode &mode, int64_t count) {
                                           log->emplace_back(start, count);
                                           return base.read(start, mode, count);
                                       }};
    }
};

// Maximum of each group, with -INFINITY as the placeholder value.
ColumnLevelSpec<double> maxLevel(int64_t N) {
    return ColumnLevelSpec<double>{.id = 5,
                                   .N = N,
                                   .summariser = streams::columnSummariser(SummaryKind::Maximum),
                                   .placeholderValue = -INFINITY,
                                   .clock = foundation::Clock::now};
}

}  // namespace

class SummaryLevels : public ::testing::Test {
protected:
    foundation_test::TempDir folder;
    std::optional<std::string> dir = folder.path().string();
};

TEST_F(SummaryLevels, AFileLevelReadsGroupsOfNUntilItsSourceEnds) {
    RecordingSource below(10, 2);
    auto level = streams::makeFileColumnLevel<double>(maxLevel(4), below.source, storage::TempFolder(dir));
    EXPECT_EQ(level.source.rate, 25.0);
    EXPECT_EQ(level.source.height, 2);
    auto r = streams::read(level.source, 0, RenderMode::complete(), 10);
    // A read of 10 asks for groups of 4. The group at 8 returns only 2 columns. The level keeps
    // reading until the read at 10 returns nothing, which ends the source.
    EXPECT_EQ(*below.reads, (std::vector<std::pair<int64_t, int64_t>>{{0, 4}, {4, 4}, {8, 4}, {10, 4}}));
    EXPECT_EQ(r.count, 3);
    EXPECT_TRUE(r.complete);
    // Column i row h holds i + 0.5 h, so group 0..3 gives {3, 3.5} and the short group 8..9 gives
    // {9, 9.5}.
    EXPECT_EQ(fakes::columnsOf(r.data), (std::vector<std::vector<double>>{{3, 3.5}, {7, 7.5}, {9, 9.5}}));
    // Stored columns are read back from the file without reading below.
    auto again = streams::read(level.source, 1, RenderMode::nonBlocking(), 2);
    EXPECT_EQ(again.count, 2);
    EXPECT_TRUE(again.complete);
    EXPECT_EQ(below.reads->size(), 4u);
}

TEST_F(SummaryLevels, ALastPartialGroupAndAReadAtTheEnd) {
    RecordingSource below(9, 1);
    auto level = streams::makeFileColumnLevel<double>(maxLevel(4), below.source, storage::TempFolder(dir));
    auto r = streams::read(level.source, 0, RenderMode::complete(), 3);
    // Groups 0..3, 4..7 and the single column 8 give 3 columns.
    EXPECT_EQ(r.count, 3);
    // Still extending: the short last group did not end the source. Only an empty source read does
    // that.
    EXPECT_TRUE(level.instance->state().extending);
    auto end = streams::read(level.source, 3, RenderMode::complete(), 1);
    EXPECT_EQ(end.count, 0);
    EXPECT_TRUE(end.complete);
    EXPECT_FALSE(level.instance->state().extending);
}

TEST_F(SummaryLevels, MakingLevelsReadsNothing) {
    RecordingSource below(100, 3);
    std::vector<streams::ColumnLevel<double>> levels;
    // Spans 4, 16, ..., 16384: seven spans, each as a file level and a memory level.
    for (int64_t span = 4; span <= 16384; span *= 4) {
        levels.push_back(streams::makeFileColumnLevel<double>(maxLevel(span), below.source, storage::TempFolder(dir)));
        levels.push_back(streams::makeMemoryColumnLevel<double>(maxLevel(span), below.source));
    }
    EXPECT_TRUE(below.reads->empty());
    // N of 0 or below is rejected by either kind of level.
    EXPECT_THROW(streams::makeMemoryColumnLevel<double>(maxLevel(0), below.source), foundation::SizeFailure);
    EXPECT_THROW(streams::makeFileColumnLevel<double>(maxLevel(-1), below.source, storage::TempFolder(dir)),
                 foundation::SizeFailure);
}

TEST_F(SummaryLevels, AMemoryLevelStoresTheColumnsItPassesAsFloats) {
    // Source column i holds i + 0.5 h; rms of groups of 2 is not a float.
    auto below = fakes::columnsSource(40, 2);
    streams::ColumnSource src{below.startTime, below.rate, below.height, below.read};
    ColumnLevelSpec<double> spec{
        .id = 6, .N = 2, .summariser = streams::columnSummariser(SummaryKind::Rms), .clock = foundation::Clock::now};
    auto level = streams::makeMemoryColumnLevel<double>(spec, src);
    // Reading column 3 makes the level store columns 0 to 3.
    auto r = streams::read(level.source, 3, RenderMode::complete(), 1);
    EXPECT_EQ(level.instance->state().columns->length(), 4);
    // Column 3 is the RMS of source columns 6 and 7 in row 0, stored as a float.
    double want = double(float(std::sqrt((36.0 + 49.0) / 2)));
    EXPECT_EQ(RealMatrix::at(r.data, 0, 0), want);
    auto later = streams::read(level.source, 0, RenderMode::nonBlocking(), 10);
    // Non-blocking serves the 4 stored columns and stays incomplete because more remain.
    EXPECT_EQ(later.count, 4);
    EXPECT_FALSE(later.complete);
    EXPECT_EQ(RealMatrix::at(later.data, 0, 3), want);
}

TEST_F(SummaryLevels, LevelsStackAndRunEveryLevelBelow) {
    RecordingSource below(64, 1);
    auto l1 = streams::makeFileColumnLevel<double>(maxLevel(4), below.source, storage::TempFolder(dir));
    auto l2 = streams::makeMemoryColumnLevel<double>(maxLevel(4), l1.source);
    // Two levels of N = 4 over a source of rate 100.
    EXPECT_EQ(l2.source.rate, 100.0 / 16);
    auto r = streams::read(l2.source, 0, RenderMode::complete(), 2);
    // The maximum of source columns 0..15 and 16..31.
    EXPECT_EQ(fakes::firstValues(r.data), (std::vector<double>{15, 31}));
    // l1 had to store 8 columns to give l2 its two groups of 4.
    EXPECT_EQ(l1.instance->state().fill, 8);
}

namespace {

// Component source: column c, row r = {c + 0.1, position c * 10 + r, weight 1 + r / 3}.
streams::ComponentSource componentSource(int64_t n, int64_t height, std::shared_ptr<int> reads) {
    return streams::ComponentSource{
        foundation::RealTime(), 80.0, height, [n, height, reads](int64_t start, const RenderMode &, int64_t count) {
            ++*reads;
            std::vector<std::vector<ComponentSummary>> cols;
            for (int64_t c = start; c < start + count && c < n; ++c) {
                std::vector<ComponentSummary> col;
                for (int64_t r = 0; r < height; ++r) col.push_back({double(c) + 0.1, c * 10 + r, 1 + double(r) / 3});
                cols.push_back(col);
            }
            // Keeps the height even when nothing is left.
            if (cols.empty()) return streams::ComponentReadResult{start, streams::emptyColumnsOf<ComponentSummary>(height), 0, true};
            int64_t got = int64_t(cols.size());
            return streams::ComponentReadResult{
                start, ComponentMatrix::fromVectorList(std::move(cols), foundation::StorageOrder::ColumnMajor), got, true};
        }};
}

// A binning stand-in: per group of N, two columns: the group's first column
// and its last.
ComponentMatrix firstAndLast(int64_t N, const ComponentMatrix &block) {
    // Two output columns per group. For a one-column final group both are the same column.
    auto cols = ComponentMatrix::disassembleVectors(block, foundation::StorageOrder::ColumnMajor);
    std::vector<streams::ComponentColumn> out;
    for (size_t g = 0; g < cols.size(); g += size_t(N)) {
        out.push_back(cols[g]);
        out.push_back(cols[std::min(cols.size(), g + size_t(N)) - 1]);
    }
    return ComponentMatrix::fromVectorList(out, foundation::StorageOrder::ColumnMajor);
}

ColumnLevelSpec<ComponentSummary> componentLevel(int64_t N, streams::GroupSummariser<ComponentMatrix> s) {
    return ColumnLevelSpec<ComponentSummary>{
        .id = 8, .N = N, .summariser = std::move(s), .clock = foundation::Clock::now};
}

// With N = 1 the level stores the source columns exactly as they come.
ComponentMatrix identity(int64_t, const ComponentMatrix &block) { return block; }

}  // namespace

TEST_F(SummaryLevels, InMemoryComponentLevelsKeepColumnsAndPositions) {
    auto reads = std::make_shared<int>(0);
    auto below = componentSource(12, 3, reads);
    auto level = streams::makeMemoryColumnLevel<ComponentSummary>(componentLevel(1, identity), below);
    auto fresh = streams::read(level.source, 0, RenderMode::nonBlocking(), 4);
    EXPECT_EQ(fresh.count, 0);
    EXPECT_FALSE(fresh.complete);
    auto r = streams::read(level.source, 0, RenderMode::complete(), 12);
    auto direct = streams::read(below, 0, RenderMode::complete(), 12);
    ASSERT_EQ(r.count, 12);
    for (int64_t c = 0; c < 12; ++c)
        for (int64_t h = 0; h < 3; ++h) EXPECT_EQ(ComponentMatrix::at(r.data, h, c), ComponentMatrix::at(direct.data, h, c));
    // A read at the end is complete.
    EXPECT_EQ(streams::read(level.source, 12, RenderMode::complete(), 3).complete, true);
}

TEST_F(SummaryLevels, FileComponentLevelsHandOutPackedColumnsAndServeStoredRanges) {
    auto reads = std::make_shared<int>(0);
    auto below = componentSource(12, 3, reads);
    auto level = streams::makeFileColumnLevel<ComponentSummary>(componentLevel(4, firstAndLast), below,
                                                                storage::TempFolder(dir));
    // The rate is the source's 80 divided by N = 4, though each group stores two columns.
    EXPECT_EQ(level.source.rate, 20.0);
    // Every column of a summary block is stored: two per group.
    auto r = streams::read(level.source, 0, RenderMode::complete(), 6);
    ASSERT_EQ(r.count, 6);
    EXPECT_EQ(level.instance->state().fill, 6);
    // Column 1 is group 0's last column, source column 3, read at row 2. The value and weight are
    // floats and the position is 0.
    EXPECT_EQ(ComponentMatrix::at(r.data, 2, 1), (ComponentSummary{double(float(3.1)), 0, double(float(1 + 2.0 / 3))}));
    // Column 2 is group 1's first column, source column 4.
    EXPECT_EQ(ComponentMatrix::at(r.data, 0, 2).value, double(float(4.1)));
    int before = *reads;
    // Columns 1..4 are already stored, so no source read is added.
    auto again = streams::read(level.source, 1, RenderMode::complete(), 4);
    EXPECT_EQ(*reads, before);
    EXPECT_EQ(ComponentMatrix::at(again.data, 2, 0), ComponentMatrix::at(r.data, 2, 1));
}

TEST_F(SummaryLevels, BinningLevelsStoreEveryColumnOfASummaryBlock) {
    auto reads = std::make_shared<int>(0);
    auto below = componentSource(8, 2, reads);
    auto level = streams::makeComponentBinningLevel<ComponentSummary>(
        3, below, 4, [](const ComponentMatrix &b) { return firstAndLast(4, b); }, 2, foundation::Clock::now);
    auto r = streams::read(level.source, 0, RenderMode::complete(), 10);
    // 8 columns in 2 groups of 4 give 2 * 2 = 4 columns.
    EXPECT_EQ(r.count, 4);
    EXPECT_TRUE(r.complete);
    // Column 3 is source column 7, so row 1 keeps position 7 * 10 + 1 = 71.
    EXPECT_EQ(ComponentMatrix::at(r.data, 1, 3).position, 71);
}
