#include "storage/FileRemovals.h"

#include "StorageTestSupport.h"
#include "storage/TempBackingFile.h"
#include "tests/support/CountingClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace storage;
using storage_test::fileSize;
using storage_test::stepsToDone;
using storage_test::unstartable;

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
        return path(TempBackingFileFn::removalFolderName(ownStamp(), k) + "/" + name);
    }
    std::string nameOf(const std::string &p) const { return std::filesystem::path(p).filename().string(); }
    // Lists a file of that name and takes a step, which hands it to a
    // process of its own; the list's folder, where its name was.
    std::string handedOver(FileRemovals &list, const std::string &name) {
        leaving(list, name, 3 * chunk);
        testsupport::CountingClock clock(1, 1000);
        EXPECT_TRUE(list.step(1000, clock.fn()));
        return path(TempBackingFileFn::removalFolderName(ownStamp(), 0));
    }
    // A holder that keeps its files until it is released and then until a
    // file is made at `told`.
    std::string holderUntil(const std::string &told) const {
        const std::string program = path("slow-closer");
        storage_test::writeFile(program, "#!/bin/sh\ncat\nwhile [ ! -e '" + told + "' ]; do sleep 0.01; done\n");
        ::chmod(program.c_str(), 0700);
        return program;
    }
};

std::vector<std::string> warningsIn(const std::vector<std::string> &lines) {
    std::vector<std::string> warnings;
    for (const auto &line : lines)
        if (line.rfind("WARNING", 0) == 0) warnings.push_back(line);
    return warnings;
}
std::vector<std::string> warningsIn(storage_test::LogCapture &log) { return warningsIn(log.lines()); }

const std::string removalWarning =
    "WARNING: [signalbits] TempBackingFileFn: exception caught when removing backing file ";

