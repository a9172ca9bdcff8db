#include "storage/FileRemovals.h"

#include "StorageTestSupport.h"
#include "storage/TempBackingFile.h"
#include "tests/support/CountingClock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using namespace storage;
using storage_test::fileSize;

namespace {

constexpr int64_t chunk = 4096;

class FileRemovalsTest : public storage_test::TempFolderTest {
protected:
    // A temporary backing file of the folder with `bytes` written to it.
    std::shared_ptr<TempBackingFile> written(const TempFolder &in, int64_t bytes) {
        auto temp = TempBackingFileFn::create(in);
        const std::vector<unsigned char> data(static_cast<size_t>(bytes), 7);
        temp->file().write(0, data.data(), bytes);
        temp->file().flush();
        temp->file().extent = bytes;  // as the stores keep it
        return temp;
    }

    // A plain file of the folder on the list, as a store would hand it over.
    std::string leaving(FileRemovals &list, const std::string &name, int64_t bytes) {
        const std::string p = path(name);
        storage_test::writeFile(p, std::string(static_cast<size_t>(bytes), 'x'));
        struct stat st;
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        list.add({p, bytes, st.st_dev, st.st_ino});
        return p;
    }
};

TEST_F(FileRemovalsTest, AStepCutsChunksFromTheEndUntilItsBudgetIsSpent) {
    FileRemovals list(chunk);
    const std::string p = leaving(list, "big", 10 * chunk);
    // The clock is read at the start and before every chunk after the
    // first: with a budget of 25, 10 and 20 ticks in, not 30.
    struct Case {
        int64_t budget;
        int64_t cuts;
    };
    testsupport::CountingClock clock(10, 1000);
    int64_t left = 10 * chunk;
    for (const Case c : {Case{25, 3}, Case{0, 1}, Case{45, 5}}) {
        const bool empty = list.step(c.budget, clock.fn());
        left -= c.cuts * chunk;
        EXPECT_FALSE(empty) << c.budget;
        EXPECT_EQ(fileSize(p), left) << c.budget;
        EXPECT_EQ(list.bytes(), left) << c.budget;
    }
    // What is left is one chunk: the next step removes it.
    EXPECT_TRUE(list.step(0, clock.fn()));
    EXPECT_FALSE(std::filesystem::exists(p));
    EXPECT_EQ(list.bytes(), 0);
    EXPECT_EQ(list.size(), 0);
}

TEST_F(FileRemovalsTest, OldestFileGoesFirstAndAStepMovesOnToTheNext) {
    FileRemovals list(chunk);
    const std::string first = leaving(list, "first", chunk + 10);
    const std::string second = leaving(list, "second", 3 * chunk);
    testsupport::CountingClock clock(1, 1000);
    // Cut first to 10 bytes, remove it, cut second by one chunk.
    EXPECT_FALSE(list.step(3, clock.fn()));
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_EQ(fileSize(second), 2 * chunk);
    EXPECT_EQ(list.size(), 1);
    EXPECT_EQ(list.bytes(), 2 * chunk);
}

TEST_F(FileRemovalsTest, ALetGoFileStaysCountedOnDiskUntilTheStepsRemoveIt) {
    auto removals = std::make_shared<FileRemovals>(chunk);
    auto temp = written(tempFolder.withRemovals(removals), 5 * chunk + 1);
    const std::string p = temp->path();
    temp.reset();
    EXPECT_EQ(fileSize(p), 5 * chunk + 1);
    EXPECT_EQ(removals->bytes(), 5 * chunk + 1);
    testsupport::CountingClock clock(1, 1000);
    int steps = 0;
    while (!removals->step(0, clock.fn())) ++steps;
    EXPECT_EQ(steps, 5);
    EXPECT_FALSE(std::filesystem::exists(p));
}

TEST_F(FileRemovalsTest, TheExitRemovesWhatIsOnTheListAndWhatStoresStillHold) {
    auto removals = std::make_shared<FileRemovals>(chunk, closes);
    const TempFolder folder = tempFolder.withRemovals(removals);
    auto letGo = written(folder, 20 * chunk);
    auto held = written(folder, 20 * chunk);
    const std::string letGoPath = letGo->path();
    letGo.reset();
    closes->callAll();
    EXPECT_TRUE(held->isClosed());
    EXPECT_TRUE(removals->empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(FileRemovalsTest, ANewSessionHandsFilesOnWithoutRemovingThem) {
    auto removals = std::make_shared<FileRemovals>(chunk);
    auto held = written(tempFolder.withRemovals(removals), 3 * chunk);
    closes->closeAll();
    EXPECT_TRUE(held->isClosed());
    EXPECT_EQ(fileSize(held->path()), 3 * chunk);
    EXPECT_EQ(removals->size(), 1);
}

TEST_F(FileRemovalsTest, AListThatEndsRemovesWhatItHolds) {
    std::string p;
    {
        FileRemovals list(chunk);
        p = leaving(list, "left", 4 * chunk);
    }
    EXPECT_FALSE(std::filesystem::exists(p));
}

TEST_F(FileRemovalsTest, FailuresAreLoggedAndTheOtherFilesStillGo) {
    FileRemovals list(chunk);
    // A name that cannot be unlinked (a folder now), a file put in the place
    // of one on the list, and one that goes well.
    const std::string folderNow = leaving(list, "folder-now", 10);
    std::filesystem::remove(folderNow);
    std::filesystem::create_directory(folderNow);
    const std::string replaced = leaving(list, "replaced", 3 * chunk);
    storage_test::writeFile(replaced + ".new", std::string(3 * chunk, 'y'));
    std::filesystem::rename(replaced + ".new", replaced);
    const std::string fine = leaving(list, "fine", 2 * chunk);
    storage_test::LogCapture log;
    testsupport::CountingClock clock(1, 1000);
    while (!list.step(1000, clock.fn())) {
    }
    std::vector<std::string> warnings;
    for (const auto &line : log.lines())
        if (line.rfind("WARNING", 0) == 0) warnings.push_back(line);
    const std::string prefix = "WARNING: [signalbits] TempBackingFileFn: exception caught when removing backing file ";
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            prefix + "\"" + folderNow + "\": Is a directory",
                            prefix + "\"" + replaced + "\": Backing file \"" + replaced +
                                "\" was replaced while it was closed",
                        }));
    EXPECT_TRUE(std::filesystem::is_directory(folderNow));
    EXPECT_EQ(fileSize(replaced), 3 * chunk);
    EXPECT_FALSE(std::filesystem::exists(fine));
    EXPECT_EQ(list.bytes(), 0);
}

}  // namespace
