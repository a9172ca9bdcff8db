/*
 * Tests how rows grow, and what ranges copy: a store keeps a fixed number of rows and appends
 * blocks of frames to every row at once, so copyRows and copyToVec take a frame count first and a
 * start second, clipping the count at the frames used.
 */
#include "storage/LinearBacking.h"

#include "foundation/Failure.h"

#include <gtest/gtest.h>

#include <limits>

using namespace storage;

namespace {

// Frame f of row r holds base + 1000·r + f, so each value tells its row, block and frame.
std::vector<std::vector<double>> block(int rows, int frames, double base) {
    std::vector<std::vector<double>> b(rows);
    for (int r = 0; r < rows; ++r)
        for (int f = 0; f < frames; ++f) b[r].push_back(base + 1000.0 * r + f);
    return b;
}

TEST(LinearBackingTest, RowsGrowToTwiceTheFramesNeeded) {
    LinearBacking store(2);
    // 100 frames need 200 slots; 200 still fit in 200; 300 need more, so the rows grow to twice
    // that, 600.
    const int64_t expectedCapacity[] = {200, 200, 600};
    for (int i = 0; i < 3; ++i) {
        store.append(block(2, 100, 100.0 * i), 100);
        EXPECT_EQ(store.used(), 100 * (i + 1));
        for (int r = 0; r < 2; ++r) EXPECT_EQ(store.rowCapacity(r), expectedCapacity[i]);
    }
    // From frame 280 only 20 of the 50 asked remain before 300; frame 280 is frame 80 of the third
    // block, whose base is 200.
    const auto got = store.copyRows(50, 280);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 2u);
    for (int r = 0; r < 2; ++r) {
        ASSERT_EQ((*got)[r].size(), 20u);
        for (int f = 0; f < 20; ++f) EXPECT_EQ((*got)[r][f], 200.0 + 1000.0 * r + 80 + f);
    }
}

TEST(LinearBackingTest, RangesAtOrPastTheEndAreAbsent) {
    LinearBacking store(1, 4);
    store.append(block(1, 3, 0.0), 3);
    // Any start at or past the 3 frames used gives no value, whatever the count.
    for (int64_t start : {3, 4, 100}) EXPECT_FALSE(store.copyRows(10, start).has_value()) << start;
    EXPECT_EQ(store.copyRows(0, 1)->at(0).size(), 0u);
    EXPECT_THROW(store.copyRows(1, -1), foundation::SubscriptFailure);
    EXPECT_THROW(store.copyRows(-1, 1), foundation::SubscriptFailure);
    // start + count would overflow int64_t, which is told apart from a bad subscript.
    EXPECT_THROW(store.copyRows(std::numeric_limits<int64_t>::max(), 1), foundation::OverflowFailure);
}

TEST(LinearBackingTest, EmptyBlockChangesNothing) {
    LinearBacking store(2);
    store.append(std::vector<std::vector<double>>(2), 0);
    EXPECT_EQ(store.used(), 0);
    EXPECT_EQ(store.rowCapacity(0), 0);
}

TEST(LinearBackingTest, BadBlocksAreRefused) {
    LinearBacking store(2);
    EXPECT_THROW(store.append(block(3, 1, 0.0), 1), foundation::SubscriptFailure);
    // a row vector longer than the room made for n frames
    EXPECT_THROW(store.append(std::vector<std::vector<double>>{std::vector<double>(5, 1.0)}, 1), foundation::SubscriptFailure);
    EXPECT_EQ(store.used(), 0);
    store.append(block(2, 1, 7.0), 1);
    // The block itself fits, but used + n would overflow, and the store keeps its 1 frame.
    EXPECT_THROW(store.append(block(2, 1, 0.0), std::numeric_limits<int64_t>::max()), foundation::OverflowFailure);
    EXPECT_EQ(store.used(), 1);
}

}  // namespace

namespace {

TEST(LinearBackingTest, MatrixFormsKeepOneVectorPerRow) {
    using foundation::RealMatrix;
    using foundation::StorageOrder;
    LinearBacking store(2);
    const RealMatrix block = RealMatrix::fromVectorList(
        std::vector<std::vector<double>>{{1, 2, 3}, {4, 5, 6}}, StorageOrder::RowMajor);
    store.append(RealMatrix::disassembleVectors(block, StorageOrder::RowMajor), 3);
    // Frames 1 and 2 of each row, cut at the 3 frames used.
    const auto got = store.copyToVec(5, 1);
    ASSERT_TRUE(got.has_value());
    const auto rows = RealMatrix::disassembleVectors(*got, StorageOrder::RowMajor);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(*rows[0], (std::vector<double>{2, 3}));
    EXPECT_EQ(*rows[1], (std::vector<double>{5, 6}));
    EXPECT_FALSE(store.copyToVec(1, 3).has_value());

    // A store with no rows still counts the 2 frames, but copying them as a matrix fails with a
    // Shape failure.
    LinearBacking noRows(0);
    noRows.append(std::vector<std::vector<double>>{}, 2);
    try {
        noRows.copyToVec(1, 0);
        ADD_FAILURE() << "no failure";
    } catch (const foundation::Failure &e) {
        EXPECT_EQ(e.kind(), foundation::FailureKind::Shape);
    }
}

}  // namespace
