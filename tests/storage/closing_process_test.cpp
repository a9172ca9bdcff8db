#include "storage/ClosingProcess.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <map>
#include <poll.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

// Whether poll finds the read end of a pipe at its end: every write end
// closed.
bool writersGone(int readEnd) {
    pollfd p{readEnd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

// Whether the process ends within about ten seconds.
bool endsSoon(ClosingProcess &p) {
    for (int i = 0; i < 1000; ++i) {
        if (p.ended()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The folder at `path`, opened and locked shared, as a removal list holds
// its folder.
Descriptor lockedShared(const std::string &path) {
    Descriptor fd = Descriptor::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(::flock(fd.get(), LOCK_SH), 0);
    return fd;
}

// Whether someone holds a lock on the folder at `path`: it cannot be locked
// for one alone.
bool lockedBySomeone(const std::string &path) {
    const Descriptor fd = Descriptor::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// The process holds the files, whose names are gone, on its descriptors 3
// on, and their folder on 9, and nothing else of this one's (here a
// descriptor left without close-on-exec): its input is a pipe, its output
// and error /dev/null. It runs in a session of its own, so that a
// terminal's Ctrl-C, which reaches the server's process group, cannot stop
// it part way. It waits until it is released, then ends, and is reaped.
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
    const Descriptor locked = lockedShared(folder.path().string());

    ClosingProcess::Start started = ClosingProcess::holding(ClosingPrograms{}, files, locked.get());
    ASSERT_TRUE(started.process) << started.failure;
    std::optional<ClosingProcess> &closer = started.process;
    ASSERT_TRUE(waitsOnItsInputSoon(closer->pid()));
    const std::map<int, std::string> held = descriptorsOf(closer->pid());
    ASSERT_EQ(held.size(), 6u) << testing::PrintToString(held);
    EXPECT_EQ(held.at(0).rfind("pipe:", 0), 0u) << held.at(0);
    EXPECT_EQ(held.at(1), "/dev/null");
    EXPECT_EQ(held.at(2), "/dev/null");
    EXPECT_EQ(held.at(3), names[0]);
    EXPECT_EQ(held.at(4), names[1]);
    ASSERT_EQ(held.count(9), 1u);
    EXPECT_EQ(held.at(9), folder.path().string()) << "the folder kept";
    EXPECT_EQ(::getsid(closer->pid()), closer->pid()) << "a session of its own";
    EXPECT_NE(::getpgid(closer->pid()), ::getpgrp());
    EXPECT_FALSE(closer->ended()) << "it waits for the end of its input";

    closer->release(files);
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(endsSoon(*closer));
    EXPECT_TRUE(closer->ended());
    EXPECT_EQ(::waitpid(closer->pid(), nullptr, WNOHANG), -1) << "reaped already";
}

// A holder closes the files it holds before it ends, and so before it lets
// the lock of their folder go: the folder's remover, waiting for that lock,
// must not remove the folder while the system still frees a file that was
// in it (the removal would hold the temporary folder meanwhile). A process
// that simply ends (cat) closes its descriptors as it ends, in an order of
// the system's, and the folder's could go first. Here the holder is stopped
// as it ends (a tracer's exit event, before its descriptors close): its
// file, a pipe's write end, is closed by then, and the folder still locked.
TEST(ClosingProcess, AHolderHasClosedItsFilesBeforeItEnds) {
    foundation_test::TempDir folder;
    int file[2];
    ASSERT_EQ(::pipe2(file, O_CLOEXEC), 0);
    const Descriptor fileRead(file[0]);
    std::vector<Descriptor> files;
    files.emplace_back(file[1]);
    Descriptor locked = lockedShared(folder.path().string());
    ClosingProcess::Start started = ClosingProcess::holding(ClosingPrograms{}, files, locked.get());
    ASSERT_TRUE(started.process) << started.failure;
    ClosingProcess &holder = *started.process;
    locked = Descriptor();
    ASSERT_TRUE(waitsOnItsInputSoon(holder.pid()));
    if (::ptrace(PTRACE_SEIZE, holder.pid(), nullptr, PTRACE_O_TRACEEXIT) != 0) {
        holder.release(files);
        EXPECT_TRUE(endsSoon(holder));
        GTEST_SKIP() << "cannot trace a child here: " << std::strerror(errno);
    }
    holder.release(files);
    int status = 0;
    ASSERT_EQ(::waitpid(holder.pid(), &status, __WALL), holder.pid());
    ASSERT_TRUE(WIFSTOPPED(status) && (status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) << status;
    EXPECT_TRUE(writersGone(fileRead.get())) << "the file is closed before the holder ends";
    EXPECT_TRUE(lockedBySomeone(folder.path().string())) << "the folder is let go only as the holder ends";
    ASSERT_EQ(::ptrace(PTRACE_DETACH, holder.pid(), nullptr, nullptr), 0);
    EXPECT_TRUE(endsSoon(holder));
    EXPECT_FALSE(lockedBySomeone(folder.path().string()));
}

// A folder's remover waits for the folder's lock, which a process holding
// the folder's files keeps, and only then removes the folder; a folder
// with something in it stays, and the remover's status says so.
TEST(ClosingProcess, ARemoverTakesTheFolderOnlyOnceEveryHolderOfItsLockHasEnded) {
    foundation_test::TempDir top;
    for (const bool keepsSomething : {false, true}) {
        SCOPED_TRACE(keepsSomething);
        const std::string folder = (top.path() / "folder").string();
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        if (keepsSomething) storage_test::writeFile(folder + "/kept", "x");
        Descriptor locked = lockedShared(folder);
        std::vector<Descriptor> none;
        ClosingProcess::Start holder = ClosingProcess::holding(ClosingPrograms{}, none, locked.get());
        ASSERT_TRUE(holder.process) << holder.failure;
        ClosingProcess::Start remover = ClosingProcess::removing(ClosingPrograms{}, folder);
        ASSERT_TRUE(remover.process) << remover.failure;
        EXPECT_EQ(::getsid(remover.process->pid()), remover.process->pid()) << "a session of its own";
        locked = Descriptor();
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

// A remover started after its folder has gone (two servers took over one
// ended server's removal folder, and the other's remover was first) ends
// without making anything at the folder's name, and says so in its status.
// Before, flock made an empty file there, which no sweep ever took.
TEST(ClosingProcess, ARemoverWhoseFolderHasGoneMakesNothingAtItsName) {
    foundation_test::TempDir top;
    const std::string folder = (top.path() / "gone").string();
    ClosingProcess::Start remover = ClosingProcess::removing(ClosingPrograms{}, folder);
    ASSERT_TRUE(remover.process) << remover.failure;
    ASSERT_TRUE(endsSoon(*remover.process));
    EXPECT_NE(remover.process->status(), 0);
    EXPECT_EQ(remover.process->signal(), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder)));
    EXPECT_TRUE(std::filesystem::is_empty(top.path()));
}

// A program that cannot be started gives no process, and says which and why.
TEST(ClosingProcess, AProgramThatCannotBeStartedIsNamedWithTheReason) {
    std::vector<Descriptor> none;
    const ClosingProcess::Start s = ClosingProcess::holding(ClosingPrograms{"/nonexistent/cat", "/bin/sh"}, none, -1);
    EXPECT_FALSE(s.process);
    EXPECT_EQ(s.program, "/nonexistent/cat");
    EXPECT_EQ(s.failure, "No such file or directory");
}

}  // namespace
