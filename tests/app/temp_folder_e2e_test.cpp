// The server's temporary folder and descriptors end to end: what a killed
// server left is removed by the next one while a live server's files stay,
// an unusable folder is reported once at start-up, and many recordings fit
// under a low limit on open files.
#include "tests/app/ServerProcess.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using apptest::loadFiles;
using apptest::request;
using apptest::ServerProcess;
using namespace testsupport;
namespace fs = std::filesystem;

using apptest::completeProgress;
using apptest::entryNames;
using apptest::namesLeft;

// Reads until the complete progress line; counts the "error" responses and
// whether a line answering request `id` came.
struct Reading {
    bool complete = false;
    bool answered = false;
    int errors = 0;
};
Reading readUntilComplete(ServerProcess &server, int id, int timeoutMs = 60000) {
    Reading r;
    const std::string marker = R"("request-id":)" + std::to_string(id) + ",";
    while (auto line = server.readLine(timeoutMs)) {
        if (line->find(marker) != std::string::npos) r.answered = true;
        if (line->find(R"("response-type":"error")") != std::string::npos) ++r.errors;
        if (*line == completeProgress && r.answered) {
            r.complete = true;
            break;
        }
    }
    return r;
}

// A process's start time in clock ticks after boot (field 22 of its stat
// line).
std::string startTimeOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string field;
    for (int k = 3; k <= 22; ++k) fields >> field;
    return field;
}

// The name of a running server's mark in its folder: "live-P-S", its
// process id and start time.
std::string markOf(const ServerProcess &server) {
    return "live-" + std::to_string(server.pid()) + "-" + startTimeOf(server.pid());
}

// A WAV file the server reads through its decode cache (44.1 kHz, read at
// the analysis rate) and that is long enough to be mid-load for a while.
std::string longWav(const AudioTempDir &dir, const std::string &name, int seconds) {
    const std::string p = dir.file(name);
    writeFile(p, wavFile(1, 2, 44100, 16, pcm16(sineFrames(2, 44100 * seconds, 44100, 330))));
    return p;
}