// Where no process of its own can be started, the files are cut here.
TEST_F(FileRemovalsTest, AStepCutsChunksFromTheEndUntilItsBudgetIsSpent) {
    FileRemovals list(chunk, {}, unstartable());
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
    FileRemovals list(chunk, {}, unstartable());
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
    auto removals = std::make_shared<FileRemovals>(chunk, std::weak_ptr<FileCloseCallbacks>{}, unstartable());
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

// The end of the process removes every name at once and hands the files'
// blocks to processes of their own that close them and end, and the list's
// folder to one that removes it once they have. When they free little, the
// end waits for them, so that the folder is gone when the process's end is
// seen (before, the folder stayed a few milliseconds after it, and a front
// end's rmdir of the temporary folder failed); when they free much, it
// ends at once and they finish after it. Here each holder takes 0.3 s to
// free its files; a file listed as a gigabyte (its bytes as counted by the
// list) is much.
TEST_F(FileRemovalsTest, TheEndWaitsForItsOwnProcessesOnlyWhenTheyFreeLittle) {
    const foundation_test::TempDir elsewhere;
    const std::string program = (elsewhere.path() / "slow-closer").string();
    storage_test::writeFile(program, "#!/bin/sh\ncat\nsleep 0.3\n");
    ::chmod(program.c_str(), 0700);
    for (const bool little : {true, false}) {
        SCOPED_TRACE(little ? "little" : "much");
        auto removals = std::make_shared<FileRemovals>(chunk, closes, ClosingPrograms{program, "/bin/sh"});
        const TempFolder folder = tempFolder.withRemovals(removals);
        auto letGo = written(folder, 20 * chunk);
        auto held = written(folder, 20 * chunk);
        letGo.reset();
        FileRemovals::Leaving counted = madeFile("counted", chunk);
        if (!little) counted.bytes = int64_t{1} << 30;
        removals->add(counted);
        closes->endProcess();
        EXPECT_TRUE(held->isClosed());
        EXPECT_TRUE(removals->empty());
        const std::string ownFolder = path(TempBackingFileFn::removalFolderName(ownStamp(), 0));
        if (little) {
            EXPECT_TRUE(std::filesystem::is_empty(dir)) << "the folder gone when the end returns";
            EXPECT_TRUE(removals->done());
        } else {
            EXPECT_TRUE(std::filesystem::is_empty(ownFolder)) << "no name left, the files still held";
            EXPECT_TRUE(removals->freeingElsewhere());
            EXPECT_TRUE(stepsToDone(*removals));
            EXPECT_TRUE(std::filesystem::is_empty(dir));
        }
    }
}

// A step hands every file to processes of their own, sixteen to a process,
// whatever their sizes and order: no file is cut here (before, a step
// handed sixteen over and cut the rest itself). Every name goes at once;
// the bytes stay counted, the list saying it frees files elsewhere, until
// those processes are seen to have ended; then the list's folder goes.
TEST_F(FileRemovalsTest, AStepHandsEveryFileToProcessesOfTheirOwnAndCutsNone) {
    FileRemovals list(chunk);
    int64_t total = 0;
    for (int i = 0; i < 19; ++i) {
        leaving(list, "small-" + std::to_string(i), 2 * chunk);
        total += 2 * chunk;
    }
    leaving(list, "large", 200 * chunk);
    total += 200 * chunk;
    testsupport::CountingClock clock(1, 1000);
    EXPECT_TRUE(list.step(1000, clock.fn()));
    EXPECT_EQ(list.size(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(path(TempBackingFileFn::removalFolderName(ownStamp(), 0))))
        << "every name gone";
    EXPECT_TRUE(list.freeingElsewhere());
    EXPECT_EQ(list.bytes(), total) << "nothing cut here: all still counted";
    EXPECT_TRUE(stepsToDone(list));
    EXPECT_FALSE(list.freeingElsewhere());
    EXPECT_EQ(list.bytes(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "the list's folder gone after its files";
}

// A process that cannot be started does not turn them off: the step names
// the program once and cuts here, the next steps within a second cut too,
// and the first step a second later starts one again and hands the rest
// over.
TEST_F(FileRemovalsTest, AProgramThatCannotBeStartedIsNamedAndTriedAgainASecondLater) {
    const std::string program = path("closer");
    FileRemovals list(chunk, {}, {program, "/bin/sh"});
    leaving(list, "large", 40 * chunk);
    const std::string p = held("large");
    storage_test::LogCapture log;
    int64_t now = 0;
    const foundation::ClockFn clock = [&] { return now; };
    EXPECT_FALSE(list.step(0, clock));
    EXPECT_EQ(fileSize(p), 39 * chunk) << "cut here";
    std::filesystem::create_symlink("/bin/cat", program);  // the program is back
    now = FileRemovals::retryNanos - 1;
    EXPECT_FALSE(list.step(0, clock));
    EXPECT_EQ(fileSize(p), 38 * chunk) << "not tried again within the second";
    now = FileRemovals::retryNanos;
    EXPECT_TRUE(list.step(0, clock));
    EXPECT_FALSE(std::filesystem::exists(p)) << "handed over";
    EXPECT_TRUE(list.freeingElsewhere());
    const std::vector<std::string> lines = log.lines();
    EXPECT_EQ(warningsIn(lines), std::vector<std::string>{"WARNING: [signalbits] FileRemovals: cannot start \"" +
                                                          program +
                                                          "\" (No such file or directory): freeing files here until "
                                                          "it can be started"});
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "INFO: [signalbits] FileRemovals: \"" + program +
                            "\" started again: files freed by processes of their own"),
              lines.end());
    EXPECT_TRUE(stepsToDone(list));
    EXPECT_FALSE(std::filesystem::exists(path(TempBackingFileFn::removalFolderName(ownStamp(), 0))));
}

// The list's folder is removed only once nothing of it is being freed: here
// the process holding its files (a program that ends only when told) has
// not ended, and the folder stays until it has.
TEST_F(FileRemovalsTest, TheFolderGoesOnlyOnceTheProcessesHoldingItsFilesHaveEnded) {
    const std::string told = path("told");
    FileRemovals list(chunk, {}, {holderUntil(told), "/bin/sh"});
    const std::string ownFolder = handedOver(list, "held");
    EXPECT_TRUE(std::filesystem::is_empty(ownFolder));
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        list.lookAtClosers();
    }
    EXPECT_TRUE(std::filesystem::exists(ownFolder)) << "its file is still held";
    EXPECT_TRUE(list.freeingElsewhere());
    storage_test::writeFile(told, "");
    EXPECT_TRUE(stepsToDone(list));
    EXPECT_FALSE(std::filesystem::exists(ownFolder));
}

// A child of this process whose command line holds `text`, or 0.
pid_t childWith(const std::string &text) {
    const std::string self = std::to_string(::getpid());
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + self + "/task")) {
        std::ifstream children(task.path() / "children");
        for (pid_t child = 0; children >> child;) {
            std::ifstream in("/proc/" + std::to_string(child) + "/cmdline");
            const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (line.find(text) != std::string::npos) return child;
        }
    }
    return 0;
}

