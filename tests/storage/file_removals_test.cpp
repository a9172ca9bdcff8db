#include "storage/FileRemovals.h"

#include "StorageTestSupport.h"
#include "storage/TempBackingFile.h"
#include "tests/support/CountingClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>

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

    // A plain file of the folder as a store would hand it over.
    FileRemovals::Leaving madeFile(const std::string &name, int64_t bytes) {
        const std::string p = path(name);
        storage_test::writeFile(p, std::string(static_cast<size_t>(bytes), 'x'));
        struct stat st;
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return {p, bytes, st.st_dev, st.st_ino};
    }
    // The same, on the list.
    std::string leaving(FileRemovals &list, const std::string &name, int64_t bytes) {
        FileRemovals::Leaving f = madeFile(name, bytes);
        list.add(f);
        return f.path;
    }
    // Where the list keeps a file of the folder while it removes it.
    std::string held(const std::string &name, int64_t k = 0) const {
        return path(TempBackingFileFn::removalFolderName(k) + "/" + name);
    }
    std::string nameOf(const std::string &p) const { return std::filesystem::path(p).filename().string(); }
};

std::vector<std::string> warningsIn(storage_test::LogCapture &log) {
    std::vector<std::string> warnings;
    for (const auto &line : log.lines())
        if (line.rfind("WARNING", 0) == 0) warnings.push_back(line);
    return warnings;
}

const std::string removalWarning =
    "WARNING: [signalbits] TempBackingFileFn: exception caught when removing backing file ";

TEST_F(FileRemovalsTest, AStepCutsChunksFromTheEndUntilItsBudgetIsSpent) {
    FileRemovals list(chunk);
    leaving(list, "big", 10 * chunk);
    const std::string p = held("big");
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
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "the list's folder goes with its last file";
}

TEST_F(FileRemovalsTest, OldestFileGoesFirstAndAStepMovesOnToTheNext) {
    FileRemovals list(chunk);
    leaving(list, "first", chunk + 10);
    leaving(list, "second", 3 * chunk);
    testsupport::CountingClock clock(1, 1000);
    // Cut first to 10 bytes, remove it, cut second by one chunk.
    EXPECT_FALSE(list.step(3, clock.fn()));
    EXPECT_FALSE(std::filesystem::exists(held("first")));
    EXPECT_EQ(fileSize(held("second")), 2 * chunk);
    EXPECT_EQ(list.size(), 1);
    EXPECT_EQ(list.bytes(), 2 * chunk);
}