TEST(TempFolder, KilledServersFilesAreRemovedByTheNextWhileALiveServersStay) {
    AudioTempDir files;
    AudioTempDir temp;
    const std::string audio = longWav(files, "long.wav", 120);

    ServerProcess live({"--tempDir", temp.path()});
    live.write(loadFiles(1, {audio}));
    ASSERT_TRUE(readUntilComplete(live, 1).complete);
    const std::set<std::string> liveFiles = entryNames(temp.path());
    ASSERT_FALSE(liveFiles.empty());

    std::set<std::string> killedFiles;
    {
        ServerProcess killed({"--tempDir", temp.path()});
        killed.write(loadFiles(1, {audio}));
        // Its files, beside its mark.
        const auto made = [&] {
            std::set<std::string> names;
            for (const std::string &n : entryNames(temp.path()))
                if (!liveFiles.count(n) && n.rfind("live-", 0) != 0) names.insert(n);
            return names;
        };
        for (int i = 0; i < 200 && made().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ::kill(killed.pid(), SIGKILL);
        const ServerProcess::Finished end = killed.finish();
        EXPECT_EQ(end.exitStatus, -1);
        killedFiles = made();
    }
    ASSERT_FALSE(killedFiles.empty());

    const ServerProcess::Finished next =
        ServerProcess({"--tempDir", temp.path()}, {{"LOGLEVEL", "info"}}).finish();
    EXPECT_EQ(next.exitStatus, 0);
    EXPECT_NE(next.error.find("Removed " + std::to_string(killedFiles.size()) + " files left in \"" + temp.path() +
                              "\" by servers no longer running"),
              std::string::npos)
        << next.error;
    // The next server's folder for them goes once they are freed.
    EXPECT_EQ(namesLeft(temp.path(), liveFiles), liveFiles);  // the live server's files are untouched

    EXPECT_EQ(live.finish().exitStatus, 0);
    EXPECT_TRUE(namesLeft(temp.path()).empty());
}

// Other programs' files in the folder named as the server names its own,
// each with data (takes named by their date, numbered files, a "live-" file
// of another program and a "removing-" folder with notes in it), are no
// server's: a server's start and end leave every one as it was. Before, the
// start took all but the three-number name.
TEST(TempFolder, OtherProgramsFilesNamedLikeTheServersAreLeft) {
    AudioTempDir temp;
    const Bytes data{1, 2, 3};
    const std::set<std::string> files{"2026-12-17-1.wav", "1-2-3-4.wav", "10-20-30-40-50", "live-1-2",
                                      "2026-12-17.wav", "removing-1-2-3/notes.txt"};
    fs::create_directory(temp.file("removing-1-2-3"));
    for (const std::string &f : files) writeFile(temp.file(f), data);

    const ServerProcess::Finished end = ServerProcess({"--tempDir", temp.path()}, {{"LOGLEVEL", "info"}}).finish();
    EXPECT_EQ(end.exitStatus, 0);
    EXPECT_NE(end.error.find("Removed 0 files left in \"" + temp.path() + "\""), std::string::npos) << end.error;
    std::set<std::string> top;
    for (const std::string &f : files) top.insert(f.substr(0, f.find('/')));
    EXPECT_EQ(namesLeft(temp.path(), top), top);
    for (const std::string &f : files) {
        EXPECT_TRUE(fs::is_regular_file(temp.file(f))) << f;
        if (fs::is_regular_file(temp.file(f))) {
            EXPECT_EQ(fs::file_size(temp.file(f)), data.size()) << f;
        }
    }
}

// Whether the process `pid`, a child of this one, ends (a zombie not yet
// reaped) within about ten seconds.
bool endsUnreapedSoon(int pid) {
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(in, line);
        const size_t close = line.rfind(')');
        if (close != std::string::npos && line.compare(close, 4, ") Z ") == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A server in another pid namespace (a container sharing the folder) keeps
// its files when another server starts on the folder: its process id names
// another process here, or none, but it holds its mark. Before, the start
// of the other server took them all, and its next drawing failed "No such
// file or directory". Run as the namespace's first process, its end would
// end every process of the namespace, those freeing its files included: it
// outlives them, and them alone. Here one more process of the namespace
// (started before the server, its child, as a container's entry script
// starts a helper) waits for the test's word, given only once the server
// has ended, and leaves a file when it has it: the server ends without
// waiting for it (before, it waited for every process of the namespace, 30
// s at most), and the processes freeing its files finish first.
TEST(TempFolder, ALiveServerInAnotherPidNamespaceKeepsItsFiles) {
    AudioTempDir files;
    AudioTempDir temp;
    const std::string audio = longWav(files, "long.wav", 120);
    const std::string word = files.file("word");
    const std::string lastAct = files.file("last-act");
    ServerProcess elsewhere(
        {"--tempDir", temp.path()}, {}, std::nullopt, std::nullopt, std::nullopt, false,
        {"unshare", "--pid", "--fork", "--mount-proc", "sh", "-c",
         R"((while [ ! -e "$0" ]; do sleep 0.05; done; : > "$1") >/dev/null & shift; exec "$@")", word, lastAct});
    if (!elsewhere.readLine(20000)) GTEST_SKIP() << "no pid namespace here: " << elsewhere.finish().error;
    elsewhere.write(loadFiles(1, {audio}));
    ASSERT_TRUE(readUntilComplete(elsewhere, 1).complete);
    const std::set<std::string> theirs = entryNames(temp.path());
    ASSERT_GT(theirs.size(), 1u);

    const ServerProcess::Finished next = ServerProcess({"--tempDir", temp.path()}, {{"LOGLEVEL", "info"}}).finish();
    EXPECT_EQ(next.exitStatus, 0);
    EXPECT_NE(next.error.find("Removed 0 files left in \"" + temp.path() + "\""), std::string::npos) << next.error;
    EXPECT_EQ(namesLeft(temp.path(), theirs), theirs);

    elsewhere.write(request(2, R"({"request-type":"set-visual-mode","mode":"magnitude-spectrogram"})"));
    const Reading drawn = readUntilComplete(elsewhere, 2);
    EXPECT_TRUE(drawn.complete);
    EXPECT_EQ(drawn.errors, 0);
    elsewhere.closeInput();
    EXPECT_TRUE(endsUnreapedSoon(elsewhere.pid())) << "the server waits for a process not its own";
    writeFile(word, Bytes{});
    EXPECT_EQ(elsewhere.finish().exitStatus, 0);
    EXPECT_FALSE(std::filesystem::exists(lastAct)) << "the other process ended with the namespace";
    EXPECT_TRUE(entryNames(temp.path()).empty()) << [&] {
        std::string names;
        for (const std::string &n : entryNames(temp.path())) names += n + " ";
        return names;
    }();
}

// A server whose files are small waits for the processes freeing them, so
// that its folder is empty when its end is seen: a front end may remove the
// folder with rmdir then. Before, the removal folder stayed a few
// milliseconds after the server's end, and such an rmdir failed.
TEST(TempFolder, TheFolderIsEmptyWhenTheEndIsSeen) {
    AudioTempDir files;
    AudioTempDir temp;
    const std::string audio = longWav(files, "long.wav", 120);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ServerProcess server({"--tempDir", temp.path()});
        server.write(request(1, R"({"request-type":"set-visual-mode","mode":"magnitude-spectrogram"})") +
                     loadFiles(2, {audio}));
        ASSERT_TRUE(readUntilComplete(server, 2).complete);
        EXPECT_EQ(server.finish().exitStatus, 0);
        const std::set<std::string> left = entryNames(temp.path());
        EXPECT_TRUE(left.empty()) << *left.begin();
    }
}

// The process ids of a process's children, ended ones not yet reaped
// included.
std::string childrenOf(int pid) {
    const std::string id = std::to_string(pid);
    std::ifstream in("/proc/" + id + "/task/" + id + "/children");
    std::string children;
    std::getline(in, children);
    return children;
}

// The processes that free an ended session's files are reaped once they
// end, while the front end sends nothing (before, they stayed zombies
// until the next request), and the folder ends empty.
TEST(TempFolder, ProcessesFreeingFilesAreReapedWithoutARequest) {
    AudioTempDir files;
    AudioTempDir temp;
    const std::string audio = longWav(files, "long.wav", 300);  // a decode cache of about 80 MB
    ServerProcess server({"--tempDir", temp.path()});
    server.write(loadFiles(1, {audio}));
    ASSERT_TRUE(readUntilComplete(server, 1).complete);
    server.write(request(2, R"({"request-type":"new-session"})"));
    ASSERT_TRUE(readUntilComplete(server, 2).complete);
    bool reaped = false;
    for (int i = 0; i < 1000 && !reaped; ++i) {
        reaped = childrenOf(server.pid()).empty() && entryNames(temp.path()) == std::set<std::string>{markOf(server)};
        if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(reaped) << "children: " << childrenOf(server.pid());
    EXPECT_EQ(server.finish().exitStatus, 0);
}

// The names of a process's open files.
std::set<std::string> openNames(int pid) {
    std::set<std::string> names;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code e;
    for (fs::directory_iterator it(fds, e), end; !e && it != end; it.increment(e))
        names.insert(fs::read_symlink(it->path(), e).filename());
    return names;
}

// Two servers in pid namespaces of their own started within one clock tick
// have the same process id (1) and start time, as two containers that one
// script starts often have. Before, the second could not make its
// mark ("Cannot mark ... Resource temporarily unavailable"), and once the
// first had ended, a third server's start took every file of the second
// while it ran. Now the second claims another stamp. The start times are
// made the same here: each namespace's /proc shows its first process, the
// server, the stat line of this process (`stat`, bound over its own), so
// that the pair need not be started until it meets a tick. The one holding
// the mark of the stamp both have ends, a third server starts, and the
// other goes on drawing with few descriptors (its stores give theirs up
// and open their files again by name).
TEST(TempFolder, TwoServersOfOneStampInPidNamespacesOfTheirOwnKeepTheirFiles) {
    AudioTempDir files;
    AudioTempDir temp;
    const std::string audio = longWav(files, "a.wav", 20);
    const std::string stat = files.file("stat");
    std::ofstream(stat) << std::ifstream("/proc/self/stat").rdbuf();
    const std::vector<std::string> sameStart{
        "unshare", "--pid", "--fork", "--mount", "sh", "-c",
        R"(mount -t proc proc /proc && mount --bind "$0" /proc/1/stat && exec "$@")", stat};
    std::vector<std::unique_ptr<ServerProcess>> pair;
    for (int k = 0; k < 2; ++k)
        pair.push_back(std::make_unique<ServerProcess>(std::vector<std::string>{"--tempDir", temp.path()},
                                                       std::map<std::string, std::optional<std::string>>{},
                                                       std::nullopt, 32, std::nullopt, false, sameStart));
    for (const auto &s : pair)
        if (!s->readLine(20000)) GTEST_SKIP() << "no pid namespace here: " << s->finish().error;
    const std::string magnitude = R"({"request-type":"set-visual-mode","mode":"magnitude-spectrogram"})";
    for (const auto &s : pair) {
        s->write(request(1, magnitude) + loadFiles(2, {audio}));
        ASSERT_TRUE(readUntilComplete(*s, 2).complete);
    }
    const std::string shared = "live-1-" + startTimeOf(::getpid());
    ASSERT_TRUE(fs::exists(temp.file(shared)));
    const int ending = openNames(std::stoi(childrenOf(pair[0]->pid()))).count(shared) ? 0 : 1;
    EXPECT_EQ(pair[ending]->finish().exitStatus, 0);

    const ServerProcess::Finished third = ServerProcess({"--tempDir", temp.path()}, {{"LOGLEVEL", "info"}}).finish();
    EXPECT_NE(third.error.find("Removed 0 files left in \"" + temp.path() + "\""), std::string::npos) << third.error;
    ServerProcess &other = *pair[1 - ending];
    other.write(request(3, R"({"request-type":"set-visual-mode","mode":"cq-spectrogram"})"));
    const Reading cq = readUntilComplete(other, 3);
    other.write(request(4, magnitude));
    const Reading again = readUntilComplete(other, 4);
    EXPECT_TRUE(cq.complete && again.complete);
    EXPECT_EQ(cq.errors + again.errors, 0);
    EXPECT_EQ(other.finish().exitStatus, 0);
    EXPECT_TRUE(namesLeft(temp.path()).empty());
}

TEST(TempFolder, UnusableFolderIsReportedOnceAtStartUpWithTheSystemsReason) {
    AudioTempDir scratch;
    const std::string plainFile = scratch.file("plain");
    writeFile(plainFile, Bytes{1});
    const std::string below = plainFile + "/sub";  // cannot be made
    struct Case {
        std::string dir;
        std::string reason;
    };
    const Case cases[] = {{below, "SysErr: Not a directory [notdir]"},
                          {plainFile, "SysErr: Not a directory [notdir]"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dir);
        const ServerProcess::Finished end = ServerProcess({"--tempDir", c.dir}, {{"LOGLEVEL", "error"}}).finish();
        EXPECT_EQ(end.exitStatus, 0);
        const std::string line = "Temporary folder \"" + c.dir + "\" cannot be used: " + c.reason;
        const size_t at = end.error.find(line);
        EXPECT_NE(at, std::string::npos) << end.error;
        EXPECT_EQ(end.error.find(line, at + 1), std::string::npos) << end.error;
    }
}

// A folder that is not there is made (with the folders above it), private
// to the user, and the files go there: the load succeeds.
TEST(TempFolder, AMissingFolderIsMadeAndTheLoadUsesIt) {
    AudioTempDir files;
    AudioTempDir scratch;
    const std::string audio = longWav(files, "a.wav", 2);
    const std::string temp = scratch.file("made/here");
    ServerProcess server({"--tempDir", temp});
    server.write(loadFiles(1, {audio}));
    const std::optional<std::string> load = apptest::lineWith(server, R"("response-type":"load-result")");
    ASSERT_TRUE(load);
    EXPECT_NE(load->find(R"("recording-id":)"), std::string::npos) << *load;
    EXPECT_EQ(load->find(R"("error":)"), std::string::npos) << *load;
    ASSERT_TRUE(fs::is_directory(temp));
    EXPECT_EQ(fs::status(temp).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(scratch.file("made")).permissions(), fs::perms::owner_all);
    EXPECT_FALSE(entryNames(temp).empty()) << "the decode cache";
    const ServerProcess::Finished end = server.finish();
    EXPECT_EQ(end.exitStatus, 0);
    EXPECT_TRUE(namesLeft(temp).empty());
}

// A folder that cannot be used (a file in its place): the server still
// answers, and each load and the reference fail naming the folder and the
// system's reason.
TEST(TempFolder, AFileInTheFoldersPlaceGivesEveryFailureTheFolderAndTheReason) {
    AudioTempDir files;
    AudioTempDir scratch;
    const std::string audio = longWav(files, "a.wav", 2);
    const std::string plain = scratch.file("plain");
    writeFile(plain, Bytes{1});
    ServerProcess server({"--tempDir", plain});
    server.write(loadFiles(1, {audio}) + apptest::setReference(2, "timewarp", audio));
    const std::string text = R"("Failed to write file \")" + plain + "/";
    const std::string reason = R"(.wav\": SysErr: Not a directory [notdir]")";
    const std::optional<std::string> load = apptest::lineWith(server, R"("response-type":"load-result")");
    ASSERT_TRUE(load);
    EXPECT_NE(load->find(R"("error":)" + text), std::string::npos) << *load;
    EXPECT_NE(load->find(reason), std::string::npos) << *load;
    const std::optional<std::string> reference = apptest::lineWith(server, R"("response-type":"failure")");
    ASSERT_TRUE(reference);
    EXPECT_NE(reference->find(R"({"message":)" + text), std::string::npos) << *reference;
    EXPECT_NE(reference->find(reason), std::string::npos) << *reference;
    EXPECT_EQ(server.finish().exitStatus, 0);
}

// A folder that cannot be made for lack of permission (its parent is not
// writable): the load's answer, all a front end sees, gives that reason,
// not the missing folder's.
TEST(TempFolder, AFolderThatCannotBeMadeForLackOfPermissionGivesTheLoadTheReason) {
    AudioTempDir files;
    AudioTempDir scratch;
    const std::string audio = longWav(files, "a.wav", 2);
    const std::string locked = scratch.file("locked");
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const std::string temp = locked + "/t/u";
    ServerProcess server({"--tempDir", temp}, {{"LOGLEVEL", "error"}}, std::nullopt, std::nullopt, std::nullopt, true);
    server.write(loadFiles(1, {audio}));
    const std::optional<std::string> load = apptest::lineWith(server, R"("response-type":"load-result")");
    const ServerProcess::Finished end = server.finish();
    fs::permissions(locked, fs::perms::owner_all);
    ASSERT_TRUE(load);
    EXPECT_EQ(end.exitStatus, 0);
    if (end.error.find("Temporary folder \"" + temp + "\" cannot be used: SysErr: Permission denied [acces]") ==
        std::string::npos)
        GTEST_SKIP() << "permission bits cannot be made to bind here: " << end.error.substr(0, 1000);
    EXPECT_NE(load->find(R"("error":"Failed to write file \")" + temp + "/"), std::string::npos) << *load;
    EXPECT_NE(load->find(R"(.wav\": SysErr: Permission denied [acces]")"), std::string::npos) << *load;
}

// Names of our form whose numbers are no numbers we write (past 2^63 - 1)
// are not ours: the server starts, loads and leaves them.
TEST(TempFolder, NamesWithNumbersPastTheLimitAreLeftAlone) {
    AudioTempDir files;
    AudioTempDir temp;
    const std::string audio = longWav(files, "a.wav", 2);
    const std::string folder = temp.file("removing-9999999999999999999-1-0");
    const std::string file = temp.file("1-9999999999999999999-1-1");
    fs::create_directory(folder);
    writeFile(file, Bytes{1});
    ServerProcess server({"--tempDir", temp.path()});
    server.write(loadFiles(1, {audio}));
    const Reading load = readUntilComplete(server, 1);
    EXPECT_TRUE(load.complete);
    EXPECT_EQ(load.errors, 0);
    const ServerProcess::Finished end = server.finish();
    EXPECT_EQ(end.exitStatus, 0) << end.error.substr(0, 2000);
    const std::set<std::string> theirs{fs::path(folder).filename(), fs::path(file).filename()};
    EXPECT_EQ(namesLeft(temp.path(), theirs), theirs);
}

// Many recordings under a limit on open files far below what they would
// hold if each kept its descriptors: every request is answered, none fails.
TEST(TempFolder, ManyRecordingsFitUnderALowLimitOnOpenFiles) {
    AudioTempDir files;
    AudioTempDir temp;
    std::vector<std::string> paths;
    for (int k = 0; k < 60; ++k) {
        paths.push_back(files.file("take" + std::to_string(k) + ".wav"));
        writeFile(paths.back(), wavFile(1, 2, 44100, 16, pcm16(sineFrames(2, 4410, 44100, 220 + 10 * k))));
    }
    ServerProcess server({"--tempDir", temp.path()}, {}, std::nullopt, 64);
    server.write(loadFiles(1, paths));
    Reading load = readUntilComplete(server, 1);
    ASSERT_TRUE(load.complete);
    EXPECT_EQ(load.errors, 0);
    int id = 2;
    for (const char *mode : {"magnitude-spectrogram", "cq-spectrogram"}) {
        SCOPED_TRACE(mode);
        server.write(request(id, std::string(R"({"request-type":"set-visual-mode","mode":")") + mode + "\"}"));
        const Reading r = readUntilComplete(server, id++);
        EXPECT_TRUE(r.complete);
        EXPECT_EQ(r.errors, 0);
    }
    const ServerProcess::Finished end = server.finish();
    EXPECT_EQ(end.exitStatus, 0) << end.error.substr(0, 2000);
    EXPECT_TRUE(namesLeft(temp.path()).empty());
}

}  // namespace
