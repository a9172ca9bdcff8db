/*
 * Tests a store that keeps items of E float values each in a temporary file of 4-byte elements. It
 * covers how the file grows when an append passes capacity, reading item ranges back as vectors,
 * reals or matrices, and narrowing doubles to floats. It also covers the failures raised and
 * logged for bad ranges, short or closed files, missing folders and wrong shapes. Each test builds
 * its store in the fixture's temporary folder and looks at the file on disk through temp().
 */
#include "storage/FileBackedLinearBacking.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace storage;
using storage_test::failMessage;

namespace {

class FileBackedLinearTest : public storage_test::TempFolderTest {};

// Flat vector of n items of E values counting up from base, so items(100, 2, 2000) holds 2000 to
// 2199.
std::vector<float> items(int n, int E, float base) {
    std::vector<float> v;
    for (int i = 0; i < n * E; ++i) v.push_back(base + static_cast<float>(i));
    return v;
}

TEST_F(FileBackedLinearTest, FileGrowsByDoublingAsHoles) {
    FloatFileBackedLinearBacking store(tempFolder, 0, 2);
    EXPECT_EQ(storage_test::fileSize(store.temp().path()), 0);
    // Capacity is in elements and grows to twice what is needed: the first append needs 200,
    // giving 400; the second fills 400 exactly; the third needs 600, giving 1200.
    const int64_t expectedElements[] = {400, 400, 1200};
    for (int i = 0; i < 3; ++i) {
        store.append(items(100, 2, 1000.0f * i), 2, 100);
        EXPECT_EQ(store.used(), 100 * (i + 1));
        EXPECT_EQ(store.capacity(), expectedElements[i]);
        EXPECT_EQ(storage_test::fileSize(store.temp().path()), 4 * expectedElements[i]);
    }
    // Count 50 from item 280 runs past the 300 used items, so only items 280 to 299 come back: the
    // third block's last 40 values, 2160 to 2199.
    const auto got = store.copyToVec(50, 280);
    ASSERT_TRUE(got.has_value());
    const auto third = items(100, 2, 2000.0f);
    EXPECT_EQ(*got, std::vector<float>(third.begin() + 160, third.end()));
    // A zero count gives an empty vector, while a start at or past the used items gives no value
    // even inside capacity.
    EXPECT_TRUE(store.copyToVec(0, 10)->empty());
    EXPECT_FALSE(store.copyToVec(10, 300).has_value());
    EXPECT_FALSE(store.copyToVec(10, 400).has_value());
}

TEST_F(FileBackedLinearTest, InitialSizeIsAFileOfZeros) {
    FloatFileBackedLinearBacking store(tempFolder, 10, 1);
    store.temp().file().flush();
    // An initial size of 10 one-element items is 40 zero bytes, yet nothing counts as used until
    // an append.
    EXPECT_EQ(storage_test::fileBytes(store.temp().path()), std::vector<unsigned char>(40, 0));
    EXPECT_EQ(store.used(), 0);
    store.append(items(3, 1, 5.0f), 1, 3);
    EXPECT_EQ(storage_test::fileSize(store.temp().path()), 40);  // no growth needed
}

TEST_F(FileBackedLinearTest, ComponentRecordsComeBackAsSinglesWithoutPosition) {
    ComponentFileBackedLinearBacking store(tempFolder, 0, 1);
    // Doubles are narrowed to float and the middle field is not stored, so it reads back as 0.
    const std::vector<ComponentSummary> data = {{0.1, 5, 0.2}, {1.0 / 3.0, 6, 7.0}};
    store.append(data, 1, 2);
    const auto got = *store.copyToVec(2, 0);
    ASSERT_EQ(got.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(got[i], (ComponentSummary{static_cast<float>(data[i].value), 0, static_cast<float>(data[i].weight)}));
    }
}

TEST_F(FileBackedLinearTest, RangeFailures) {
    FloatFileBackedLinearBacking store(tempFolder, 0, 2);
    store.append(items(10, 2, 0.0f), 2, 10);
    EXPECT_EQ(failMessage([&] { store.copyToVec(-1, 5); }), "count out of range");
    store.temp().file().flush();
    // 16 bytes leave 4 of the 20 written elements, so reading 5 items from item 0 hits end of
    // file.
    std::filesystem::resize_file(store.temp().path(), 16);  // shorter than the recorded extent
    EXPECT_EQ(failMessage([&] { store.copyToVec(5, 0); }), "EOF during read");
    // The int64 maximum overflows when scaled by 2 elements per item.
    EXPECT_THROW(store.copyToVec(std::numeric_limits<int64_t>::max(), 1), foundation::OverflowFailure);
}

TEST_F(FileBackedLinearTest, FailedAppendLeavesUsedAndCanBeRetried) {
    FloatFileBackedLinearBacking store(tempFolder, 0, 1);
    store.append(items(2, 1, 0.0f), 1, 2);
    // With the file closed the write fails, but used stays 2 so the append can be repeated.
    TempBackingFileFn::close(store.temp());
    EXPECT_EQ(failMessage([&] { store.append(items(1, 1, 9.0f), 1, 1); }), "Seek or write failed: ClosedStream");
    EXPECT_EQ(store.used(), 2);
    EXPECT_THROW(store.append(items(1, 1, 0.0f), 1, 2), foundation::SubscriptFailure);  // block too short
}

TEST_F(FileBackedLinearTest, MissingDirectoryRaisesTheOpenFailure) {
    const std::string missing = dir + "/missing";
    const std::string message =
        failMessage([&] { FloatFileBackedLinearBacking store(tempFolder.withPath(missing), 0, 1); });
    EXPECT_EQ(message.rfind("Unable to open \"" + missing + "/", 0), 0u) << message;
}

}  // namespace

