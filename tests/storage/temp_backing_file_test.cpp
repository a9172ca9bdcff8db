#include "storage/TempBackingFile.h"
#include "storage/TempNames.h"

#include "StorageTestSupport.h"
#include "foundation/Contain.h"
#include "storage/BackingFileFn.h"
#include "storage/DTWCostVectors.h"
#include "storage/FileBackedLinearBacking.h"
#include "tests/support/PermissionsBind.h"
#include "tests/support/SmallTmpfs.h"

#include <gtest/gtest.h>

#include <sys/file.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
// libstdc++ 12's <regex> trips GCC's maybe-uninitialized analysis inside its
// own std::function members (a false alarm under -Werror), wherever the
// regex code is inlined in this file.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace storage;
using storage_test::failMessage;

class TempBackingFileTest : public storage_test::TempFolderTest {};

namespace {

int permissions(const std::string &p) {
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Splits "<dir>/T-P-N" or "<dir>/T-P-H-N.ext" into its numbers.
std::smatch matchName(const std::string &name, const std::string &pattern) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(name, m, std::regex(pattern))) << name << " !~ " << pattern;
    return m;
}

// The process id and start time of this process as its names carry it.
std::string stampInNames(const std::string &dir) {
    const std::string name = std::filesystem::path(TempBackingFileFn::tempName(TempFolder(dir)).path).filename().string();
    std::filesystem::remove(dir + "/" + name);
    const size_t first = name.find('-');
    return name.substr(first + 1, name.find('-', name.find('-', first + 1) + 1) - first - 1);
}

TEST_F(TempBackingFileTest, NamesInADirectoryCountUpAndAreCreatedPrivately) {
    const std::string pid = std::to_string(::getpid());
    const std::string first = TempBackingFileFn::tempName(tempFolder).path;
    const std::string second = TempBackingFileFn::tempName(tempFolder).path;
    const auto m1 = matchName(first, dir + "/([0-9]+)-" + pid + "-[0-9]+-([0-9]+)");
    const auto m2 = matchName(second, dir + "/([0-9]+)-" + pid + "-[0-9]+-([0-9]+)");
    EXPECT_EQ(std::stoll(m2[2]), std::stoll(m1[2]) + 1);
    const long long now = std::time(nullptr);
    EXPECT_LE(std::abs(std::stoll(m1[1]) - now), 2);
    for (const auto &p : {first, second}) {
        EXPECT_EQ(storage_test::fileSize(p), 0);
        EXPECT_EQ(permissions(p), 0600);
    }
}

TEST_F(TempBackingFileTest, TagAndExtensionAppearOnlyInNamedDirectories) {
    const std::string pid = std::to_string(::getpid());
    matchName(TempBackingFileFn::tempName(tempFolder, "a", "wav").path, dir + "/[0-9]+-" + pid + "-[0-9]+-817-[0-9]+\\.wav");
    matchName(TempBackingFileFn::tempName(TempFolder(dir + "/")).path, dir + "//[0-9]+-" + pid + "-[0-9]+-[0-9]+");
    const std::string inTmp = TempBackingFileFn::tempName(storage::TempFolder(), "a", "wav").path;
    matchName(inTmp, "/tmp/[0-9]+-" + pid + "-[0-9]+-817-[0-9]+\\.wav");
    const std::shared_ptr<TempBackingFile> backing = TempBackingFileFn::create(storage::TempFolder());
    matchName(backing->path(), "/tmp/file[0-9A-Za-z]{6}");
    EXPECT_EQ(permissions(inTmp), 0600);
    EXPECT_EQ(storage_test::fileSize(inTmp), 0);
    std::filesystem::remove(inTmp);
}

TEST(TempBackingFileHash, TagHash) {
    EXPECT_EQ(TempBackingFileFn::tagHash(""), 0u);
    EXPECT_EQ(TempBackingFileFn::tagHash("a"), 817u);
    EXPECT_EQ(TempBackingFileFn::tagHash("ab"), 817u + 33u * (98u + 720u));
    // wraps around at 32 bits
    EXPECT_EQ(TempBackingFileFn::tagHash(std::string(10, 'z')), [] {
        uint64_t h = 0;
        for (int i = 0; i < 10; ++i) h = (33 * h + 'z' + 720) % (uint64_t{1} << 32);
        return static_cast<uint32_t>(h);
    }());
}

TEST_F(TempBackingFileTest, PlantedSymlinkAtTheNextNameIsNotFollowed) {
    const std::string target = path("target");
    storage_test::writeFile(target, "precious");
    const std::string stamp = stampInNames(dir);
    tempFolder.names->counter = 1000;
    const long long now = std::time(nullptr);
    std::vector<std::string> planted;
    for (long long t = now; t <= now + 1; ++t) {
        planted.push_back(dir + "/" + std::to_string(t) + "-" + stamp + "-1000");
        ASSERT_EQ(::symlink(target.c_str(), planted.back().c_str()), 0);
    }
    auto temp = TempBackingFileFn::create(tempFolder);
    EXPECT_TRUE(std::find(planted.begin(), planted.end(), temp->path()) == planted.end());
    FloatBackingFileFn::write(temp->file(), 0, std::vector<float>{1.0f, 2.0f});
    temp->file().flush();
    EXPECT_EQ(storage_test::fileSize(temp->path()), 8);
    EXPECT_EQ(permissions(temp->path()), 0600);
    const auto targetBytes = storage_test::fileBytes(target);
    EXPECT_EQ(std::string(targetBytes.begin(), targetBytes.end()), "precious");
}

