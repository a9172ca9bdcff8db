// Short writes, made real by a file-size limit: the system then writes what
// fits and refuses the rest. The writes go 1 MiB into their files, so that
// the limit leaves room for the captured log lines, and are longer than the
// write buffer, so that they go to the file at once.
#include "foundation/Result.h"
#include "storage/BackingFileFn.h"
#include "storage/DTWCostVectors.h"
#include "storage/FileBackedLinearBacking.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>

using namespace storage;
using storage_test::failMessage;
using storage_test::MiB;

namespace {

// Limits the size of files this process writes while it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

class TruncatedWriteTest : public storage_test::TempFolderTest {};

constexpr size_t longerThanTheBuffer = 20000;  // floats

TEST_F(TruncatedWriteTest, ShortWriteSaysWhyAndRecordsTheBytesWritten) {
    auto file = BackingFile::create(path("f"), list);
    storage_test::LogCapture log;
    {
        FileSizeLimit limit(MiB + 10);
        EXPECT_EQ(failMessage([&] {
                      FloatBackingFileFn::write(*file, MiB / 4, std::vector<float>(longerThanTheBuffer, 1.0f));
                  }),
                  "Failed to write file \"" + path("f") + "\": SysErr: File too large [fbig]");
    }
    EXPECT_EQ(file->extent, MiB + 10);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "ERROR: [signalbits] BackingFileFn.write: Seek or write failed with start = 262144, "
                               "count = 20000 [bytesPerElem = 4]",
                           }));
}

// A buffered write that fails later, when its buffer is written, is raised
// by the call that wrote it; the bytes are dropped and the file stays usable.
TEST_F(TruncatedWriteTest, BufferedWriteFailsWhenItsBufferIsWritten) {
    auto file = BackingFile::create(path("f"), list);
    FloatBackingFileFn::write(*file, MiB / 4, std::vector<float>{1, 2});
    {
        FileSizeLimit limit(MiB);
        EXPECT_EQ(failMessage([&] { file->flush(); }),
                  "Failed to write file \"" + path("f") + "\": SysErr: File too large [fbig]");
    }
    EXPECT_EQ(file->extent, MiB);
    FloatBackingFileFn::write(*file, MiB / 4, std::vector<float>{3});
    EXPECT_EQ(FloatBackingFileFn::read(*file, MiB / 4, 1), std::vector<float>{3});
}

// Bytes whose write failed are never read as data: a read that meets them
// raises the write's failure, also where the file reaches past them (they
// would read as a hole's zeros). Written when the descriptor was given up,
// the failure is the writer's, raised by its next write; reads of other
// bytes go on, and bytes written again are data again.
TEST_F(TruncatedWriteTest, BytesAFailedWriteLostAreNeverReadAsData) {
    auto file = BackingFile::create(path("f"), list);
    FloatBackingFileFn::write(*file, MiB / 4 + 1000, std::vector<float>{9});
    file->flush();
    FloatBackingFileFn::write(*file, MiB / 4, std::vector<float>{1, 2});
    {
        FileSizeLimit limit(MiB);
        file->release();  // as when the bound on open descriptors asks for it
    }
    const std::string failure = "Failed to write file \"" + path("f") + "\": SysErr: File too large [fbig]";
    EXPECT_EQ(FloatBackingFileFn::read(*file, MiB / 4 + 1000, 1), std::vector<float>{9});
    EXPECT_EQ(failMessage([&] { FloatBackingFileFn::read(*file, MiB / 4 + 1, 1); }),
              "Seek or read failed: Fail: " + failure);
    EXPECT_EQ(failMessage([&] { FloatBackingFileFn::write(*file, MiB / 4 + 2000, std::vector<float>{7}); }), failure);
    EXPECT_EQ(failMessage([&] { FloatBackingFileFn::read(*file, MiB / 4, 2); }),
              "Seek or read failed: Fail: " + failure);
    FloatBackingFileFn::write(*file, MiB / 4, std::vector<float>{3, 4});
    file->flush();
    EXPECT_EQ(FloatBackingFileFn::read(*file, MiB / 4, 2), (std::vector<float>{3, 4}));
}

// The same for a growable vector: the items appended through the buffer
// that was lost lie inside the file, which was grown ahead of them, and
// would read back as zeros.
TEST_F(TruncatedWriteTest, ItemsAppendedIntoALostBufferFailTheirRead) {
    FloatFileBackedLinearBacking store(tempFolder, 0, 1);
    store.append(std::span<const float>(std::vector<float>(MiB / 4, 1.0f)), 1, MiB / 4);
    store.append(std::span<const float>(std::vector<float>{5, 6}), 1, 2);
    {
        FileSizeLimit limit(MiB);
        store.temp().file().release();
    }
    ASSERT_GE(store.capacity(), MiB / 4 + 2) << "the file reaches past the lost items";
    EXPECT_EQ(store.copyToVec(1, MiB / 4 - 1), std::vector<float>{1.0f});
    EXPECT_EQ(failMessage([&] { store.copyToVec(2, MiB / 4); }),
              "Seek or read failed: Fail: Failed to write file \"" + store.temp().path() +
                  "\": SysErr: File too large [fbig]");
}