// Kills the process removing `folder`, a child of this one, once it runs,
// and lets the list see it ended; false when none was seen running.
bool removerKilled(FileRemovals &list, const std::string &folder) {
    pid_t remover = 0;  // looked for a while: its command line is briefly empty as it starts
    for (int i = 0; i < 100 && remover == 0; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        remover = childWith(folder);
    if (remover == 0 || ::kill(remover, SIGKILL) != 0) return false;
    for (int i = 0; i < 500 && ::kill(remover, 0) == 0 && childWith(folder) == remover; ++i) {
        list.lookAtClosers();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A shell for the list's processes whose PATH is `path`: with no flock
// there, or one that cannot be run, a remover ends with 127 or 126.
std::string shellWithPath(const std::string &program, const std::string &path) {
    storage_test::writeFile(program, "#!/bin/sh\nexport PATH='" + path + "'\nexec /bin/sh \"$@\"\n");
    ::chmod(program.c_str(), 0700);
    return program;
}

// A folder whose remover ended without removing it, whatever ended it (a
// signal while it waited for the holder of the folder's file; a shell that
// cannot run flock, or rmdir), is removed here once no process of the list's runs,
// with a warning that says what ended the remover. Before, a folder whose
// remover was killed was handed to another, and one whose shell could not
// run flock stayed for good, the warning blaming rmdir ("rmdir ended with
// status 127"), which never ran.
TEST_F(FileRemovalsTest, AFolderWhoseRemoverEndedWithoutRemovingItIsRemovedHere) {
    // flock, and an rmdir that cannot be run.
    const std::string noRmdir = path("no-rmdir");
    std::filesystem::create_directory(noRmdir);
    std::filesystem::create_symlink("/usr/bin/flock", noRmdir + "/flock");
    storage_test::writeFile(noRmdir + "/rmdir", "#!/bin/sh\n");
    ::chmod((noRmdir + "/rmdir").c_str(), 0600);
    struct Case {
        std::string what;
        std::string shell;  // the remover's
        std::string ended;  // as the warning says it
    };
    const Case cases[] = {
        {"killed", "/bin/sh", "was ended by signal 9"},
        {"no flock", shellWithPath(path("no-flock"), "/nonexistent"), "ended with status 127"},
        {"rmdir not runnable", shellWithPath(path("rmdir-not-runnable"), noRmdir), "ended with status 126"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string told = path("told");
        std::filesystem::remove(told);
        FileRemovals list(chunk, {}, {holderUntil(told), c.shell});
        storage_test::LogCapture log;
        const std::string ownFolder = handedOver(list, "held");
        if (c.what == "killed") {
            ASSERT_TRUE(removerKilled(list, ownFolder)) << "the folder's remover runs";
        }
        for (int i = 0; i < 30; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            testsupport::CountingClock clock(1, 1000);
            list.step(1000, clock.fn());
        }
        EXPECT_TRUE(std::filesystem::exists(ownFolder)) << "its file is still held";
        storage_test::writeFile(told, "");
        EXPECT_TRUE(stepsToDone(list));
        EXPECT_FALSE(std::filesystem::exists(ownFolder));
        EXPECT_EQ(warningsIn(log), std::vector<std::string>{"WARNING: [signalbits] FileRemovals: the process "
                                                            "removing folder \"" + ownFolder + "\" " + c.ended +
                                                            " without removing it"});
    }
}

// A remover killed just before the end, which the steps never saw ended:
// the end sees it, and removes its folder once the holders have ended.
// Before, the folder stayed, and nothing said so.
TEST_F(FileRemovalsTest, AFolderWhoseRemoverWasKilledJustBeforeTheEndIsRemoved) {
    const std::string told = path("told");
    auto removals = std::make_shared<FileRemovals>(chunk, closes, ClosingPrograms{holderUntil(told), "/bin/sh"});
    const std::string ownFolder = handedOver(*removals, "held");
    pid_t remover = 0;
    for (int i = 0; i < 100 && remover == 0; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        remover = childWith(ownFolder);
    ASSERT_GT(remover, 0) << "the folder's remover runs";
    ASSERT_EQ(::kill(remover, SIGKILL), 0);
    storage_test::writeFile(told, "");
    closes->endProcess();
    EXPECT_FALSE(std::filesystem::exists(ownFolder));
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
    for (const bool here : {false, true})
    for (const int64_t bytes : {10 * chunk, chunk, chunk - 1}) {
        SCOPED_TRACE(bytes);
        SCOPED_TRACE(here ? "cut here" : "handed to a process");
        FileRemovals list(chunk, {}, here ? unstartable() : ClosingPrograms{});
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
        EXPECT_TRUE(stepsToDone(list));
        EXPECT_EQ(list.bytes(), 0);
        std::filesystem::remove(p);
        EXPECT_TRUE(std::filesystem::is_empty(dir)) << "the listed file and the list's own folder are gone";
    }
}

TEST_F(FileRemovalsTest, FailuresAreLoggedAndTheOtherFilesStillGo) {
    FileRemovals list(chunk, {}, unstartable());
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
    const std::string ownFolder = path(TempBackingFileFn::removalFolderName(ownStamp(), 0));
    // The step looks at the files it would hand over before it tries to
    // start a process: what is not the file handed over is left alone.
    EXPECT_EQ(warningsIn(log), (std::vector<std::string>{
                                   removalWarning + "\"" + replaced.path + "\": Backing file \"" + replaced.path +
                                       "\" was replaced while it was closed",
                                   removalWarning + "\"" + held("folder-now") + "\": Backing file \"" +
                                       held("folder-now") + "\" was replaced while it was closed",
                                   "WARNING: [signalbits] FileRemovals: cannot start \"/nonexistent/cat\" (No such "
                                   "file or directory): freeing files here until it can be started",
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
    FileRemovals list(chunk, {}, unstartable());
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
        EXPECT_TRUE(stepsToDone(list));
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
    std::filesystem::create_directory_symlink(path("elsewhere"),
                                              path(TempBackingFileFn::removalFolderName(ownStamp(), 0)));
    FileRemovals list(chunk);
    leaving(list, "kept", 2 * chunk);
    struct stat st;
    ASSERT_EQ(::lstat(path(TempBackingFileFn::removalFolderName(ownStamp(), 1)).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(fileSize(held("kept", 1)), 2 * chunk);
    EXPECT_TRUE(std::filesystem::is_empty(path("elsewhere")));
    list.removeAll();
    EXPECT_FALSE(std::filesystem::exists(path(TempBackingFileFn::removalFolderName(ownStamp(), 1))));
    EXPECT_TRUE(std::filesystem::is_symlink(path(TempBackingFileFn::removalFolderName(ownStamp(), 0))));
}

// Where no folder of its own can be made, a file's name is removed at once,
// as without a list, and its blocks are freed by a process of its own.
TEST_F(FileRemovalsTest, WithoutAFolderOfItsOwnAFileIsRemovedAtOnce) {
    for (int64_t k = 0; k < 64; ++k)
        storage_test::writeFile(path(TempBackingFileFn::removalFolderName(ownStamp(), k)), "");
    FileRemovals list(chunk);
    storage_test::LogCapture log;
    const std::string p = leaving(list, "at-once", 3 * chunk);
    EXPECT_FALSE(std::filesystem::exists(p));
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(list.freeingElsewhere());
    EXPECT_EQ(list.bytes(), 3 * chunk);
    EXPECT_EQ(warningsIn(log), std::vector<std::string>{"WARNING: [signalbits] FileRemovals: no folder for removals in \"" +
                                                        dir + "\" (File exists): removing \"" + p + "\" at once"});
    EXPECT_TRUE(stepsToDone(list));
    EXPECT_EQ(list.bytes(), 0);
}

}  // namespace