TEST_F(TempBackingFileTest, NameCounterOverflowIsRefused) {
    tempFolder.names->counter = std::numeric_limits<int64_t>::max();
    EXPECT_THROW(TempBackingFileFn::tempName(tempFolder), foundation::OverflowFailure);
}

// Every copy of a folder numbers its names from the one counter it carries,
// as the server's folder does for the whole process; a folder made apart
// counts on its own.
TEST_F(TempBackingFileTest, CopiesOfAFolderShareItsNameCounter) {
    const auto number = [](const std::string &name) { return name.substr(name.rfind('-') + 1); };
    const TempFolder copy = tempFolder.withTally(nullptr);
    EXPECT_EQ(number(TempBackingFileFn::tempName(tempFolder).path), "0");
    EXPECT_EQ(number(TempBackingFileFn::tempName(copy).path), "1");
    EXPECT_EQ(number(TempBackingFileFn::tempName(tempFolder.withPath(dir + "/")).path), "2");
    EXPECT_EQ(tempFolder.names->counter, 3);
    const TempFolder apart(dir + "/", list);
    EXPECT_EQ(apart.names->counter, 0);
}

TEST_F(TempBackingFileTest, CreatedFileIsEmptyOpenAndRegisteredOnce) {
    const size_t before = closes->size();
    auto temp = TempBackingFileFn::create(tempFolder);
    EXPECT_EQ(closes->size(), before + 1);
    EXPECT_EQ(storage_test::fileSize(temp->path()), 0);
    EXPECT_EQ(temp->file().extent, 0);
    closes->callAll();
    EXPECT_TRUE(temp->isClosed());
    EXPECT_FALSE(std::filesystem::exists(temp->path()));
}

TEST_F(TempBackingFileTest, FileGoesWithItsOwner) {
    std::string p;
    {
        auto temp = TempBackingFileFn::create(tempFolder);
        p = temp->path();
        FloatBackingFileFn::write(temp->file(), 0, std::vector<float>{1, 2});
        EXPECT_TRUE(std::filesystem::exists(p));
    }
    EXPECT_FALSE(std::filesystem::exists(p));
    EXPECT_EQ(closes->size(), 0u);
}

// A file lists itself in the record its folder carries and in no other; a
// folder without a record lists nothing, and a file outliving its record
// ends without it.
TEST_F(TempBackingFileTest, AFileIsListedInItsFoldersRecordAlone) {
    auto other = std::make_shared<FileCloseCallbacks>();
    auto listed = TempBackingFileFn::create(tempFolder);
    auto elsewhere = TempBackingFileFn::create(tempFolder.withCloses(other));
    auto unlisted = TempBackingFileFn::create(TempFolder(dir, list));
    EXPECT_EQ(closes->size(), 1u);
    EXPECT_EQ(other->size(), 1u);
    other->callAll();
    EXPECT_TRUE(elsewhere->isClosed());
    EXPECT_FALSE(listed->isClosed());
    EXPECT_FALSE(unlisted->isClosed());
    closes->callAll();
    EXPECT_TRUE(listed->isClosed());
    EXPECT_FALSE(unlisted->isClosed());
    const std::string p = unlisted->path();
    other.reset();
    elsewhere.reset();
    unlisted.reset();
    EXPECT_FALSE(std::filesystem::exists(p));
}

// A process id that no process holds now: a child that has ended.
std::string endedPid() {
    const pid_t child = ::fork();
    if (child == 0) _exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return std::to_string(child);
}

