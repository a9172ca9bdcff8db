/*
 * Tests the element-level write and read functions over a BackingFile. Floats are stored as 4
 * bytes and component summaries are packed into 8, at positions given in elements. Writes advance
 * the file's extent. Reads return a vector or, through readResult, a result object, and readPieces
 * delivers a range in chunks of whole units. A table of failing cases checks the message for each
 * cause and that a failed write leaves the file empty. The last test checks the log lines that
 * failures produce.
 */
#include "storage/BackingFileFn.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <limits>

using namespace storage;
using storage_test::failMessage;

namespace {

class ElementIOTest : public storage_test::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        // Each test gets a new file named "elements", so extent starts at 0.
        file = BackingFile::create(path("elements"), list);
    }
    std::unique_ptr<BackingFile> file;
};

TEST_F(ElementIOTest, FloatsComeBackBitForBit) {
    const std::vector<float> data = {1.5f, -0.0f, std::numeric_limits<float>::denorm_min(), 3.0e38f, -7.25f};
    FloatBackingFileFn::write(*file, 0, data);
    const auto got = FloatBackingFileFn::read(*file, 0, 5);
    ASSERT_EQ(got.size(), data.size());
    EXPECT_EQ(std::memcmp(got.data(), data.data(), sizeof(float) * data.size()), 0);
    // extent is the byte just past the last element written: 5 floats × 4 bytes = 20.
    EXPECT_EQ(file->extent, 20);
}

TEST_F(ElementIOTest, ComponentRecordsKeepValueAndWeightAsSinglesAndLosePosition) {
    const std::vector<ComponentSummary> data = {{0.1, 42, 2.0 / 3.0}, {-5.5, -7, 1e-3}};
    ComponentBackingFileFn::write(*file, 1, data);
    file->flush();
    // Two 8-byte records written from element 1 end at byte 24. Element 0 was never written.
    EXPECT_EQ(storage_test::fileSize(path("elements")), 24);
    const auto got = ComponentBackingFileFn::read(*file, 1, 2);
    ASSERT_EQ(got.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(got[i].value, static_cast<double>(static_cast<float>(data[i].value)));
        EXPECT_EQ(got[i].weight, static_cast<double>(static_cast<float>(data[i].weight)));
        EXPECT_EQ(got[i].position, 0);
    }
    // element 0 is a hole: zeros
    EXPECT_EQ(ComponentBackingFileFn::read(*file, 0, 1)[0], ComponentSummary{});
}

TEST_F(ElementIOTest, WriteBeyondTheEndLeavesAHoleOfZeros) {
    FloatBackingFileFn::write(*file, 0, std::vector<float>{1.0f});
    FloatBackingFileFn::write(*file, 9, std::vector<float>{2.0f, 3.0f});
    // Element 9 plus two floats ends at (9 + 2) × 4 = 44 bytes. Elements 1 to 8 were skipped and
    // read back as zeros.
    EXPECT_EQ(file->extent, 44);
    file->flush();
    EXPECT_EQ(storage_test::fileSize(path("elements")), 44);
    EXPECT_EQ(FloatBackingFileFn::read(*file, 0, 11),
              (std::vector<float>{1.0f, 0, 0, 0, 0, 0, 0, 0, 0, 2.0f, 3.0f}));
}

TEST_F(ElementIOTest, ShortReadRaisesEOF) {
    FloatBackingFileFn::write(*file, 0, std::vector<float>(5, 1.0f));
    // Only 20 of the 40 bytes asked for exist. read throws, while readResult reports the same
    // failure, with its kind and message, as a value.
    EXPECT_EQ(failMessage([&] { FloatBackingFileFn::read(*file, 0, 10); }), "EOF during read");
    const auto outcome = FloatBackingFileFn::readResult(*file, 3, 10);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.kind(), foundation::FailureKind::FileReadFailed);
    EXPECT_EQ(outcome.error(), "EOF during read");
    // The record stays usable: the next read seeks again.
    EXPECT_EQ(FloatBackingFileFn::read(*file, 0, 5), std::vector<float>(5, 1.0f));
}

// A read longer than the first 16 MiB the result vector is given grows it and
// lands every element in place.
TEST_F(ElementIOTest, ReadBeyondTheFirstChunkKeepsEveryElement) {
    // 2^22 floats make exactly 16 MiB, so 5 more elements push the read just past the first chunk.
    const int64_t count = (int64_t{1} << 22) + 5;
    std::vector<float> data(static_cast<size_t>(count));
    // Every value is below 2^24, so each converts to a float exactly and the byte comparison is
    // meaningful.
    for (int64_t i = 0; i < count; ++i) data[i] = static_cast<float>(i % 1000003);
    FloatBackingFileFn::write(*file, 0, data);
    const auto got = FloatBackingFileFn::read(*file, 0, count);
    ASSERT_EQ(got.size(), data.size());
    EXPECT_EQ(std::memcmp(got.data(), data.data(), data.size() * sizeof(float)), 0);
}

