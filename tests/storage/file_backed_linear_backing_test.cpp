#include "storage/FileBackedLinearBacking.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace storage;
using storage_test::failMessage;

namespace {

class FileBackedLinearTest : public storage_test::TempFolderTest {};

std::vector<float> items(int n, int E, float base) {
    std::vector<float> v;
    for (int i = 0; i < n * E; ++i) v.push_back(base + static_cast<float>(i));
    return v;
}

TEST_F(FileBackedLinearTest, FileGrowsByDoublingAsHoles) {
    FloatFileBackedLinearBacking store(dir, 0, 2);
    EXPECT_EQ(storage_test::fileSize(store.temp().path()), 0);
    const int64_t expectedElements[] = {400, 400, 1200};
    for (int i = 0; i < 3; ++i) {
        store.append(items(100, 2, 1000.0f * i), 2, 100);
        EXPECT_EQ(store.used(), 100 * (i + 1));
        EXPECT_EQ(store.capacity(), expectedElements[i]);
        EXPECT_EQ(storage_test::fileSize(store.temp().path()), 4 * expectedElements[i]);
    }
    const auto got = store.copyToVec(50, 280);
    ASSERT_TRUE(got.has_value());
    const auto third = items(100, 2, 2000.0f);
    EXPECT_EQ(*got, std::vector<float>(third.begin() + 160, third.end()));
    EXPECT_TRUE(store.copyToVec(0, 10)->empty());
    EXPECT_FALSE(store.copyToVec(10, 300).has_value());
    EXPECT_FALSE(store.copyToVec(10, 400).has_value());
}

TEST_F(FileBackedLinearTest, InitialSizeIsAFileOfZeros) {
    FloatFileBackedLinearBacking store(dir, 10, 1);
    EXPECT_EQ(storage_test::fileBytes(store.temp().path()), std::vector<unsigned char>(40, 0));
    EXPECT_EQ(store.used(), 0);
    store.append(items(3, 1, 5.0f), 1, 3);
    EXPECT_EQ(storage_test::fileSize(store.temp().path()), 40);  // no growth needed
}

TEST_F(FileBackedLinearTest, ComponentRecordsComeBackAsSinglesWithoutPosition) {
    ComponentFileBackedLinearBacking store(dir, 0, 1);
    const std::vector<ComponentSummary> data = {{0.1, 5, 0.2}, {1.0 / 3.0, 6, 7.0}};
    store.append(data, 1, 2);
    const auto got = *store.copyToVec(2, 0);
    ASSERT_EQ(got.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(got[i], (ComponentSummary{static_cast<float>(data[i].value), 0, static_cast<float>(data[i].weight)}));
    }
}

TEST_F(FileBackedLinearTest, RangeFailures) {
    FloatFileBackedLinearBacking store(dir, 0, 2);
    store.append(items(10, 2, 0.0f), 2, 10);
    EXPECT_EQ(failMessage([&] { store.copyToVec(-1, 5); }), "count out of range");
    std::filesystem::resize_file(store.temp().path(), 16);  // shorter than the recorded extent
    EXPECT_EQ(failMessage([&] { store.copyToVec(5, 0); }), "EOF during read");
    EXPECT_THROW(store.copyToVec(std::numeric_limits<int64_t>::max(), 1), foundation::OverflowFailure);
}

TEST_F(FileBackedLinearTest, FailedAppendLeavesUsedAndCanBeRetried) {
    FloatFileBackedLinearBacking store(dir, 0, 1);
    store.append(items(2, 1, 0.0f), 1, 2);
    TempBackingFileFn::close(store.temp());
    EXPECT_EQ(failMessage([&] { store.append(items(1, 1, 9.0f), 1, 1); }), "Seek or write failed: ClosedStream");
    EXPECT_EQ(store.used(), 2);
    EXPECT_THROW(store.append(items(1, 1, 0.0f), 1, 2), foundation::SubscriptFailure);  // block too short
}

TEST_F(FileBackedLinearTest, MissingDirectoryRaisesTheOpenFailure) {
    const std::string missing = dir + "/missing";
    const std::string message = failMessage([&] { FloatFileBackedLinearBacking store(missing, 0, 1); });
    EXPECT_EQ(message.rfind("Unable to open \"" + missing + "/", 0), 0u) << message;
}

}  // namespace