// Leaves a mark as a server makes it, and as one killed leaves it: an empty
// file of this user, mode 0600, that nobody holds.
void leaveMark(const std::string &p) {
    const storage::Descriptor made(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_GE(made.get(), 0) << p;
}

// The files of a server killed with its mark left go, and the mark after
// them; nothing else does, whatever its name: this server's own, names of
// ours whose stamp has no mark (whatever process their numbers name, or
// none: nothing says a server made them), names of other forms.
TEST_F(TempBackingFileTest, StaleFilesOfEndedServersAreRemovedAndNothingElse) {
    const std::string own = stampInNames(dir);  // "P-S"
    const std::optional<storage::ServerMark> running = TempBackingFileFn::markServer(dir, *tempFolder.names);
    ASSERT_TRUE(running);
    const std::string pid = std::to_string(::getpid());
    const std::string ended = endedPid();
    leaveMark(path("live-" + ended + "-5"));
    struct Entry {
        std::string name;
        bool stale;
    };
    const std::vector<Entry> entries{
        {"100-" + ended + "-5-0", true},                    // its server was killed, its mark left
        {"100-" + ended + "-5-817-1.wav", true},            // the same, a decode cache
        {"100-" + ended + "-6-0", false},                   // an ended process's numbers, but no mark
        {"100-" + pid + "-1-2", false},                     // our id with another process's start, no mark
        {"2026-12-17-1.wav", false},                        // another program's takes, named by their date
        {"10-20-30-40-50", false},
        {"100-" + own + "-3", false},                       // this server's own
        {"100-" + own + "-817-4.wav", false},               // and its decode cache
        {"100-" + ended + "-5", false},                     // three numbers: not a name of ours
        {"100-" + ended + "-5-0.txt", false},               // another extension
        {"100-" + ended + "-5-x", false},                   // not all numbers
        {"1-9999999999999999999-1-1", false},               // a number past 2^63 - 1: not ours
        {"100-" + ended + "-9999999999999999999-0", false}, // the same for the start time
        {"100-0" + ended + "-5-0", false},                  // a leading zero: not a name we write
        {"100-" + ended + "--5-0", false},                  // an empty number (or a sign)
        {"notes", false},
    };
    for (const Entry &e : entries) storage_test::writeFile(path(e.name), "x");
    std::filesystem::create_directory(path("100-" + ended + "-5-9"));  // not a regular file
    std::filesystem::create_symlink(path("notes"), path("100-" + ended + "-5-8"));
    FileRemovals removals;
    EXPECT_EQ(TempBackingFileFn::removeStaleFiles(dir, removals), 2);
    // The sweep frees nothing itself: the files are the removal list's, whose
    // steps hand them to processes of their own.
    EXPECT_EQ(removals.size(), 2);
    for (const Entry &e : entries) EXPECT_EQ(std::filesystem::exists(path(e.name)), !e.stale) << e.name;
    EXPECT_FALSE(std::filesystem::exists(path("live-" + ended + "-5")));
    EXPECT_TRUE(std::filesystem::exists(running->path()));
    EXPECT_TRUE(storage_test::stepsToDone(removals));
    EXPECT_FALSE(std::filesystem::exists(path(TempBackingFileFn::removalFolderName(storage::ownStamp(), 0))));
    EXPECT_TRUE(std::filesystem::exists(path("100-" + ended + "-5-9")));
    EXPECT_TRUE(std::filesystem::is_symlink(path("100-" + ended + "-5-8")));
    EXPECT_EQ(TempBackingFileFn::removeStaleFiles(dir + "/missing", removals), 0);
}

// The folder a removal list keeps its files in while it removes them:
// a killed server's (its mark left) is emptied of its files and removed; a
// running server's, this one's included, is left as it is, and so is one
// whose stamp has no mark, and anything of its form that is not a folder.
TEST_F(TempBackingFileTest, RemovalFoldersOfEndedServersAreRemovedWithTheirFiles) {
    const std::string own = stampInNames(dir);
    const std::optional<storage::ServerMark> running = TempBackingFileFn::markServer(dir, *tempFolder.names);
    ASSERT_TRUE(running);
    const std::string ended = endedPid();
    const std::string pid = std::to_string(::getpid());
    leaveMark(path("live-" + ended + "-5"));
    struct Entry {
        std::string name;
        bool stale;
    };
    const std::vector<Entry> folders{
        {"removing-" + ended + "-5-0", true},   // its server was killed, its mark left
        {"removing-" + ended + "-6-0", false},  // an ended process's numbers, but no mark
        {"removing-" + pid + "-1-0", false},    // our id with another process's start, no mark
        {"removing-1-2-3", false},              // another program's folder
        {"removing-" + own + "-0", false},      // this server's own
        {"removing-" + ended + "-5", false},    // two numbers: not a name of ours
        {"removing-" + ended + "-5-x", false},  // not all numbers
        {"removing-9999999999999999999-1-0", false},          // a number past 2^63 - 1: not ours
        {"removing-" + ended + "-5-9999999999999999999", false},  // the same for K
        {"removing-" + ended + "-+5-0", false},               // a sign
    };
    for (const Entry &e : folders) {
        std::filesystem::create_directory(path(e.name));
        storage_test::writeFile(path(e.name + "/100-" + own + "-7"), "cut part way");
        storage_test::writeFile(path(e.name + "/100-" + own + "-8.wav"), "x");
    }
    storage_test::writeFile(path("removing-" + ended + "-5-1"), "x");  // not a folder
    std::filesystem::create_directory(path("elsewhere"));
    storage_test::writeFile(path("elsewhere/kept"), "x");
    std::filesystem::create_directory_symlink(path("elsewhere"), path("removing-" + ended + "-5-2"));
    FileRemovals removals;
    EXPECT_EQ(TempBackingFileFn::removeStaleFiles(dir, removals), 2);
    EXPECT_TRUE(storage_test::stepsToDone(removals));
    for (const Entry &e : folders) {
        EXPECT_EQ(std::filesystem::exists(path(e.name)), !e.stale) << e.name;
        if (!e.stale && std::filesystem::exists(path(e.name))) {
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path(e.name)), {}), 2) << e.name;
        }
    }
    EXPECT_TRUE(std::filesystem::exists(path("removing-" + ended + "-5-1")));
    EXPECT_TRUE(std::filesystem::is_symlink(path("removing-" + ended + "-5-2")));
    EXPECT_TRUE(std::filesystem::exists(path("elsewhere/kept")));
    EXPECT_EQ(TempBackingFileFn::removalFolderName(storage::ownStamp(), 3), "removing-" + own + "-3");
}