namespace {

TEST_F(FileBackedLinearTest, FailuresLogTheirOwnLinesAfterTheElementLines) {
    FloatFileBackedLinearBacking store(tempFolder, 0, 2);
    store.append(items(10, 2, 0.0f), 2, 10);  // 20 values, file of 40 elements
    store.temp().file().flush();
    std::filesystem::resize_file(store.temp().path(), 16);
    const std::string missing = dir + "/missing";
    storage_test::LogCapture log;
    // Range is checked in elements: start 10, counts 0 to 30 of the 40-element file; only the
    // store logs this one.
    EXPECT_THROW(store.copyToVec(-3, 5), foundation::Fail);
    EXPECT_THROW(store.copyToVec(5, 0), foundation::Fail);
    EXPECT_THROW(FloatFileBackedLinearBacking(tempFolder.withPath(missing), 0, 1), foundation::Fail);
    TempBackingFileFn::close(store.temp());
    // 20 items on top of 20 used elements need 60, so the store tries to grow to 120 and logs the
    // write failure before its extend error.
    EXPECT_THROW(store.append(items(20, 2, 0.0f), 2, 20), foundation::Fail);  // needs growth
    // One item fits the capacity, so the write itself fails, logged with element start 20, count
    // 2.
    EXPECT_THROW(store.append(items(1, 2, 0.0f), 2, 1), foundation::Fail);    // fits
    auto lines = log.lines();
    // drop the INFO lines of the file layers
    std::erase_if(lines, [](const std::string &l) { return l.rfind("INFO", 0) == 0; });
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "ERROR: [randomaccess] FileBackedLinearBackingFn.copyToVec: count is out of range 0 to 30 "
                        "with start = 10, len = 40");
    EXPECT_EQ(lines[1].rfind("WARNING: [signalbits] BackingFileFn.read: EOF during read", 0), 0u);
    EXPECT_EQ(lines[2], "ERROR: [randomaccess] FileBackedLinearBackingFn.copyToVec: failed to read vector from file "
                        "with start = 0, count = 10 (len = 40)");
    EXPECT_EQ(lines[3].rfind("ERROR: [randomaccess] FileBackedLinearBackingFn.new: failed to create backing file "
                             "with tempDir = " + missing + ": Unable to open \"" + missing + "/",
                             0),
              0u)
        << lines[3];
    EXPECT_EQ(lines[4].rfind("ERROR: [signalbits] BackingFileFn.write: Seek or write failed", 0), 0u);
    EXPECT_EQ(lines[5], "ERROR: [randomaccess] FileBackedLinearBackingFn.extend: failed to extend backing file to "
                        "120: Seek or write failed: ClosedStream");
    EXPECT_EQ(lines[6].rfind("ERROR: [signalbits] BackingFileFn.write: Seek or write failed", 0), 0u);
    EXPECT_EQ(lines[7], "ERROR: [randomaccess] FileBackedLinearBackingFn.copyVec: failed to copy vector to file "
                        "with start = 20, count = 2");
    EXPECT_EQ(store.used(), 10);
}

TEST_F(FileBackedLinearTest, RealsAreNarrowedOnWriteAndWidenedExactlyOnRead) {
    FloatFileBackedLinearBacking store(tempFolder, 0, 3);
    const std::vector<double> values = {0.1, 1.0 / 3.0, -2.5, 1e-40, 4.0, 5.0};
    store.append(std::span<const double>(values), 3, 2);
    // Item 1 is values 3 to 5; widening float to double is exact, so each equals the value rounded
    // through float.
    const auto got = *store.copyToReals(1, 1);
    ASSERT_EQ(got.size(), 3u);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(got[j], static_cast<double>(static_cast<float>(values[3 + j])));
}

}  // namespace

namespace {

TEST_F(FileBackedLinearTest, MatrixBlocksGoToTheFileItemAfterItem) {
    using foundation::RealMatrix;
    using foundation::StorageOrder;
    FloatFileBackedLinearBacking store(tempFolder, 0, 2);
    // three items of two values, one row per item
    const RealMatrix block = RealMatrix::fromVectorList(
        std::vector<std::vector<double>>{{1, 2}, {3, 4}, {5, 6}}, StorageOrder::RowMajor);
    store.append(block, 3);
    EXPECT_EQ(store.used(), 3);
    // Count 10 from item 1 is cut to the 2 items left, giving 2 rows of 2.
    const auto got = store.copyToMatrix(10, 1);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->dims(), (std::vector<int64_t>{2, 2}));
    const auto rows = RealMatrix::disassembleVectors(*got, StorageOrder::RowMajor);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(*rows[0], (std::vector<double>{3, 4}));
    EXPECT_EQ(*rows[1], (std::vector<double>{5, 6}));

    // A one-dimensional matrix has no item rows, so the append fails with a shape failure and used
    // stays 3.
    const RealMatrix flat = RealMatrix::fromFlat(StorageOrder::RowMajor, {6}, foundation::share(std::vector<double>(6)));
    try {
        store.append(flat, 3);
        ADD_FAILURE() << "no failure";
    } catch (const foundation::Failure &e) {
        EXPECT_EQ(e.kind(), foundation::FailureKind::InternalShapeInconsistency);
    }
    EXPECT_EQ(store.used(), 3);
}

}  // namespace
