#include "storage/ClosingProcess.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/syscall.h>
#include <thread>

using storage::ClosingProcess;
using storage::ClosingPrograms;
using storage::Descriptor;

namespace {

// What each descriptor of a process leads to, by number.
std::map<int, std::string> descriptorsOf(pid_t pid) {
    std::map<int, std::string> found;
    for (const auto &e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        found[std::stoi(e.path().filename().string())] = std::filesystem::read_symlink(e.path()).string();
    return found;
}

// Whether the process comes to wait on its input (reading descriptor 0)
// within about ten seconds: until then its loader may hold the libraries
// it opens.
bool waitsOnItsInputSoon(pid_t pid) {
    const std::string reading = std::to_string(SYS_read) + " 0x0 ";
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
        std::string now;
        std::getline(in, now);
        if (now.rfind(reading, 0) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Whether the process ends within about ten seconds.
bool endsSoon(ClosingProcess &p) {
    for (int i = 0; i < 1000; ++i) {
        if (p.ended()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The process holds the files, whose names are gone, and nothing else of
// this one's (here a descriptor left without close-on-exec): its input is
// a pipe, its output and error /dev/null. It waits until it is released,
// then ends, and is reaped.
TEST(ClosingProcess, HoldsTheFilesAndNothingElseUntilReleased) {
    foundation_test::TempDir folder;
    std::vector<Descriptor> files;
    std::vector<std::string> names;
    for (const char *name : {"a", "b"}) {
        const std::string p = (folder.path() / name).string();
        storage_test::writeFile(p, std::string(4096, 'x'));
        files.push_back(Descriptor::open(p, O_RDONLY | O_CLOEXEC));
        ASSERT_GE(files.back().get(), 0);
        ASSERT_EQ(::unlink(p.c_str()), 0);
        names.push_back(p + " (deleted)");
    }
    const Descriptor stray = Descriptor::open("/dev/zero", O_RDONLY);
    ASSERT_GE(stray.get(), 0);
    int watch[2];
    ASSERT_EQ(::pipe2(watch, O_CLOEXEC), 0);
    const Descriptor watched(watch[0]), watching(watch[1]);

    ClosingProcess::Start started = ClosingProcess::holding(ClosingPrograms{}, files, {watching.get()});
    ASSERT_TRUE(started.process) << started.failure;
    std::optional<ClosingProcess> &closer = started.process;
    ASSERT_TRUE(waitsOnItsInputSoon(closer->pid()));
    const std::map<int, std::string> held = descriptorsOf(closer->pid());
    ASSERT_EQ(held.size(), 6u) << testing::PrintToString(held);
    EXPECT_EQ(held.at(0).rfind("pipe:", 0), 0u) << held.at(0);
    EXPECT_EQ(held.at(1), "/dev/null");
    EXPECT_EQ(held.at(2), "/dev/null");
    EXPECT_EQ(held.at(files[0].get()), names[0]);
    EXPECT_EQ(held.at(files[1].get()), names[1]);
    EXPECT_EQ(held.at(watching.get()).rfind("pipe:", 0), 0u) << "the watch kept";
    EXPECT_FALSE(closer->ended()) << "it waits for the end of its input";

    closer->release(files);
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(endsSoon(*closer));
    EXPECT_TRUE(closer->ended());
    EXPECT_EQ(::waitpid(closer->pid(), nullptr, WNOHANG), -1) << "reaped already";
}

// A folder's remover waits for the end of its watch, which a process
// holding the folder's files keeps open, and only then removes the folder;
// a folder with something in it stays, and the remover's status says so.
TEST(ClosingProcess, ARemoverTakesTheFolderOnlyOnceEveryHolderOfItsWatchHasEnded) {
    foundation_test::TempDir top;
    for (const bool keepsSomething : {false, true}) {
        SCOPED_TRACE(keepsSomething);
        const std::string folder = (top.path() / "folder").string();
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        if (keepsSomething) storage_test::writeFile(folder + "/kept", "x");
        int watch[2];
        ASSERT_EQ(::pipe2(watch, O_CLOEXEC), 0);
        const Descriptor watched(watch[0]);
        Descriptor watching(watch[1]);
        std::vector<Descriptor> none;
        ClosingProcess::Start holder = ClosingProcess::holding(ClosingPrograms{}, none, {watching.get()});
        ASSERT_TRUE(holder.process) << holder.failure;
        ClosingProcess::Start remover = ClosingProcess::removing(ClosingPrograms{}, folder, watched);
        ASSERT_TRUE(remover.process) << remover.failure;
        watching = Descriptor();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(remover.process->ended()) << "the holder still runs";
        EXPECT_TRUE(std::filesystem::exists(folder));
        holder.process->release(none);
        EXPECT_TRUE(endsSoon(*holder.process));
        ASSERT_TRUE(endsSoon(*remover.process));
        EXPECT_EQ(std::filesystem::exists(folder), keepsSomething);
        EXPECT_EQ(remover.process->status() != 0, keepsSomething);
        std::filesystem::remove_all(folder);
    }
}

// A program that cannot be started gives no process, and says which and why.
TEST(ClosingProcess, AProgramThatCannotBeStartedIsNamedWithTheReason) {
    std::vector<Descriptor> none;
    const ClosingProcess::Start s = ClosingProcess::holding(ClosingPrograms{"/nonexistent/cat", "/bin/sh"}, none, {});
    EXPECT_FALSE(s.process);
    EXPECT_EQ(s.program, "/nonexistent/cat");
    EXPECT_EQ(s.failure, "No such file or directory");
}

}  // namespace