// A growable vector whose file cannot be extended: the extension writes
// out the buffered last items first, and that write fails. The file still
// reaches every item the store counts (it was grown ahead of them), so the
// store's count agrees with its file: a read of the lost items names why
// they were lost, and once there is room the store goes on.
TEST_F(TruncatedWriteTest, AFailedExtensionLeavesTheStoreItsFileAndTheReason) {
    FloatFileBackedLinearBacking store(tempFolder, 0, 1);
    store.append(std::span<const float>(std::vector<float>(MiB / 4, 1.0f)), 1, MiB / 4);  // file: MiB / 2 items
    store.append(std::span<const float>(std::vector<float>(MiB / 4 - 2, 2.0f)), 1, MiB / 4 - 2);
    store.append(std::span<const float>(std::vector<float>{5, 6}), 1, 2);  // buffered, up to the file's end
    const std::string failure = "Failed to write file \"" + store.temp().path() + "\": SysErr: File too large [fbig]";
    {
        FileSizeLimit limit(2 * MiB - 8);
        EXPECT_EQ(failMessage([&] { store.append(std::span<const float>(std::vector<float>{7}), 1, 1); }), failure);
    }
    EXPECT_EQ(store.used(), MiB / 2);
    EXPECT_GE(store.capacity(), store.used()) << "the store counts items its file lacks";
    EXPECT_EQ(store.copyToVec(1, MiB / 2 - 3), std::vector<float>{2.0f});
    EXPECT_EQ(failMessage([&] { store.copyToVec(2, MiB / 2 - 2); }), "Seek or read failed: Fail: " + failure);
    store.append(std::span<const float>(std::vector<float>{7}), 1, 1);
    EXPECT_EQ(store.copyToVec(1, MiB / 2), std::vector<float>{7.0f});
}

// The code of the failed write (here the file-size limit's EFBIG; a full
// disk's ENOSPC rides the same way) goes with every failure a store words
// from it, so that whoever keeps the failure tells a lack of room by its
// code, whatever its text: the write, a read of the bytes it lost, a
// growable vector's append and read, a cost vector's write.
TEST_F(TruncatedWriteTest, EveryFailureWordedFromAFailedWriteKeepsTheSystemsCode) {
    const auto codeOf = [](auto &&f) {
        try {
            f();
        } catch (const std::exception &e) {
            return foundation::failedOf(e).errnum;
        }
        ADD_FAILURE() << "no failure raised";
        return 0;
    };
    auto file = BackingFile::create(path("f"), list);
    FloatFileBackedLinearBacking store(tempFolder, 0, 1);
    store.append(std::span<const float>(std::vector<float>(MiB / 4, 1.0f)), 1, MiB / 4);
    store.append(std::span<const float>(std::vector<float>(MiB / 4 - 2, 2.0f)), 1, MiB / 4 - 2);
    store.append(std::span<const float>(std::vector<float>{5, 6}), 1, 2);
    auto container = FileBackedDTWCostVectorFn::newContainer(tempFolder);
    {
        FileSizeLimit limit(MiB);
        EXPECT_EQ(codeOf([&] { FloatBackingFileFn::write(*file, MiB / 4, std::vector<float>(longerThanTheBuffer)); }),
                  EFBIG);
        EXPECT_EQ(codeOf([&] { store.append(std::span<const float>(std::vector<float>{7}), 1, 1); }), EFBIG);
        EXPECT_EQ(codeOf([&] { FileBackedDTWCostVectorFn::fromVector(container, std::vector<float>(MiB / 2)); }),
                  EFBIG);
    }
    EXPECT_EQ(codeOf([&] { FloatBackingFileFn::read(*file, MiB / 4, 1); }), EFBIG);
    EXPECT_EQ(codeOf([&] { store.copyToVec(2, MiB / 2 - 2); }), EFBIG);
    EXPECT_EQ(codeOf([&] { FloatBackingFileFn::read(*file, 3 * MiB, 1); }), 0) << "the end of a file is no system's";
}

TEST_F(TruncatedWriteTest, CostVectorAppendAfterATruncatedOneStartsAtTheExtent) {
    auto container = FileBackedDTWCostVectorFn::newContainer(tempFolder);
    FileBackedDTWCostVectorFn::fromVector(container, std::vector<float>(MiB / 4, 1.0f));
    storage_test::LogCapture log;
    {
        FileSizeLimit limit(MiB + 6);
        EXPECT_EQ(failMessage([&] {
                      FileBackedDTWCostVectorFn::fromVector(container, std::vector<float>(longerThanTheBuffer, 3));
                  }),
                  "Failed to write file \"" + container->path() + "\": SysErr: File too large [fbig]");
    }
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "ERROR: [signalbits] FileBackedDTWCostVectorFn.fromVector: file I/O error: Failed to write file \"" +
                            container->path() + "\": SysErr: File too large [fbig]");
    // 6 more bytes reached the file: the next vector starts after them
    const CostVector next = FileBackedDTWCostVectorFn::fromVector(container, std::vector<float>{5, 6});
    EXPECT_EQ(next.start(), MiB / 4 + 1);
    EXPECT_EQ(BackedVectorFn::load(next), (std::vector<float>{5, 6}));
}

}  // namespace