// Pieces are whole units, at most about 64 KiB, handed over in order with
// their offsets; together they are the plain read.
TEST_F(ElementIOTest, PiecesAreWholeUnitsInOrder) {
    const int64_t count = 3 * 9000;
    std::vector<ComponentSummary> data(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) data[i] = {static_cast<double>(i), 0, 0.25 * static_cast<double>(i % 7)};
    ComponentBackingFileFn::write(*file, 2, data);
    std::vector<ComponentSummary> joined;
    int64_t expectedFirst = 0;
    // With a unit of 3, every piece holds a whole number of 3-record units and at most 65536
    // bytes. That caps a piece at 8190 records. first is the piece's element index within the run.
    ComponentBackingFileFn::readPieces(*file, 2, count, 3, [&](int64_t first, std::span<const ComponentSummary> p) {
        EXPECT_EQ(first, expectedFirst);
        EXPECT_EQ(p.size() % 3, 0u);
        EXPECT_LE(p.size() * 8, size_t{1} << 16);
        joined.insert(joined.end(), p.begin(), p.end());
        expectedFirst += static_cast<int64_t>(p.size());
    });
    EXPECT_EQ(joined, ComponentBackingFileFn::read(*file, 2, count));
    EXPECT_EQ(joined.size(), data.size());
    EXPECT_EQ(joined[count - 1].value, static_cast<double>(count - 1));
    // A run shorter than a unit still reads in one piece; a unit of 0 is refused.
    int pieces = 0;
    // A count of 2 with a unit of 5 is shorter than one unit, and it still arrives as a single
    // piece of 2 elements.
    FloatBackingFileFn::readPieces(*file, 0, 2, 5, [&](int64_t, std::span<const float> p) {
        EXPECT_EQ(p.size(), 2u);
        ++pieces;
    });
    EXPECT_EQ(pieces, 1);
    EXPECT_THROW(FloatBackingFileFn::readPieces(*file, 0, 2, 0, [](int64_t, std::span<const float>) {}),
                 foundation::SizeFailure);
}

// Describes one failing case: the start and count to use, whether to close the file first, and the
// expected read and write messages. A null writeText skips the write check.
struct FailureCase {
    const char *name;
    int64_t start;
    int64_t count;
    bool closeFirst;
    const char *readText;
    const char *writeText;
};

TEST_F(ElementIOTest, FailuresAreReportedWithTheirCause) {
    constexpr int64_t huge = std::numeric_limits<int64_t>::max() / 2;
    // huge × 4 bytes overflows the byte offset. -1 survives the arithmetic, but the seek refuses
    // it. A negative count is only checked on reads.
    const FailureCase cases[] = {
        {"offset overflow", huge, 1, false, "Seek or read failed: Overflow", "Seek or write failed: Overflow"},
        {"negative offset", -1, 1, false, "Seek or read failed: SysErr: Invalid argument [inval]",
         "Seek or write failed: SysErr: Invalid argument [inval]"},
        {"negative count", 0, -1, false, "Seek or read failed: Size", nullptr},
        {"closed file", 0, 1, true, "Seek or read failed: ClosedStream", "Seek or write failed: ClosedStream"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The file is recreated for each case, so an earlier close or write does not carry over
        // into the next case.
        file = BackingFile::create(path("elements"), list);
        if (c.closeFirst) file->close();
        EXPECT_EQ(failMessage([&] { FloatBackingFileFn::read(*file, c.start, c.count); }), c.readText);
        const auto outcome = FloatBackingFileFn::readResult(*file, c.start, c.count);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.kind(), foundation::FailureKind::FileReadFailed);
        EXPECT_EQ(outcome.error(), c.readText);
        // The thrown Fail carries the same FileReadFailed kind as the result object.
        try {
            FloatBackingFileFn::read(*file, c.start, c.count);
        } catch (const foundation::Fail &e) {
            EXPECT_EQ(e.kind(), foundation::FailureKind::FileReadFailed);
        }
        if (c.writeText != nullptr) {
            EXPECT_EQ(failMessage([&] { FloatBackingFileFn::write(*file, c.start, std::vector<float>{1.0f}); }),
                      c.writeText);
            // A failed write must leave both the extent and the file at 0 bytes.
            EXPECT_EQ(file->extent, 0);
            EXPECT_EQ(storage_test::fileSize(path("elements")), 0);
        }
    }
}

}  // namespace

namespace {

TEST_F(ElementIOTest, FailuresLogTheirDetails) {
    FloatBackingFileFn::write(*file, 0, std::vector<float>(5, 1.0f));
    storage_test::LogCapture log;
    EXPECT_THROW(FloatBackingFileFn::read(*file, 0, 10), foundation::Fail);
    EXPECT_THROW(ComponentBackingFileFn::read(*file, -3, 2), foundation::Fail);
    EXPECT_THROW(FloatBackingFileFn::write(*file, std::numeric_limits<int64_t>::max(), std::vector<float>{1.0f}),
                 foundation::Fail);
    // EOF is logged as a WARNING with the bytes actually read and the extent. Seek failures are
    // logged as ERROR with start, count and the element size, which is 8 bytes for the component
    // read.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "WARNING: [signalbits] BackingFileFn.read: EOF during read with start = 0, count = 10 "
                  "[bytesPerElem = 4] after 20 of 40 bytes read [extent = 20]",
                  "ERROR: [signalbits] BackingFileFn.read: Seek or read failed with start = -3, count = 2 "
                  "[bytesPerElem = 8]",
                  "ERROR: [signalbits] BackingFileFn.write: Seek or write failed with start = 9223372036854775807, "
                  "count = 1 [bytesPerElem = 4]",
              }));
}

}  // namespace