TEST_F(FileRemovalsTest, ALetGoFileStaysCountedOnDiskUntilTheStepsRemoveIt) {
    auto removals = std::make_shared<FileRemovals>(chunk);
    auto temp = written(tempFolder.withRemovals(removals), 5 * chunk + 1);
    const std::string p = held(nameOf(temp->path()));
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

// The end of the process leaves no name, the list's folder included, and
// hands the files' blocks, which the disk may take seconds to free, to a
// child process that closes them and ends.
TEST_F(FileRemovalsTest, TheEndOfTheProcessRemovesEveryNameAtOnceAndAChildFreesTheFiles) {
    auto removals = std::make_shared<FileRemovals>(chunk, closes);
    const TempFolder folder = tempFolder.withRemovals(removals);
    auto letGo = written(folder, 20 * chunk);
    auto held = written(folder, 20 * chunk);
    letGo.reset();
    ASSERT_EQ(removals->size(), 1);
    const int child = closes->endProcess();
    EXPECT_TRUE(held->isClosed());
    EXPECT_TRUE(removals->empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(closes->endProcess(), 0) << "nothing left: no child";
}

// A large file sends the list's files to a process of their own in one
// step, the smaller ones with it: every name goes at once, the list's
// folder too, and their bytes stay counted, the list saying it frees files
// elsewhere, until that process is seen to have ended.
TEST_F(FileRemovalsTest, ALargeFileSendsTheFilesToAProcessOfTheirOwnCountedUntilItEnds) {
    FileRemovals list(chunk, {}, 8 * chunk);
    leaving(list, "small", 3 * chunk);
    leaving(list, "large", 8 * chunk);
    leaving(list, "larger", 20 * chunk);
    testsupport::CountingClock clock(1, 1000);
    EXPECT_TRUE(list.step(0, clock.fn()));
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "names and the list's folder gone";
    EXPECT_EQ(list.size(), 0);
    EXPECT_TRUE(list.freeingElsewhere());
    EXPECT_EQ(list.bytes(), 31 * chunk);
    for (int i = 0; i < 1000 && list.freeingElsewhere(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        list.lookAtClosers();
    }
    EXPECT_FALSE(list.freeingElsewhere());
    EXPECT_EQ(list.bytes(), 0);
}

// Without a large file and with no such process running, files are cut.
TEST_F(FileRemovalsTest, SmallFilesAloneAreCutHere) {
    FileRemovals list(chunk, {}, 8 * chunk);
    leaving(list, "small", 7 * chunk);
    testsupport::CountingClock clock(1, 1000);
    EXPECT_FALSE(list.step(0, clock.fn()));
    EXPECT_EQ(fileSize(held("small")), 6 * chunk);
    EXPECT_FALSE(list.freeingElsewhere());
}

TEST_F(FileRemovalsTest, ANewSessionHandsFilesOnWithoutRemovingThem) {
    auto removals = std::make_shared<FileRemovals>(chunk);
    auto held = written(tempFolder.withRemovals(removals), 3 * chunk);
    closes->closeAll();
    EXPECT_TRUE(held->isClosed());
    EXPECT_EQ(fileSize(this->held(nameOf(held->path()))), 3 * chunk);
    EXPECT_EQ(removals->size(), 1);
}

TEST_F(FileRemovalsTest, AListThatEndsRemovesWhatItHolds) {
    std::string p;
    {
        FileRemovals list(chunk);
        p = leaving(list, "left", 4 * chunk);
    }
    EXPECT_FALSE(std::filesystem::exists(p));
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// Someone else's file put at the name a file had when it was listed: the
// listed one is removed by someone, and a small file is made at its name,
// which on ext4 and tmpfs usually takes the inode number just freed. The
// list removes its own file and leaves the new one as it is, whatever the
// size it recorded (more than a chunk: cut from the end; a chunk or less:
// unlinked at once).
TEST_F(FileRemovalsTest, AFileMadeAtAListedNameIsLeftAlone) {
    for (const int64_t bytes : {10 * chunk, chunk, chunk - 1}) {
        SCOPED_TRACE(bytes);
        FileRemovals list(chunk);
        const std::string name = "listed-" + std::to_string(bytes);
        const FileRemovals::Leaving listed = madeFile(name, bytes);
        const std::string p = listed.path;
        list.add(listed);
        ::unlink(p.c_str());  // gone already when the list keeps it elsewhere
        const std::string theirs = "someone else's bytes";
        storage_test::writeFile(p, theirs);
        struct stat made;
        ASSERT_EQ(::stat(p.c_str(), &made), 0);
        SCOPED_TRACE(made.st_ino == listed.inode ? "inode number reused" : "new inode number");
        testsupport::CountingClock clock(1, 1000);
        while (!list.step(1000, clock.fn())) {
        }
        const std::vector<unsigned char> kept = storage_test::fileBytes(p);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), theirs);
        EXPECT_EQ(list.bytes(), 0);
        std::filesystem::remove(p);
        EXPECT_TRUE(std::filesystem::is_empty(dir)) << "the listed file and the list's own folder are gone";
    }
}

TEST_F(FileRemovalsTest, FailuresAreLoggedAndTheOtherFilesStillGo) {
    FileRemovals list(chunk);
    storage_test::LogCapture log;
    // A file that cannot be unlinked (a folder now), a file put in the place
    // of one before it is handed over, and one that goes well.
    leaving(list, "folder-now", 10);
    std::filesystem::remove(held("folder-now"));
    std::filesystem::create_directory(held("folder-now"));
    const FileRemovals::Leaving replaced = madeFile("replaced", 3 * chunk);
    storage_test::writeFile(replaced.path + ".new", std::string(3 * chunk, 'y'));
    std::filesystem::rename(replaced.path + ".new", replaced.path);
    list.add(replaced);
    const std::string fine = leaving(list, "fine", 2 * chunk);
    testsupport::CountingClock clock(1, 1000);
    while (!list.step(1000, clock.fn())) {
    }
    const std::string ownFolder = path(TempBackingFileFn::removalFolderName(0));
    EXPECT_EQ(warningsIn(log), (std::vector<std::string>{
                                   removalWarning + "\"" + replaced.path + "\": Backing file \"" + replaced.path +
                                       "\" was replaced while it was closed",
                                   removalWarning + "\"" + held("folder-now") + "\": Is a directory",
                                   "WARNING: [signalbits] FileRemovals: cannot remove folder \"" + ownFolder +
                                       "\": Directory not empty",
                               }));
    EXPECT_TRUE(std::filesystem::is_directory(held("folder-now")));
    EXPECT_EQ(storage_test::fileBytes(replaced.path), std::vector<unsigned char>(3 * chunk, 'y'));
    EXPECT_FALSE(std::filesystem::exists(held("fine")));
    EXPECT_EQ(list.bytes(), 0);
}

// A file shorter than it was handed over (a store's last bytes were never
// written) is cut from its own end: a cut never makes a file longer.
TEST_F(FileRemovalsTest, AFileShorterThanListedIsCutFromItsOwnEnd) {
    FileRemovals list(chunk);
    FileRemovals::Leaving f = madeFile("short", 2 * chunk + 5);
    f.bytes = 10 * chunk;
    list.add(f);
    testsupport::CountingClock clock(1, 1000);
    EXPECT_FALSE(list.step(0, clock.fn()));
    EXPECT_EQ(fileSize(held("short")), chunk + 5);
    EXPECT_EQ(list.bytes(), chunk + 5);
    EXPECT_FALSE(list.step(0, clock.fn()));
    EXPECT_EQ(fileSize(held("short")), 5);
    EXPECT_TRUE(list.step(0, clock.fn()));
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// A file removed by someone else, before it is handed over or while the list
// holds it, is one warning with the system's text and is forgotten.
TEST_F(FileRemovalsTest, AListedFileRemovedBySomeoneElseIsForgotten) {
    for (const bool whileHeld : {false, true}) {
        SCOPED_TRACE(whileHeld);
        FileRemovals list(chunk);
        storage_test::LogCapture log;
        const FileRemovals::Leaving f = madeFile("gone", 3 * chunk);
        if (!whileHeld) std::filesystem::remove(f.path);
        list.add(f);
        if (whileHeld) std::filesystem::remove(held("gone"));
        testsupport::CountingClock clock(1, 1000);
        while (!list.step(1000, clock.fn())) {
        }
        EXPECT_EQ(warningsIn(log), std::vector<std::string>{removalWarning + "\"" +
                                                            (whileHeld ? held("gone") : f.path) +
                                                            "\": No such file or directory"});
        EXPECT_EQ(list.bytes(), 0);
        EXPECT_TRUE(std::filesystem::is_empty(dir));
    }
}

// The list's folder is private (mode 0700) and its own: a name taken
// already, here by a link to another folder, is passed over, and what the
// link leads to is never written to.
TEST_F(FileRemovalsTest, TheListKeepsItsFilesInAPrivateFolderOfItsOwn) {
    std::filesystem::create_directory(path("elsewhere"));
    std::filesystem::create_directory_symlink(path("elsewhere"), path(TempBackingFileFn::removalFolderName(0)));
    FileRemovals list(chunk);
    leaving(list, "kept", 2 * chunk);
    struct stat st;
    ASSERT_EQ(::lstat(path(TempBackingFileFn::removalFolderName(1)).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(fileSize(held("kept", 1)), 2 * chunk);
    EXPECT_TRUE(std::filesystem::is_empty(path("elsewhere")));
    list.removeAll();
    EXPECT_FALSE(std::filesystem::exists(path(TempBackingFileFn::removalFolderName(1))));
    EXPECT_TRUE(std::filesystem::is_symlink(path(TempBackingFileFn::removalFolderName(0))));
}

// Where no folder of its own can be made, a file is removed at once, as
// without a list.
TEST_F(FileRemovalsTest, WithoutAFolderOfItsOwnAFileIsRemovedAtOnce) {
    for (int64_t k = 0; k < 64; ++k) storage_test::writeFile(path(TempBackingFileFn::removalFolderName(k)), "");
    FileRemovals list(chunk);
    storage_test::LogCapture log;
    const std::string p = leaving(list, "at-once", 3 * chunk);
    EXPECT_FALSE(std::filesystem::exists(p));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(warningsIn(log), std::vector<std::string>{"WARNING: [signalbits] FileRemovals: no folder for removals in \"" +
                                                        dir + "\" (File exists): removing \"" + p + "\" at once"});
}

}  // namespace
