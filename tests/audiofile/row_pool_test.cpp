/*
 * Tests RowPool. take hands out an empty vector with at least the asked capacity. share wraps a
 * filled row in a shared pointer, and releasing that pointer puts the row's storage on the pool's
 * waiting list. The pool keeps at most its count of rows, keeps none longer than its size limit,
 * and rows that outlive the pool are still freed.
 */
#include "audiofile/RowPool.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using audiofile::RowPool;

TEST(RowPool, ADroppedRowComesBackEmptyWithItsRoom) {
    auto pool = RowPool::make(4, 1024);
    std::vector<double> row = pool->take(100);
    EXPECT_TRUE(row.empty());
    EXPECT_GE(row.capacity(), 100u);
    row.assign(100, 7.0);
    const double *memory = row.data();
    auto shared = pool->share(std::move(row));
    EXPECT_EQ((*shared)[99], 7.0);
    EXPECT_EQ(pool->waiting(), 0u);
    shared.reset();
    EXPECT_EQ(pool->waiting(), 1u);
    std::vector<double> again = pool->take(50);
    EXPECT_TRUE(again.empty());
    // The same data pointer shows the pool handed back the released buffer rather than a new one,
    // cleared but with its capacity kept.
    EXPECT_EQ(again.data(), memory);
    EXPECT_EQ(pool->waiting(), 0u);
}

TEST(RowPool, KeepsNoMoreThanItsCountAndNoLargeRows) {
    auto pool = RowPool::make(2, 1024);
    std::vector<std::shared_ptr<const std::vector<double>>> held;
    // Three rows are released against a count of two, so the third is dropped rather than kept.
    for (int i = 0; i < 3; ++i) held.push_back(pool->share(std::vector<double>(10, 1.0)));
    held.clear();
    EXPECT_EQ(pool->waiting(), 2u);
    auto roomy = RowPool::make(2, 1024);
    // 2000 elements is more than the 1024 passed to make, so the row is freed instead of waiting.
    roomy->share(std::vector<double>(2000, 1.0)).reset();
    EXPECT_EQ(roomy->waiting(), 0u);
}

TEST(RowPool, RowsOutlivingThePoolAreFreedAsUsual) {
    auto pool = RowPool::make(4, 1024);
    auto shared = pool->share(std::vector<double>{1.0, 2.0});
    pool.reset();
    EXPECT_EQ((*shared)[1], 2.0);
    shared.reset();  // no pool to go back to: freed (the sanitizer build sees a leak or a bad access)
}

}  // namespace