// Whether a file can be locked (flock) through a descriptor of its own:
// nobody holds it locked.
bool lockable(const std::string &p) {
    const storage::Descriptor fd = storage::Descriptor::open(p, O_RDONLY | O_CLOEXEC);
    return fd.get() >= 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

// A server's mark tells the sweep whether it runs, whatever its process id
// says here (a server in another pid namespace): the names of a maker whose
// mark is held locked stay, even though no process of its id runs here;
// those of a maker whose mark nobody holds go, and the mark after them. A
// mark of this server's own is made and held locked, and goes with it.
TEST_F(TempBackingFileTest, AServersMarkTellsTheSweepWhetherItRuns) {
    const std::string ended = endedPid();
    struct Entry {
        std::string name;
        bool stale;
    };
    const std::vector<Entry> entries{
        {"100-" + ended + "-5-0", false},      // its mark is held: it runs elsewhere
        {"live-" + ended + "-5", false},
        {"100-" + ended + "-6-0", true},       // its mark is held by nobody
        {"live-" + ended + "-6", true},
        {"live-" + ended + "-7", true},        // a mark left alone by its server
        {"live-" + ended + "-07", false},      // not a name of ours
    };
    for (const Entry &e : entries) {
        if (e.name.starts_with("live-"))
            leaveMark(path(e.name));
        else
            storage_test::writeFile(path(e.name), "");
    }
    std::filesystem::create_directory(path("removing-" + ended + "-5-0"));  // a running server's folder
    const storage::Descriptor held = storage::Descriptor::open(path("live-" + ended + "-5"), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    FileRemovals removals;
    EXPECT_EQ(TempBackingFileFn::removeStaleFiles(dir, removals), 1);
    EXPECT_TRUE(storage_test::stepsToDone(removals));
    for (const Entry &e : entries) EXPECT_EQ(std::filesystem::exists(path(e.name)), !e.stale) << e.name;
    EXPECT_TRUE(std::filesystem::exists(path("removing-" + ended + "-5-0")));

    TempNames names;
    std::optional<storage::ServerMark> mark = TempBackingFileFn::markServer(dir, names);
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->path(), path("live-" + stampInNames(dir)));
    EXPECT_EQ(names.stamp, storage::ownStamp());
    EXPECT_FALSE(lockable(mark->path())) << "held locked while it lives";
    mark.reset();
    EXPECT_FALSE(std::filesystem::exists(path("live-" + stampInNames(dir))));
}

// Only a mark as a server leaves it says that a stamp's names were a
// server's: an empty regular file of this user with no permission for
// group or others, held by nobody. Anything else at a mark's name (another
// program's file) is left, and so is every file and removal folder of its
// stamp. Each case has a stamp of its own; the first is a mark.
TEST_F(TempBackingFileTest, ANameLikeAMarkThatIsNoMarkKeepsItsStampsFiles) {
    const std::string outside = path("elsewhere");
    leaveMark(outside);
    const auto withMode = [](const std::string &contents, mode_t mode) {
        return [=](const std::string &p) {
            storage_test::writeFile(p, contents);
            return ::chmod(p.c_str(), mode) == 0;
        };
    };
    struct Case {
        std::string what;
        std::function<bool(const std::string &)> make;  // false: cannot be made here
        bool mark;
    };
    const std::vector<Case> cases{
        {"a mark", [](const std::string &p) { leaveMark(p); return true; }, true},
        {"a file with data", withMode("x", 0600), false},
        {"readable by the group", withMode("", 0640), false},
        {"writable by others", withMode("", 0602), false},
        {"of another user",
         [&](const std::string &p) { return withMode("", 0600)(p) && ::chown(p.c_str(), ::geteuid() + 1, -1) == 0; },
         false},
        {"a folder", [](const std::string &p) { return ::mkdir(p.c_str(), 0700) == 0; }, false},
        {"a link to a mark", [&](const std::string &p) { return ::symlink(outside.c_str(), p.c_str()) == 0; }, false},
        {"a fifo", [](const std::string &p) { return ::mkfifo(p.c_str(), 0600) == 0; }, false},
    };
    const std::string ended = endedPid();
    const auto stamp = [&](size_t k) { return ended + "-" + std::to_string(k + 1); };
    std::vector<bool> made;
    for (size_t k = 0; k < cases.size(); ++k) {
        made.push_back(cases[k].make(path("live-" + stamp(k))));
        storage_test::writeFile(path("100-" + stamp(k) + "-0"), "x");
        std::filesystem::create_directory(path("removing-" + stamp(k) + "-0"));
        storage_test::writeFile(path("removing-" + stamp(k) + "-0/notes.txt"), "x");
    }
    ASSERT_TRUE(made.front());
    FileRemovals removals;
    EXPECT_EQ(TempBackingFileFn::removeStaleFiles(dir, removals), 2);
    EXPECT_TRUE(storage_test::stepsToDone(removals));
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].what);
        if (!made[k]) continue;  // chown needs root
        for (const std::string name : {"live-", "100-", "removing-"}) {
            const std::string entry = name + stamp(k) + (name == "live-" ? "" : "-0");
            EXPECT_EQ(std::filesystem::symlink_status(path(entry)).type() != std::filesystem::file_type::not_found,
                      !cases[k].mark)
                << entry;
        }
    }
    EXPECT_TRUE(std::filesystem::exists(outside));
}

