/*
 * Tests a column store that keeps fixed-height columns of floats, doubles or packed component
 * records in one temporary file. Column i sits at byte offset i × height × element size, and a bit
 * set records which columns have been written. Each test builds a store in the fixture's temp
 * folder and writes columns with writeColumn. It then checks the file size, the written set,
 * single reads, run reads and run visits. It also checks the failures raised on a wrong height, a
 * bad index, overflow, a cut file and a closed file. The last test checks BitSet's growth and
 * bounds rules directly.
 */
#include "storage/ColumnarBacking.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <span>

using namespace storage;
using storage_test::failMessage;

namespace {

class ColumnStoreTest : public storage_test::TempFolderTest {};

// Builds a column from its height and a base value: base, base + 0.001, base + 0.002 and so on.
// For example, column(4, 2.0f) gives 2.0, 2.001, 2.002 and 2.003 as floats. Each column index
// therefore has its own contents, and a read can be compared against a fresh call with the same
// arguments.
std::vector<float> column(int64_t height, float base) {
    std::vector<float> c(static_cast<size_t>(height));
    for (int64_t k = 0; k < height; ++k) c[k] = base + 0.001f * static_cast<float>(k);
    return c;
}

TEST_F(ColumnStoreTest, ColumnsWrittenInOrderReadBackExactly) {
    FloatColumnStore store(7, tempFolder);
    for (int i = 0; i < 3; ++i) {
        store.writeColumn(i, column(7, static_cast<float>(i)));
        // After in-order writes, the size of written() is one past the highest index written so
        // far.
        EXPECT_EQ(store.written().size(), i + 1);
    }
    for (int i = 0; i < 3; ++i) {
        const auto got = store.readColumn(i);
        ASSERT_TRUE(got.has_value());
        const auto want = column(7, static_cast<float>(i));
        // memcmp compares raw bytes, so the column has to come back bit for bit. Being equal under
        // float comparison is not enough.
        EXPECT_EQ(std::memcmp(got->data(), want.data(), 7 * sizeof(float)), 0);
    }
}

// 64-bit reals come back with every bit, the awkward ones too (negative zero,
// a subnormal, a NaN with a payload, infinities), at 8 bytes an element.
TEST_F(ColumnStoreTest, DoubleColumnsReadBackBitForBit) {
    DoubleColumnStore store(6, tempFolder);
    const uint64_t nanBits = 0x7ff80000deadbeefULL;
    double nan;
    std::memcpy(&nan, &nanBits, 8);
    const std::vector<double> awkward{-0.0, 4.9e-324, nan, -1.0 / 0.0, 1.0 / 3.0, 1e308};
    std::vector<double> plain(6);
    for (size_t k = 0; k < plain.size(); ++k) plain[k] = 0.1 * double(k + 1);
    // Column 1 is written before column 0, so the file first grows to two columns with a hole
    // where column 0 goes. The later write fills that hole in place, which keeps the size at 2 × 6
    // × 8 = 96 bytes.
    store.writeColumn(1, awkward);
    store.writeColumn(0, plain);
    // The stream may still hold the writes in a buffer, so it is flushed before the size on disk
    // is measured.
    store.temp().file().flush();
    EXPECT_EQ(storage_test::fileSize(store.temp().path()), 2 * 6 * 8);
    // readColumns(0, 2) returns both columns back to back in one vector, so column 1 starts at
    // element 6.
    const auto got = store.readColumns(0, 2);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::memcmp(got->data(), plain.data(), 6 * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(got->data() + 6, awkward.data(), 6 * sizeof(double)), 0);
}

TEST_F(ColumnStoreTest, ColumnWrittenOutOfOrderLeavesEarlierOnesAbsent) {
    FloatColumnStore store(513, tempFolder);
    store.writeColumn(5, column(513, 5.0f));
    store.temp().file().flush();
    // Writing only column 5 extends the file over columns 0 to 5: 6 × 513 floats × 4 bytes = 12312
    // bytes. Columns 0 to 4 are holes.
    EXPECT_EQ(storage_test::fileSize(store.temp().path()), 6 * 513 * 4);
    EXPECT_EQ(store.written().size(), 6);
    // The holes read as absent rather than as columns of zeros, because only column 5 is marked in
    // the written set.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(store.readColumn(i).has_value()) << i;
    EXPECT_EQ(*store.readColumn(5), column(513, 5.0f));
    // Index 6 equals the written set's size of 6, and -1 is below zero. Both are subscript
    // failures, not absent columns.
    EXPECT_THROW(store.readColumn(6), foundation::SubscriptFailure);
    EXPECT_THROW(store.readColumn(-1), foundation::SubscriptFailure);
}

TEST_F(ColumnStoreTest, RewriteReplacesTheColumnInPlace) {
    FloatColumnStore store(4, tempFolder);
    store.writeColumn(0, column(4, 1.0f));
    store.writeColumn(1, column(4, 2.0f));
    store.writeColumn(0, column(4, 9.0f));
    store.temp().file().flush();
    // Two columns of 4 floats take 32 bytes. Rewriting column 0 overwrote its own bytes and added
    // no third column.
    EXPECT_EQ(storage_test::fileSize(store.temp().path()), 32);
    EXPECT_EQ(*store.readColumn(0), column(4, 9.0f));
    EXPECT_EQ(*store.readColumn(1), column(4, 2.0f));
}

TEST_F(ColumnStoreTest, WrongHeightIsRefusedAndLeavesTheColumnUnwritten) {
    FloatColumnStore store(513, tempFolder);
    EXPECT_EQ(failMessage([&] { store.writeColumn(0, column(512, 0.0f)); }),
              "Incorrect column height provided: expected 513, received 512");
    // The height check fails before anything reaches the file, so the file stays at 0 bytes.
    EXPECT_EQ(storage_test::fileSize(store.temp().path()), 0);
    store.writeColumn(1, column(513, 1.0f));
    // Writing column 1 extends the file over column 0's bytes too. Column 0 still reads as absent
    // because its refused write never marked it.
    EXPECT_FALSE(store.readColumn(0).has_value());
}

TEST_F(ColumnStoreTest, NegativeIndexIsASeekFailureAndSetsNothing) {
    FloatColumnStore store(4, tempFolder);
    // Index -1 gives offset -1 × 4 × 4 = -16 bytes. No overflow occurs, but the seek refuses a
    // negative position, and the written set is left empty.
    EXPECT_EQ(failMessage([&] { store.writeColumn(-1, column(4, 0.0f)); }),
              "Seek or write failed: SysErr: Invalid argument [inval]");
    EXPECT_EQ(store.written().size(), 0);
}

TEST_F(ColumnStoreTest, IndexTimesHeightOverflowIsRefusedBeforeTheFile) {
    FloatColumnStore store(4, tempFolder);
    // max / 2 times the height of 4 does not fit in int64. The store refuses it with
    // OverflowFailure before any seek, so the file stays empty.
    EXPECT_THROW(store.writeColumn(std::numeric_limits<int64_t>::max() / 2, column(4, 0.0f)),
                 foundation::OverflowFailure);
    EXPECT_EQ(storage_test::fileSize(store.temp().path()), 0);
}

TEST_F(ColumnStoreTest, ComponentColumnsSitAtEightBytesPerElement) {
    ComponentColumnStore store(81, tempFolder);
    std::vector<ComponentSummary> c(81);
    for (int k = 0; k < 81; ++k) c[k] = {0.1 * k, 1000 + k, 1.0 / (k + 1)};
    store.writeColumn(2, c);
    store.temp().file().flush();
    const auto bytes = storage_test::fileBytes(store.temp().path());
    ASSERT_EQ(bytes.size(), 3u * 81 * 8);
    float firstValue;
    // Column 2 starts at 2 × 81 × 8 = 1296 bytes, and element 1 is 8 bytes further on. The first 4
    // bytes of that element hold its value as a single-precision float, here 0.1 × 1.
    std::memcpy(&firstValue, bytes.data() + 1296 + 8, 4);  // element 1 of column 2
    EXPECT_EQ(firstValue, static_cast<float>(0.1));
    const auto got = *store.readColumn(2);
    for (int k = 0; k < 81; ++k) {
        // The value and weight come back only at float precision, and position reads as 0, because
        // the 8-byte element holds just two floats.
        EXPECT_EQ(got[k].value, static_cast<double>(static_cast<float>(c[k].value)));
        EXPECT_EQ(got[k].weight, static_cast<double>(static_cast<float>(c[k].weight)));
        EXPECT_EQ(got[k].position, 0);
    }
}

// A run longer than one read piece (31 columns of 513 floats fit in one)
// is visited column by column, in order, each equal to its single read; a
// run with an unwritten column reads nothing.
TEST_F(ColumnStoreTest, VisitingARunGivesEveryColumnInOrder) {
    FloatColumnStore store(513, tempFolder);
    for (int i = 0; i < 100; ++i) store.writeColumn(i, column(513, static_cast<float>(i)));
    store.writeColumn(102, column(513, 102.0f));
    std::vector<int64_t> seen;
    // The visitor gets k relative to the run's start, so it should see column 3 + k. visitColumns
    // returns true once the whole run has been visited.
    ASSERT_TRUE(store.visitColumns(3, 95, [&](int64_t k, std::span<const float> c) {
        seen.push_back(k);
        const auto want = column(513, static_cast<float>(3 + k));
        ASSERT_EQ(c.size(), want.size());
        EXPECT_EQ(std::memcmp(c.data(), want.data(), want.size() * sizeof(float)), 0) << "column " << 3 + k;
    }));
    std::vector<int64_t> expected(95);
    for (int64_t k = 0; k < 95; ++k) expected[k] = k;
    EXPECT_EQ(seen, expected);
    int visits = 0;
    // The run 99 to 102 includes columns 100 and 101, which were never written. visitColumns
    // returns false before reading anything, so the visitor never runs.
    EXPECT_FALSE(store.visitColumns(99, 4, [&](int64_t, std::span<const float>) { ++visits; }));
    EXPECT_EQ(visits, 0);
    // The written set has size 103 after column 102, so the run 102 to 103 reaches an out-of-range
    // index. That throws instead of returning false, and the visitor still never runs.
    EXPECT_THROW(store.visitColumns(102, 2, [&](int64_t, std::span<const float>) { ++visits; }),
                 foundation::SubscriptFailure);
    EXPECT_EQ(visits, 0);
}

// Packed components are decoded through the small buffer: a run of 300
// columns of 81 (194,400 bytes, several buffers) equals its single reads,
// made while the run is being read (the run's read goes back to its place).
TEST_F(ColumnStoreTest, VisitingPackedComponentsDecodesAcrossBuffers) {
    ComponentColumnStore store(81, tempFolder);
    for (int i = 0; i < 300; ++i) {
        std::vector<ComponentSummary> c(81);
        for (int k = 0; k < 81; ++k) c[k] = {i + 0.5 * k, k, 1.0 / (i + k + 1)};
        store.writeColumn(i, c);
    }
    int64_t visited = 0;
    // readColumn runs inside the visitor, between the run's piece reads. The later pieces are
    // still correct only if each piece read seeks to its own offset instead of relying on the file
    // position.
    ASSERT_TRUE(store.visitColumns(0, 300, [&](int64_t k, std::span<const ComponentSummary> c) {
        EXPECT_EQ(k, visited++);
        const auto single = *store.readColumn(k);
        EXPECT_TRUE(std::equal(c.begin(), c.end(), single.begin(), single.end())) << "column " << k;
    }));
    EXPECT_EQ(visited, 300);
}

// A file cut inside the run raises after the columns before the cut's piece.
TEST_F(ColumnStoreTest, VisitingARunOverACutFileRaisesEOF) {
    FloatColumnStore store(513, tempFolder);
    for (int i = 0; i < 40; ++i) store.writeColumn(i, column(513, static_cast<float>(i)));
    store.temp().file().flush();
    // The file is cut to 35 whole columns. Pieces hold 31 columns, so the first piece (columns 0
    // to 30) is complete and visited. The second piece (columns 31 to 39) runs short, so visited
    // stops at 31 and EOF is raised.
    std::filesystem::resize_file(store.temp().path(), 35 * 513 * 4);
    int64_t visited = 0;
    EXPECT_EQ(failMessage([&] {
                  store.visitColumns(0, 40, [&](int64_t k, std::span<const float>) { visited = k + 1; });
              }),
              "EOF during read");
    EXPECT_EQ(visited, 31);
}

TEST_F(ColumnStoreTest, ShortFileGivesEOFOnAWrittenColumn) {
    FloatColumnStore store(4, tempFolder);
    store.writeColumn(0, column(4, 1.0f));
    store.temp().file().flush();
    // Only 8 of column 0's 16 bytes remain. The column is still marked written, so the read goes
    // to the file and hits EOF.
    std::filesystem::resize_file(store.temp().path(), 8);
    EXPECT_EQ(failMessage([&] { store.readColumn(0); }), "EOF during read");
}

TEST_F(ColumnStoreTest, FileIsRemovedByTheCloseCallbacks) {
    FloatColumnStore store(4, tempFolder);
    store.writeColumn(0, column(4, 1.0f));
    const std::string p = store.temp().path();
    // Running the fixture's close callbacks closes and deletes the temp file while the store still
    // holds it. The file is gone from disk, and a later read fails on the closed stream.
    closes->callAll();
    EXPECT_FALSE(std::filesystem::exists(p));
    EXPECT_EQ(failMessage([&] { store.readColumn(0); }), "Seek or read failed: ClosedStream");
}

TEST(BitSetTest, GrowthRulesAndBounds) {
    BitSet set;
    EXPECT_EQ(set.size(), 0);
    // An empty set starts with 256 words. At 32 bits a word that is 8192 bits, so extendTo(8192)
    // needs no growth.
    EXPECT_EQ(set.capacityWords(), 256);
    EXPECT_THROW(set.sub(0), foundation::SubscriptFailure);
    set.extendTo(8192);
    EXPECT_EQ(set.capacityWords(), 256);
    set.set(0);
    set.set(8191);
    // Extending to the current size is accepted, but a smaller size such as 100 is refused with
    // SizeFailure, so the set never shrinks.
    set.extendTo(8192);
    EXPECT_EQ(set.size(), 8192);
    EXPECT_THROW(set.extendTo(100), foundation::SizeFailure);
    set.extendTo(8193);
    // 8193 bits need 257 words, more than the 256 available, so the capacity doubles to 512.
    EXPECT_EQ(set.capacityWords(), 512);
    EXPECT_TRUE(set.sub(0));
    EXPECT_TRUE(set.sub(8191));
    // Bits reached by extending start clear, and 8192 is in range now that the size is 8193.
    EXPECT_FALSE(set.sub(8192));
    EXPECT_FALSE(set.sub(1));
    EXPECT_THROW(set.sub(8193), foundation::SubscriptFailure);
    EXPECT_THROW(set.set(-1), foundation::SubscriptFailure);
    set.extendTo(32 * 1100);  // need 1100 > 2 x 512 words: capacity 2 x need
    EXPECT_EQ(set.capacityWords(), 2200);
    EXPECT_TRUE(set.sub(8191));
    // A size this close to the int64 maximum is refused with OverflowFailure instead of wrapping.
    EXPECT_THROW(set.extendTo(std::numeric_limits<int64_t>::max() - 30), foundation::OverflowFailure);
}

}  // namespace
