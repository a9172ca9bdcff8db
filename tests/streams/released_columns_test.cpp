// An in-memory column store that ends hands its columns to the released
// list (foundation/ReleasedWork.h), which frees them a slice of trie nodes at
// a time rather than all at once; nodes another array still shares stay.
#include "streams/Columns.h"
#include "streams/SummariesOfAllSummaries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "fakes.h"

using foundation::RealMatrix;
using streams::RealColumn;
using streams::RenderMode;

namespace {

using Array = streams::DoubleTrieColumns;

// An array of n columns {0}, {1}, ... and the columns, watched.
struct Stored {
    // store returns a new array that shares nodes with the old one. Each store replaces array, and
    // the earlier version is dropped.
    std::shared_ptr<const streams::ColumnArray<RealColumn>> array = std::make_shared<Array>();
    // Weak pointers watch when each column is freed without keeping any of them alive.
    std::vector<std::weak_ptr<const std::vector<double>>> columns;

    explicit Stored(int64_t n) {
        for (int64_t i = 0; i < n; ++i) {
            const RealColumn c = foundation::share(std::vector<double>{double(i)});
            columns.push_back(c);
            // After the loop only array and its shared nodes hold the columns.
            array = array->store(i, c);
        }
    }
    // Counts the columns that some node still holds.
    int64_t alive() const {
        int64_t k = 0;
        for (const auto &c : columns) k += c.expired() ? 0 : 1;
        return k;
    }
};

}  // namespace

// n is three slices past slicedFrom, so inSlices returns a piece. Once the array is reset, only
// the piece keeps the columns.
TEST(ReleasedColumns, AnArrayLetGoInSlicesFreesASliceOfNodesAtATimeThenEveryColumn) {
    const int64_t n = Array::slicedFrom + 3 * Array::nodesPerSlice;
    Stored s(n);
    std::unique_ptr<foundation::ReleasedWork::Piece> piece = s.array->inSlices();
    ASSERT_NE(piece, nullptr);
    s.array.reset();
    EXPECT_EQ(s.alive(), n) << "the piece holds them";
    int64_t slices = 0, alive = n;
    bool done = false;
    while (!done) {
        // letGoSlice returns true once nothing is left to free.
        done = piece->letGoSlice();
        ++slices;
        const int64_t now = s.alive();
        // A single slice may free at most nodesPerSlice columns.
        EXPECT_LE(alive - now, Array::nodesPerSlice) << "slice " << slices;
        alive = now;
    }
    EXPECT_EQ(alive, 0);
    // All columns are gone, and it took more slices than whole slices of columns, since freeing
    // was spread out.
    EXPECT_GT(slices, n / Array::nodesPerSlice);
}

// later is stored from s.array and shares every node that holds columns 0 to n - 1.
TEST(ReleasedColumns, NodesAnotherArrayStillSharesStay) {
    const int64_t n = Array::slicedFrom + 10;
    Stored s(n);
    const auto later = s.array->store(n, foundation::share(std::vector<double>{-1.0}));
    std::unique_ptr<foundation::ReleasedWork::Piece> piece = s.array->inSlices();
    s.array.reset();
    // Releasing the old array in full must free none of the columns later still shares.
    while (!piece->letGoSlice()) {}
    EXPECT_EQ(s.alive(), n);
    ASSERT_EQ(later->length(), n + 1);
    // later still reads the original n values, plus the column it added.
    for (int64_t i = 0; i < n; ++i) ASSERT_EQ(later->column(i)->at(0), double(i)) << i;
}

// The threshold: one column short of slicedFrom gives no piece, because the array is freed with
// itself; at slicedFrom a piece is returned.
TEST(ReleasedColumns, AShortArrayGoesWithItself) {
    EXPECT_EQ(Stored(Array::slicedFrom - 1).array->inSlices(), nullptr);
    EXPECT_NE(Stored(Array::slicedFrom).array->inSlices(), nullptr);
}

// A piece is handed over only when the spec names a list and the instance holds at least
// slicedFrom columns.
TEST(ReleasedColumns, AnInstanceThatEndsHandsItsManyColumnsToItsList) {
    struct Case {
        const char *what;
        bool list;
        int64_t columns;
        bool handed;
    };
    const std::vector<Case> cases{
        {"many columns and a list: handed over", true, Array::slicedFrom + 500, true},
        {"no list: freed with the instance", false, Array::slicedFrom + 500, false},
        {"few columns: freed with the instance", true, Array::slicedFrom - 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh list in each case, so its size counts only this case's handover.
        const auto list = std::make_shared<foundation::ReleasedWork>();
        streams::ColumnsSpec spec{.height = 2, .clock = foundation::Clock::now};
        // Without this assignment the spec names no list.
        if (c.list) spec.released = list;
        auto cols = streams::makeInMemoryColumns(
            spec, std::make_unique<fakes::ListStream>(fakes::ListStream::Spec{.blocks = c.columns}));
        // The ListStream has c.columns blocks, and reading them all stores c.columns columns in
        // the instance.
        ASSERT_EQ(cols->read(0, RenderMode::complete(), c.columns).count, c.columns);
        // Watch column 0 to see whether it outlives the instance.
        const std::weak_ptr<const std::vector<double>> first = cols->state().columns->column(0);
        cols.reset();
        EXPECT_EQ(list->size(), c.handed ? 1 : 0);
        // Handed over: column 0 survives in the list's piece. Otherwise it was freed when cols was
        // reset.
        EXPECT_EQ(first.expired(), !c.handed);
        int64_t steps = 0;
        while (!list->step(0, foundation::Clock::now)) ++steps;
        EXPECT_TRUE(first.expired());
        if (c.handed) {
            // A handed-over array takes more than one step, one slice per step.
            EXPECT_GT(steps, 0) << "a slice a step";
        }
    }
}

TEST(ReleasedColumns, ALevelInMemoryHandsItsColumnsToTheFoldersList) {
    const auto list = std::make_shared<foundation::ReleasedWork>();
    // With a factor of 4 the level holds n / 4 = slicedFrom + 100 columns, which is above the
    // threshold for slicing.
    const int64_t n = 4 * (Array::slicedFrom + 100);
    const streams::RandomAccess base = fakes::columnsSource(n, 1);
    streams::LevelRecipe<double> recipe{
        .name = "t",
        .columnar = true,
        .summariserFor = [](double) { return streams::columnSummariser(streams::SummaryKind::Maximum); },
        .placeholder = -INFINITY,
        .tempDir = storage::TempFolder().withReleased(list),
        .clock = foundation::Clock::now};
    streams::SummaryLevel level = streams::summariesOfAllSummaries(
        streams::SummaryLevel{1, streams::ColumnSource{base.startTime, base.rate, 1, base.read}, std::nullopt}, 4,
        recipe);
    ASSERT_EQ(streams::read(level.source, 0, RenderMode::complete(), n / 4).count, n / 4);
    // Destroying the level hands its columns to the list as one piece.
    level = {};
    EXPECT_EQ(list->size(), 1);
    while (!list->step(0, foundation::Clock::now)) {}
}