// The stamp `k` of the ones a server may claim: its own (0), or its own
// process id plus k times 2^22, which no process has.
Stamp claimable(int64_t k) {
    const Stamp own = storage::ownStamp();
    return {own.process + (k << 22), own.start};
}
std::string textOf(const Stamp &stamp) { return std::to_string(stamp.process) + "-" + std::to_string(stamp.start); }

// Another server of the same process id and start time (in another pid
// namespace) holds the mark of this server's stamp, and a mark of the next
// stamp is left by a server killed meanwhile: this server claims the one
// after, which every name it makes then carries, and keeps its names
// through the sweeps of others once the other server has ended. Its end
// takes its mark: a file of its stamp still there then stays, as nothing
// says a server made it; killed, it leaves its mark, and the next sweep
// takes its files.
TEST_F(TempBackingFileTest, AServerWhoseStampIsTakenClaimsAnotherForEveryName) {
    const std::string other = path("live-" + textOf(claimable(0)));
    const std::string killed = path("live-" + textOf(claimable(1)));
    leaveMark(killed);
    std::optional<storage::Descriptor> held(
        storage::Descriptor(::open(other.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)));
    ASSERT_EQ(::flock(held->get(), LOCK_EX), 0);

    std::optional<storage::ServerMark> mark = TempBackingFileFn::markServer(dir, *tempFolder.names);
    ASSERT_TRUE(mark);
    const Stamp claimed = claimable(2);
    EXPECT_EQ(mark->path(), path("live-" + textOf(claimed)));
    EXPECT_EQ(tempFolder.names->stamp, claimed);
    EXPECT_FALSE(lockable(mark->path()));
    const std::string file = TempBackingFileFn::tempName(tempFolder).path;
    matchName(file, dir + "/[0-9]+-" + textOf(claimed) + "-[0-9]+");
    auto ownRemovals = std::make_shared<FileRemovals>(FileRemovals::defaultChunkBytes, std::weak_ptr<FileCloseCallbacks>{},
                                                      ClosingPrograms{}, tempFolder.names);
    std::shared_ptr<TempBackingFile> letGo = TempBackingFileFn::create(tempFolder.withRemovals(ownRemovals));
    const std::string kept = letGo->path();
    letGo.reset();
    const std::string folder = path(TempBackingFileFn::removalFolderName(claimed, 0));
    EXPECT_TRUE(std::filesystem::exists(folder + "/" + std::filesystem::path(kept).filename().string()));
    EXPECT_TRUE(storage_test::stepsToDone(*ownRemovals));

    const std::set<std::string> ours{std::filesystem::path(file).filename(),
                                     std::filesystem::path(mark->path()).filename()};
    const auto present = [&] {
        std::set<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename());
        return names;
    };
    FileRemovals removals;
    EXPECT_EQ(TempBackingFileFn::removeStaleFiles(dir, removals), 0);
    EXPECT_FALSE(std::filesystem::exists(killed)) << "the killed server's mark goes";
    EXPECT_TRUE(std::filesystem::exists(other));
    held.reset();  // the other server ends, and its mark goes
    std::filesystem::remove(other);
    EXPECT_EQ(TempBackingFileFn::removeStaleFiles(dir, removals), 0);
    EXPECT_EQ(present(), ours);

    const std::string markPath = mark->path();
    mark.reset();
    EXPECT_EQ(TempBackingFileFn::removeStaleFiles(dir, removals), 0);
    EXPECT_EQ(present(), std::set<std::string>{std::filesystem::path(file).filename()});
    leaveMark(markPath);
    EXPECT_EQ(TempBackingFileFn::removeStaleFiles(dir, removals), 1);
    EXPECT_TRUE(storage_test::stepsToDone(removals));
    EXPECT_TRUE(present().empty());
}

// Where no stamp can be claimed (every mark a server may make is there
// already), the server says so and names its files with its own stamp.
TEST_F(TempBackingFileTest, AServerThatCannotClaimAStampKeepsItsOwn) {
    for (int64_t k = 0; k < 64; ++k) storage_test::writeFile(path("live-" + textOf(claimable(k))), "");
    storage_test::LogCapture log;
    TempNames names;
    EXPECT_FALSE(TempBackingFileFn::markServer(dir, names));
    EXPECT_EQ(names.stamp, storage::ownStamp());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"WARNING: [app] Cannot mark \"" +
                                                     path("live-" + textOf(claimable(63))) +
                                                     "\" as this server's while it runs: SysErr: File exists [exist]"}));
}

