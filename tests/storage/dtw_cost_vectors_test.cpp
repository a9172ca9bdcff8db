/*
 * Tests file-backed storage for DTW cost vectors and DTW steps. A CostVector is a handle holding a
 * start element and a length into a shared container file, and fromVector appends new vectors to
 * that file. BackedVectorFn::sub reads one element and load reads a whole vector; both also answer
 * for in-memory vectors. Other tests cover the failures raised and logged when the container is
 * closed, cut or cannot be created. The rest cover DTWStepStore, which packs several steps into
 * each byte and writes a block at a time, and DTWCostStore, an owned container that counts its
 * traffic and can be cut back.
 */
#include "storage/DTWCostVectors.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

// libstdc++ 12's <regex> trips GCC's maybe-uninitialized analysis inside its
// own std::function members (a false alarm under -Werror), wherever the
// regex code is inlined in this file.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>

using namespace storage;
using storage_test::failMessage;

namespace {

class CostVectorTest : public storage_test::TempFolderTest {};

TEST_F(CostVectorTest, VectorsAreAppendedOneAfterAnother) {
    auto container = FileBackedDTWCostVectorFn::newContainer(tempFolder);
    const std::vector<float> a = {1.5f, 2.5f, 3.25f};
    const std::vector<float> b = {-1.0f, 0.1f, 1e30f, 7.0f, 8.0f};
    const CostVector va = FileBackedDTWCostVectorFn::fromVector(container, a);
    const CostVector vb = FileBackedDTWCostVectorFn::fromVector(container, b);
    // Starts are counted in elements, not bytes. va takes elements 0 to 2, so vb begins at 3, and
    // the 8 floats together make 32 bytes.
    EXPECT_EQ(va.start(), 0);
    EXPECT_EQ(vb.start(), 3);
    EXPECT_EQ(vb.length(), 5);
    container->file().flush();
    EXPECT_EQ(storage_test::fileSize(container->path()), 32);
    // vb is read before va, so each access must seek to its own start rather than carry on from
    // the previous position.
    for (int64_t i = 0; i < 5; ++i) EXPECT_EQ(BackedVectorFn::sub(vb, i), b[i]);
    for (int64_t i = 0; i < 3; ++i) EXPECT_EQ(BackedVectorFn::sub(va, i), a[i]);
    EXPECT_EQ(BackedVectorFn::load(va), a);
    EXPECT_EQ(BackedVectorFn::load(vb), b);
}

TEST_F(CostVectorTest, OutOfRangeIndexIsASubscriptFailureWithoutFileAccess) {
    auto container = FileBackedDTWCostVectorFn::newContainer(tempFolder);
    const CostVector v = FileBackedDTWCostVectorFn::fromVector(container, std::vector<float>{1, 2, 3});
    // Once the container is closed, every file access fails. A SubscriptFailure for 3 and -1
    // therefore shows that the bounds check against the handle's length comes before any read.
    TempBackingFileFn::close(*container);  // any file access would now fail otherwise
    EXPECT_THROW(BackedVectorFn::sub(v, 3), foundation::SubscriptFailure);
    EXPECT_THROW(BackedVectorFn::sub(v, -1), foundation::SubscriptFailure);
    EXPECT_EQ(failMessage([&] { BackedVectorFn::sub(v, 0); }), "Seek or read failed: ClosedStream");
    EXPECT_EQ(failMessage([&] { BackedVectorFn::load(v); }), "Seek or read failed: ClosedStream");
}

TEST_F(CostVectorTest, ReadPastTheFileRaisesTheReadsFailure) {
    auto container = FileBackedDTWCostVectorFn::newContainer(tempFolder);
    const CostVector v = FileBackedDTWCostVectorFn::fromVector(container, std::vector<float>{1, 2, 3});
    container->file().flush();
    // Only the first float is left. Element 0 still reads, but element 2 needs bytes 8 to 11 and
    // hits EOF.
    std::filesystem::resize_file(container->path(), 4);
    EXPECT_EQ(BackedVectorFn::sub(v, 0), 1.0f);
    EXPECT_EQ(failMessage([&] { BackedVectorFn::sub(v, 2); }), "EOF during read");
}

TEST_F(CostVectorTest, InMemoryVectorsAnswerTheSameAccess) {
    // An in-memory vector has no container. sub and load answer from its own values under the same
    // bounds rule.
    const CostVector v = CostVector::inMemory({4.0f, 5.0f});
    EXPECT_FALSE(v.isBacked());
    EXPECT_EQ(BackedVectorFn::sub(v, 1), 5.0f);
    EXPECT_THROW(BackedVectorFn::sub(v, 2), foundation::SubscriptFailure);
    EXPECT_EQ(BackedVectorFn::load(v), (std::vector<float>{4.0f, 5.0f}));
}

TEST_F(CostVectorTest, AppendToAClosedContainerFails) {
    auto container = FileBackedDTWCostVectorFn::newContainer(tempFolder);
    TempBackingFileFn::close(*container);
    // An append writes to the container's file, and on a closed container that write fails with
    // ClosedStream.
    EXPECT_EQ(failMessage([&] { FileBackedDTWCostVectorFn::fromVector(container, std::vector<float>{1}); }),
              "Seek or write failed: ClosedStream");
}

TEST_F(CostVectorTest, MissingDirectoryRaisesTheOpenFailure) {
    const std::string missing = dir + "/missing";
    const std::string message =
        failMessage([&] { FileBackedDTWCostVectorFn::newContainer(tempFolder.withPath(missing)); });
    // The file name is generated from digits and dashes, so only its shape is matched. The cause
    // has to be a missing-entry system error.
    EXPECT_TRUE(std::regex_match(message, std::regex("Unable to open \"" + missing +
                                                     "/[0-9-]+\" for writing: SysErr: .* \\[noent\\]")))
        << message;
}

}  // namespace