// The server's own files count with the free bytes as the room the folder
// could give it, wherever they are: a file it writes takes from the free
// bytes what it adds to its own, and one it lets go, moved to its removal
// folder and then freed by a process of its own, gives back to the free
// bytes what it takes from its own; the sum moves only with other
// programs' files, whether or not they are named like another server's
// (a real disk, a small tmpfs, and the list's real processes). They are
// known from the server's own records, so the folder written with a
// trailing slash counts each file once.
TEST(TempBackingFileOwnBytes, CountTheServersFilesWhereverTheyAreAndNoOthers) {
    for (const std::string slash : {"", "/"}) {
        testsupport::SmallTmpfs disk("16m");
        if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
        const auto closes = std::make_shared<FileCloseCallbacks>();
        TempFolder folder = TempFolder(disk.path() + slash).withCloses(closes);
        const auto removals = std::make_shared<FileRemovals>(FileRemovals::defaultChunkBytes, closes,
                                                             ClosingPrograms{}, folder.names);
        folder = folder.withRemovals(removals);
        const FreeBytesFn free = statvfsFreeBytes(disk.path());
        const auto sum = [&] { return folder.ownBytes() + *free(); };
        const int64_t before = sum();
        const int64_t near = 64 * 1024;

        std::vector<std::shared_ptr<TempBackingFile>> files;
        for (int k = 0; k < 2; ++k) {
            files.push_back(TempBackingFileFn::create(folder));
            const std::vector<unsigned char> data(size_t{2} << 20, 7);
            files.back()->file().write(0, data.data(), static_cast<int64_t>(data.size()));
            files.back()->file().flush();
            files.back()->file().extent = static_cast<int64_t>(data.size());
        }
        EXPECT_NEAR(folder.ownBytes(), 4 << 20, near) << "slash: " << slash;
        EXPECT_NEAR(sum(), before, near) << "its own writing";

        storage_test::writeFile(disk.path() + "/other", std::string(size_t{3} << 20, 'o'));
        storage_test::writeFile(disk.path() + "/1797000000-999999-1-1", std::string(size_t{1} << 20, 'o'));
        EXPECT_NEAR(folder.ownBytes(), 4 << 20, near) << "another program's files, one named like another server's";
        const int64_t withOthers = sum();
        EXPECT_NEAR(withOthers, before - (4 << 20), near);

        TempBackingFileFn::close(*files.front());
        files.erase(files.begin());
        EXPECT_EQ(removals->size(), 1) << "moved to its removal folder";
        EXPECT_NEAR(sum(), withOthers, near) << "let go";
        ASSERT_TRUE(storage_test::stepsToDone(*removals));
        EXPECT_NEAR(folder.ownBytes(), 2 << 20, near);
        EXPECT_NEAR(sum(), withOthers, near) << "freed by a process of its own";
    }
}

// What the sweep cannot look at or remove (permissions bind) stays where it
// is, each with a warning giving the system's reason, and the sweep goes on.
TEST_F(TempBackingFileTest, StaleEntriesThatCannotBeRemovedAreLeftWithTheirReason) {
    const testsupport::PermissionsBind bind;
    if (!testsupport::PermissionsBind::bindsIn(dir)) GTEST_SKIP() << "permission bits cannot be made to bind here";
    const std::string ended = endedPid();
    leaveMark(path("live-" + ended + "-5"));
    const std::string shut = "removing-" + ended + "-5-0";    // cannot be opened
    const std::string sealed = "removing-" + ended + "-5-1";  // its files cannot be removed
    const std::string stale = "100-" + ended + "-5-0";        // removed all the same
    const std::string kept = sealed + "/100-" + ended + "-5-7";
    std::filesystem::create_directory(path(shut));
    std::filesystem::create_directory(path(sealed));
    storage_test::writeFile(path(kept), "x");
    storage_test::writeFile(path(stale), "x");
    ::chmod(path(shut).c_str(), 0);
    ::chmod(path(sealed).c_str(), 0500);
    storage_test::LogCapture log;
    FileRemovals removals;
    EXPECT_EQ(TempBackingFileFn::removeStaleFiles(dir, removals), 1);
    std::vector<std::string> lines = log.lines();
    std::sort(lines.begin(), lines.end());  // the folders come in the directory's order
    const std::string left = "WARNING: [app] Left \"" + dir + "/";
    const std::string denied = "\", of a server no longer running: SysErr: Permission denied [acces]";
    EXPECT_EQ(lines, (std::vector<std::string>{
                         left + shut + denied,
                         left + sealed + "\", of a server no longer running: SysErr: Directory not empty [notempty]",
                         left + kept + denied,
                     }));
    ::chmod(path(shut).c_str(), 0700);
    ::chmod(path(sealed).c_str(), 0700);
    EXPECT_TRUE(std::filesystem::exists(path(shut)));
    EXPECT_TRUE(std::filesystem::exists(path(kept)));
    EXPECT_FALSE(std::filesystem::exists(path(stale)));
}