namespace {

TEST_F(CostVectorTest, MissingDirectoryLogsTheOpenLinesThenTheError) {
    const std::string missing = dir + "/missing";
    storage_test::LogCapture log;
    const std::string message =
        failMessage([&] { FileBackedDTWCostVectorFn::newContainer(tempFolder.withPath(missing)); });
    const auto lines = log.lines();
    // Opening logs two INFO lines, one for the temp path and one for creating the file.
    // newContainer then logs an ERROR line carrying exactly the message that is thrown.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("INFO: [signalbits] TempBackingFileFn.new: using temp file \"" + missing + "/", 0), 0u);
    EXPECT_EQ(lines[1].rfind("INFO: [signalbits] BackingFile: creating file at \"" + missing + "/", 0), 0u);
    EXPECT_EQ(lines[2], "ERROR: [signalbits] FileBackedDTWCostVectorFn.newContainer: file I/O error: " + message);
}

TEST_F(CostVectorTest, ReadErrorsAreLoggedBeforeTheReadsFailureIsRaised) {
    auto container = FileBackedDTWCostVectorFn::newContainer(tempFolder);
    const CostVector v = FileBackedDTWCostVectorFn::fromVector(container, std::vector<float>{1, 2});
    TempBackingFileFn::close(*container);
    storage_test::LogCapture log;
    EXPECT_EQ(failMessage([&] { BackedVectorFn::load(v); }), "Seek or read failed: ClosedStream");
    const auto lines = log.lines();
    // The low-level read logs first, giving the range in elements and the element size. load then
    // logs the wrapped message before the failure reaches the caller.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ERROR: [signalbits] BackingFileFn.read: Seek or read failed with start = 0, count = 2 "
                        "[bytesPerElem = 4]");
    EXPECT_EQ(lines[1], "ERROR: [signalbits] BackedVectorFn.load: error in read: Seek or read failed: ClosedStream");
}

}  // namespace