// A missing folder is made with the folders above it, each private to the
// user whatever the file-creation mask says, and then swept; one that
// cannot be made is reported with the system's reason.
TEST_F(TempBackingFileTest, AMissingFolderIsMadePrivateAndOneThatCannotBeIsReported) {
    storage_test::writeFile(path("plain"), "x");
    std::filesystem::create_directory(path("open"));
    ::chmod(path("open").c_str(), 0755);
    const mode_t mask = ::umask(0222);  // would give 0500 folders
    {
        storage_test::LogCapture log;
        FileRemovals removals;
        TempNames names;
        TempBackingFileFn::prepareDirectory(path("made/in/turn"), names, removals);
        TempBackingFileFn::prepareDirectory(path("open"), names, removals);
        TempBackingFileFn::prepareDirectory(path("plain/below"), names, removals);
        TempBackingFileFn::prepareDirectory(path("plain"), names, removals);
        ::umask(mask);
        const std::string removed = "\" by servers no longer running";
        EXPECT_EQ(log.lines(),
                  (std::vector<std::string>{
                      "INFO: [app] Made temporary folder \"" + path("made") + "\"",
                      "INFO: [app] Made temporary folder \"" + path("made/in") + "\"",
                      "INFO: [app] Made temporary folder \"" + path("made/in/turn") + "\"",
                      "INFO: [app] Removed 0 files left in \"" + path("made/in/turn") + removed,
                      "INFO: [app] Removed 0 files left in \"" + path("open") + removed,
                      "ERROR: [app] Temporary folder \"" + path("plain/below") +
                          "\" cannot be used: SysErr: Not a directory [notdir]",
                      "ERROR: [app] Temporary folder \"" + path("plain") +
                          "\" cannot be used: SysErr: Not a directory [notdir]",
                  }));
    }
    for (const char *made : {"made", "made/in", "made/in/turn"}) EXPECT_EQ(permissions(path(made)), 0700) << made;
    EXPECT_EQ(permissions(path("open")), 0755);
    EXPECT_EQ(TempBackingFileFn::makeDirectory(path("made/in/turn")), std::nullopt);
    EXPECT_EQ(TempBackingFileFn::makeDirectory(path("plain/below")), "SysErr: Not a directory [notdir]");
    const testsupport::PermissionsBind bind;
    if (!testsupport::PermissionsBind::bindsIn(dir)) GTEST_SKIP() << "permission bits cannot be made to bind here";
    ::chmod(path("open").c_str(), 0555);
    EXPECT_EQ(TempBackingFileFn::makeDirectory(path("open/sub")), "SysErr: Permission denied [acces]");
    ::chmod(path("open").c_str(), 0755);
}

// A file wanted in a missing folder that cannot be made (the folder above
// may not be written): the failure gives that reason, not the missing
// folder's; once the folder above may be written, the folder is only
// missing.
TEST_F(TempBackingFileTest, AFileInAMissingFolderThatCannotBeMadeSaysWhy) {
    std::filesystem::create_directory(path("locked"));
    const testsupport::PermissionsBind bind;
    if (!testsupport::PermissionsBind::bindsIn(dir)) GTEST_SKIP() << "permission bits cannot be made to bind here";
    ::chmod(path("locked").c_str(), 0555);
    const TempFolder refused = tempFolder.withPath(path("locked/t/u"));
    const TempBackingFileFn::Name name = TempBackingFileFn::tempName(refused, std::nullopt, "wav");
    const std::string store = failMessage([&] { TempBackingFileFn::create(refused); });
    ::chmod(path("locked").c_str(), 0755);
    ASSERT_TRUE(name.failure);
    EXPECT_EQ(name.failure->kind, foundation::FailureKind::FailedToWriteFile);
    const std::string file = path("locked/t/u") + "/[0-9]+-[0-9]+-[0-9]+-[0-9]+";
    matchName(name.path, file + "\\.wav");
    matchName(name.failure->text, "Failed to write file \"" + name.path + "\": SysErr: Permission denied \\[acces\\]");
    matchName(store, "Unable to open \"" + file + "\" for writing: SysErr: Permission denied \\[acces\\]");

    const TempBackingFileFn::Name missing = TempBackingFileFn::tempName(refused);
    ASSERT_TRUE(missing.failure);
    EXPECT_EQ(missing.failure->text,
              "Failed to write file \"" + missing.path + "\": SysErr: No such file or directory [noent]");
}

TEST_F(TempBackingFileTest, UnusableDirectoriesGiveTheSystemsReason) {
    storage_test::writeFile(path("plain"), "x");
    EXPECT_EQ(TempBackingFileFn::unusableReason(dir), std::nullopt);
    EXPECT_EQ(TempBackingFileFn::unusableReason(path("missing")), "SysErr: No such file or directory [noent]");
    EXPECT_EQ(TempBackingFileFn::unusableReason(path("plain")), "SysErr: Not a directory [notdir]");
    if (::geteuid() != 0) {
        std::filesystem::create_directory(path("readonly"));
        ::chmod(path("readonly").c_str(), 0500);
        EXPECT_EQ(TempBackingFileFn::unusableReason(path("readonly")), "SysErr: Permission denied [acces]");
        ::chmod(path("readonly").c_str(), 0700);
    }
}

TEST_F(TempBackingFileTest, CreatedInTmpWhenNoDirectoryIsNamed) {
    auto temp = TempBackingFileFn::create(storage::TempFolder());
    matchName(temp->path(), "/tmp/file[0-9A-Za-z]{6}");
    EXPECT_EQ(permissions(temp->path()), 0600);
    TempBackingFileFn::close(*temp);
    EXPECT_FALSE(std::filesystem::exists(temp->path()));
}

TEST_F(TempBackingFileTest, CloseIsIdempotent) {
    auto temp = TempBackingFileFn::create(tempFolder);
    TempBackingFileFn::close(*temp);
    EXPECT_FALSE(std::filesystem::exists(temp->path()));
    // a file of the same name made afterwards is not removed by a second close
    storage_test::writeFile(temp->path(), "new");
    TempBackingFileFn::close(*temp);
    closes->callAll();
    EXPECT_TRUE(std::filesystem::exists(temp->path()));
}

TEST_F(TempBackingFileTest, CloseOfAFileRemovedBehindOurBackCompletes) {
    auto temp = TempBackingFileFn::create(tempFolder);
    std::filesystem::remove(temp->path());
    EXPECT_NO_THROW(TempBackingFileFn::close(*temp));
    EXPECT_TRUE(temp->isClosed());
}

TEST_F(TempBackingFileTest, MissingDirectoryGivesTheOpenFailure) {
    const std::string missing = dir + "/missing";
    const std::string message = failMessage([&] { TempBackingFileFn::create(tempFolder.withPath(missing)); });
    EXPECT_TRUE(std::regex_match(message, std::regex("Unable to open \"" + missing + "/[0-9]+-[0-9]+-[0-9]+-[0-9]+\" " +
                                                     "for writing: SysErr: No such file or directory \\[noent\\]")))
        << message;
}

// A file that cannot be created in the folder fails with the kind of a file
// that could not be written, through the stores that create one too, and
// with the same text as ever.
TEST_F(TempBackingFileTest, AFileThatCannotBeCreatedFailsWithItsKind) {
    storage_test::writeFile(path("plain"), "");
    struct Case {
        const char *name;
        std::string folder;
        const char *cause;
    };
    const Case cases[] = {
        {"missing folder", dir + "/missing", "No such file or directory \\[noent\\]"},
        {"a file for a folder", path("plain"), "Not a directory \\[notdir\\]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder folder = tempFolder.withPath(c.folder);
        const std::function<void()> creations[] = {
            [&] { TempBackingFileFn::create(folder); },
            [&] { FloatFileBackedLinearBacking store(folder, 0, 1); },
            [&] { FileBackedDTWCostVectorFn::newContainer(folder); },
        };
        for (const auto &create : creations) {
            const std::optional<foundation::Failed> failed = foundation::contain(create);
            ASSERT_TRUE(failed);
            EXPECT_EQ(failed->kind, foundation::FailureKind::FailedToWriteFile);
            EXPECT_TRUE(std::regex_match(failed->text, std::regex("Fail: Unable to open \"" + c.folder +
                                                                  "/[0-9-]+\" for writing: SysErr: " + c.cause)))
                << failed->text;
        }
    }
}

}  // namespace

namespace {

TEST_F(TempBackingFileTest, NewAndCloseLogTheirLinesInOrder) {
    storage_test::LogCapture log;
    auto temp = TempBackingFileFn::create(tempFolder);
    TempBackingFileFn::close(*temp);
    TempBackingFileFn::close(*temp);
    const std::string q = "\"" + temp->path() + "\"";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "INFO: [signalbits] TempBackingFileFn.new: using temp file " + q,
                               "INFO: [signalbits] BackingFile: creating file at " + q,
                               "INFO: [signalbits] TempBackingFileFn.close: closing and removing file " + q,
                               "INFO: [signalbits] BackingFile: closing file",
                           }));
}

TEST_F(TempBackingFileTest, FileDeletedBehindOurBackGivesOneWarningAndTheOtherActionsRun) {
    auto first = TempBackingFileFn::create(tempFolder);
    auto gone = TempBackingFileFn::create(tempFolder);
    auto last = TempBackingFileFn::create(tempFolder);
    std::filesystem::remove(gone->path());
    storage_test::LogCapture log;
    closes->callAll();
    std::vector<std::string> warnings;
    for (const auto &line : log.lines()) {
        if (line.rfind("WARNING", 0) == 0) warnings.push_back(line);
    }
    EXPECT_EQ(warnings, (std::vector<std::string>{"WARNING: [signalbits] TempBackingFileFn: exception caught when "
                                                  "removing backing file \"" +
                                                  gone->path() + "\": No such file or directory"}));
    for (const auto &t : {first, gone, last}) EXPECT_TRUE(t->isClosed());
    EXPECT_FALSE(std::filesystem::exists(first->path()));
    EXPECT_FALSE(std::filesystem::exists(last->path()));
}

}  // namespace

// What the folder's files take on disk: their blocks, in subfolders too;
// a sparse file counts only what it has written; nothing without a folder.
// The server's own bytes are the blocks of the files made through the
// folder and its copies, wherever the folder's other entries come from: the
// hole of a sparse file takes nothing, another program's files are not
// counted, and a file removed is forgotten.
TEST_F(TempBackingFileTest, OwnBytesCountTheBlocksOfTheFilesMadeThroughTheFolderAlone) {
    EXPECT_EQ(tempFolder.ownBytes(), 0);
    std::filesystem::create_directory(dir + "/sub");
    storage_test::writeFile(dir + "/sub/b", std::string(50000, 'o'));
    storage_test::writeFile(dir + "/100-1-2-3", std::string(50000, 'o'));
    std::shared_ptr<TempBackingFile> sparse = TempBackingFileFn::create(tempFolder);
    const std::vector<unsigned char> page(4096, 7);
    sparse->file().write(int64_t{1} << 30, page.data(), static_cast<int64_t>(page.size()));
    sparse->file().flush();
    const std::string cache = TempBackingFileFn::tempName(tempFolder, std::nullopt, "wav").path;
    storage_test::writeFile(cache, std::string(100000, 'x'));
    const int64_t own = tempFolder.ownBytes();
    EXPECT_GE(own, 104096);
    EXPECT_LT(own, 1 << 20) << "the hole of the sparse file takes nothing, others' files are not counted";
    std::filesystem::remove(cache);
    EXPECT_LT(tempFolder.ownBytes(), 100000) << "a file removed";
    sparse.reset();
    EXPECT_EQ(tempFolder.ownBytes(), 0);
}