namespace {

// Steps of more than two blocks and a byte not yet complete come back as
// they went in, from the file, the block not yet written and the open byte,
// with one write per full block and one read per block read back.
TEST_F(CostVectorTest, StepStoreReturnsEveryStepWrittenAndReadInBlocks) {
    // One block holds blockBytes × stepsPerByte steps. Two blocks plus 1234 steps leaves two full
    // blocks in the file, with the rest held in memory in the open block and the open byte.
    const int64_t perBlock = DTWStepStore::blockBytes * DTWStepStore::stepsPerByte;
    std::vector<int> steps;
    // Each step is 0, 1 or 2, in a pattern that changes from one index to the next, so a misplaced
    // step shows up.
    for (int64_t i = 0; i < 2 * perBlock + 1234; ++i) steps.push_back(int((i * 7 + i / 3) % 3));
    DTWStepStore store(tempFolder);
    for (int s : steps) store.append(s);
    EXPECT_EQ(store.count(), int64_t(steps.size()));
    // Only full blocks are written, so there are exactly two writes and the file is 2 × blockBytes
    // long.
    EXPECT_EQ(store.writes(), 2);
    EXPECT_EQ(storage_test::fileSize(store.path()), 2 * DTWStepStore::blockBytes);
    // Reading from the last step backwards, the tail comes from memory. Each file block is then
    // read once and serves all of its steps, which is why reads ends at 2.
    for (int64_t i = int64_t(steps.size()) - 1; i >= 0; --i) ASSERT_EQ(store.step(i), steps[size_t(i)]) << i;
    EXPECT_EQ(store.reads(), 2);
    EXPECT_THROW(store.step(int64_t(steps.size())), foundation::SubscriptFailure);
    EXPECT_THROW(store.step(-1), foundation::SubscriptFailure);
}

// Runs of steps appended at once, of lengths that start and end inside a
// byte and cross the block boundaries, give the file, the open block and the
// open byte that appending them one by one gives.
TEST_F(CostVectorTest, StepStoreAppendsRunsAsItAppendsSingleSteps) {
    const int64_t perBlock = DTWStepStore::blockBytes * DTWStepStore::stepsPerByte;
    std::vector<uint8_t> steps;
    for (int64_t i = 0; i < 2 * perBlock + 1234; ++i) steps.push_back(uint8_t((i * 7 + i / 3) % 3));
    DTWStepStore single(tempFolder), runs(tempFolder);
    for (uint8_t s : steps) single.append(s);
    // The lengths include 0, lengths shorter than a byte's worth of steps, and 999,999, which is
    // capped at what remains. Cycling through them makes runs start and end at many points inside
    // bytes and blocks.
    const int64_t lengths[] = {1, 3, 4, 7, 0, 2, 13, 7501, 999'999};
    for (int64_t at = 0, k = 0; at < int64_t(steps.size()); ++k) {
        const int64_t run = std::min(lengths[k % std::size(lengths)], int64_t(steps.size()) - at);
        runs.append(steps.data() + at, run);
        at += run;
    }
    EXPECT_EQ(runs.count(), single.count());
    EXPECT_EQ(runs.writes(), single.writes());
    EXPECT_EQ(runs.bytesWritten(), single.bytesWritten());
    // Equal counts and equal file bytes show that appending runs packs and flushes steps exactly
    // as single appends do.
    EXPECT_EQ(storage_test::fileBytes(runs.path()), storage_test::fileBytes(single.path()));
    for (int64_t i = int64_t(steps.size()) - 1; i >= 0; --i) ASSERT_EQ(runs.step(i), steps[size_t(i)]) << i;
}

TEST_F(CostVectorTest, StepStoreFileIsRemovedWithTheStoreAndAReadErrorIsRaisedAsItCame) {
    std::string path;
    {
        DTWStepStore store(tempFolder);
        path = store.path();
        for (int64_t i = 0; i < DTWStepStore::blockBytes * DTWStepStore::stepsPerByte; ++i) store.append(1);
        // The file is cut to 10 bytes while the store still holds it. Step 100 × stepsPerByte lies
        // in byte 100 of the written block, so its read hits EOF. load logs that error, and the
        // same message is raised.
        std::filesystem::resize_file(path, 10);
        storage_test::LogCapture log;
        EXPECT_EQ(failMessage([&] { store.step(100 * DTWStepStore::stepsPerByte); }), "EOF during read");
        const auto lines = log.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "ERROR: [signalbits] BackedVectorFn.load: error in read: EOF during read");
    }
    // Leaving the scope destroys the store, which removes its file.
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The owned container: vectors come back whole as stored, in any order,
// writes and reads are counted, the file can be cut behind the last vector
// still wanted, and dropping the store removes its file.
TEST_F(CostVectorTest, CostStoreReadsBackWhatItKeptAndRemovesItsFile) {
    std::string path;
    {
        DTWCostStore store(tempFolder);
        path = store.path();
        const std::vector<float> a = {0.5f, 1e-30f, 3.0f}, b = {7.0f}, big(5000, 2.25f);
        // Each store call is one write: 3, 1 and 5000 floats, 20016 bytes in all.
        const CostVector va = store.store(a), vb = store.store(b), vbig = store.store(big);
        EXPECT_EQ(store.writes(), 3);
        EXPECT_EQ(store.bytesWritten(), 4 * (3 + 1 + 5000));
        // Each load counts as one read, even when the vectors are loaded in a different order from
        // how they were stored.
        EXPECT_EQ(store.load(vbig), big);
        EXPECT_EQ(store.load(va), a);
        EXPECT_EQ(store.load(vb), b);
        EXPECT_EQ(store.reads(), 3);
        // forgetFrom cuts the file at vb's start, element 3, which leaves 12 bytes. va still loads
        // intact, and bytesWritten keeps counting every byte ever written.
        store.forgetFrom(vb);  // the file ends where vb began
        EXPECT_EQ(storage_test::fileSize(path), 12);
        EXPECT_EQ(store.load(va), a);
        EXPECT_EQ(store.bytesWritten(), 4 * (3 + 1 + 5000));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
