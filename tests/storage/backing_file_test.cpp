#include "storage/BackingFile.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <fstream>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <type_traits>
#include <unistd.h>

using namespace storage;
using storage_test::failMessage;

namespace {

class BackingFileTest : public storage_test::TempFolderTest {};

struct OpenFailureCase {
    const char *name;
    std::string (*path)(const std::string &dir);
    const char *expectedAfterPath;
};

TEST_F(BackingFileTest, CreateFailuresGiveTheOpenTexts) {
    const OpenFailureCase cases[] = {
        {"missing directory", [](const std::string &d) { return d + "/missing/x"; },
         "\" for writing: SysErr: No such file or directory [noent]"},
        {"a directory", [](const std::string &d) { return d; }, "\" for writing: SysErr: Is a directory [isdir]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = c.path(dir);
        EXPECT_EQ(failMessage([&] { BackingFile::create(p, list); }), "Unable to open \"" + p + c.expectedAfterPath);
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
}

TEST_F(BackingFileTest, CharacterDeviceIsRefusedAsNotSeekable) {
    EXPECT_EQ(failMessage([&] { BackingFile::create("/dev/null", list); }),
              "File streams for file \"/dev/null\" do not support all needed read/write/seek operations");
}

TEST_F(BackingFileTest, UnreadableFileIsTruncatedThenRefusedForReading) {
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind the superuser";
    const std::string p = path("writeonly");
    storage_test::writeFile(p, "data");
    ASSERT_EQ(::chmod(p.c_str(), 0200), 0);
    EXPECT_EQ(failMessage([&] { BackingFile::create(p, list); }),
              "Unable to open \"" + p + "\" for reading: SysErr: Permission denied [acces]");
    EXPECT_EQ(storage_test::fileSize(p), 0);
}

// Each refusal of create is a general failure of the kind of what failed,
// with the texts above.
TEST_F(BackingFileTest, CreateFailuresCarryTheirKinds) {
    storage_test::writeFile(path("writeonly"), "data");
    ASSERT_EQ(::chmod(path("writeonly").c_str(), 0200), 0);
    struct Case {
        std::string path;
        foundation::FailureKind kind;
        bool permissions;  // decided by permission bits, which do not bind the superuser
    };
    const Case cases[] = {
        {dir + "/missing/x", foundation::FailureKind::FailedToWriteFile, false},
        {dir, foundation::FailureKind::FailedToWriteFile, false},
        {"/dev/null", foundation::FailureKind::FileOperationFailed, false},
        {path("writeonly"), foundation::FailureKind::FileReadFailed, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        if (c.permissions && ::geteuid() == 0) continue;
        try {
            BackingFile::create(c.path, list);
            ADD_FAILURE() << "no failure raised";
        } catch (const foundation::Fail &e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(foundation::describeFailure(e), "Fail: " + e.message());
        }
    }
}

TEST_F(BackingFileTest, ExistingFileIsEmptiedAndCountersStartAtZero) {
    const std::string p = path("existing");
    storage_test::writeFile(p, "some old data");
    auto file = BackingFile::create(p, list);
    EXPECT_EQ(storage_test::fileSize(p), 0);
    EXPECT_EQ(file->extent, 0);
}

std::vector<unsigned char> readAt(BackingFile &file, int64_t at, int64_t n) {
    std::vector<unsigned char> got(static_cast<size_t>(n));
    got.resize(static_cast<size_t>(file.read(at, got.data(), n)));
    return got;
}

void writeAt(BackingFile &file, int64_t at, std::vector<unsigned char> bytes) {
    file.write(at, bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Writes anywhere, continuing the buffer or not, read back before and after
// the buffer reaches the file, whole or straddling it.
TEST_F(BackingFileTest, WritesAtAnyOffsetReadBackThroughTheBufferAndTheFile) {
    auto file = BackingFile::create(path("f"), list);
    struct Write {
        int64_t at;
        std::vector<unsigned char> bytes;
    };
    const std::vector<Write> writes{{0, {1, 2, 3, 4, 5, 6}}, {6, {7, 8}},   {2, {20, 30}},
                                    {4, {40}},               {8, {9, 10}}, {10, {11}}};
    for (const Write &w : writes) writeAt(*file, w.at, w.bytes);
    const std::vector<unsigned char> expected{1, 2, 20, 30, 40, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(readAt(*file, 8, 3), (std::vector<unsigned char>{9, 10, 11}));  // all in the buffer
    EXPECT_EQ(readAt(*file, 0, 12), expected);                                 // straddles it
    EXPECT_EQ(storage_test::fileSize(path("f")), 8);  // the buffer still holds bytes 8 .. 10
    writeAt(*file, 11, {12});
    EXPECT_EQ(readAt(*file, 11, 1), (std::vector<unsigned char>{12}));
    EXPECT_EQ(readAt(*file, 12, 4), std::vector<unsigned char>{});  // end of the data
    writeAt(*file, 16, {16});  // beyond the file's end: a hole of zeros before it
    EXPECT_EQ(readAt(*file, 10, 10), (std::vector<unsigned char>{11, 12, 0, 0, 0, 0, 16}));
    file->flush();
    EXPECT_EQ(storage_test::fileSize(path("f")), 17);
    EXPECT_EQ(readAt(*file, 10, 10), (std::vector<unsigned char>{11, 12, 0, 0, 0, 0, 16}));
}

// The read system calls this process has made so far.
int64_t readCalls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "syscr:") return value;
    return -1;
}

struct AroundBufferCase {
    int64_t at, n;
    int64_t calls;  // read system calls the read may make
};

// Reads each case, compares it with byte(i) for i below end, and counts its
// read system calls.
template <class Byte>
void checkReads(BackingFile &file, int64_t end, Byte byte, const std::vector<AroundBufferCase> &cases) {
    // Reading the counter costs read calls of its own.
    const int64_t first = readCalls();
    const int64_t own = readCalls() - first;
    for (const AroundBufferCase &c : cases) {
        const int64_t before = readCalls();
        const std::vector<unsigned char> got = readAt(file, c.at, c.n);
        const int64_t calls = readCalls() - before - own;
        std::vector<unsigned char> expected;
        for (int64_t i = c.at; i < std::min(c.at + c.n, end); ++i) expected.push_back(byte(i));
        EXPECT_EQ(got, expected) << "read of " << c.n << " at " << c.at;
        if (before >= 0) {
            EXPECT_LE(calls, c.calls) << "read of " << c.n << " at " << c.at;
        }
    }
}

// A store written from its start: the file holds bytes 0 .. 7 and the buffer
// the 8 .. 11 that continue them. A read that starts in the file and ends in
// the buffer asks the file once, for its own bytes, instead of asking again
// past its end.
TEST_F(BackingFileTest, ReadIntoTheBufferAsksTheFileOnceForItsOwnBytes) {
    auto file = BackingFile::create(path("f"), list);
    std::vector<unsigned char> bytes(12);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i + 1);
    writeAt(*file, 0, std::vector<unsigned char>(bytes.begin(), bytes.begin() + 8));
    file->flush();
    writeAt(*file, 8, std::vector<unsigned char>(bytes.begin() + 8, bytes.end()));
    ASSERT_EQ(storage_test::fileSize(path("f")), 8);
    checkReads(*file, 12, [](int64_t i) { return static_cast<unsigned char>(i + 1); },
               {{8, 4, 0}, {4, 8, 1}, {0, 12, 1}, {7, 2, 1}, {4, 20, 2}, {0, 3, 1}});
}

// File bytes 0 .. 19 are i + 100, then bytes 8 .. 11 are rewritten in the
// buffer (i + 200): a read sees the buffer's bytes over the file's, whether
// it covers the file before the buffer, after it, or both.
TEST_F(BackingFileTest, ReadsAroundABufferInsideTheFileSeeTheBufferOverTheFile) {
    auto file = BackingFile::create(path("f"), list);
    std::vector<unsigned char> old(20), newer(4);
    for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<unsigned char>(i + 100);
    for (size_t i = 0; i < newer.size(); ++i) newer[i] = static_cast<unsigned char>(i + 8 + 200);
    writeAt(*file, 0, old);
    file->flush();
    writeAt(*file, 8, newer);
    ASSERT_EQ(storage_test::fileSize(path("f")), 20);
    checkReads(*file, 20, [](int64_t i) { return static_cast<unsigned char>(i >= 8 && i < 12 ? i + 200 : i + 100); },
               {{8, 4, 0}, {2, 8, 1}, {10, 6, 1}, {0, 20, 2}, {6, 20, 3}, {0, 2, 1}});
}

// Small writes that continue each other reach the file in whole buffers of
// 64 KiB: the file grows by a buffer at a time.
TEST_F(BackingFileTest, ContinuingWritesReachTheFileOneBufferAtATime) {
    constexpr int64_t buffer = 65536;
    auto file = BackingFile::create(path("f"), list);
    std::vector<unsigned char> piece(100);
    int64_t at = 0;
    std::vector<int64_t> sizes;
    for (int k = 0; k < 1400; ++k) {
        for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<unsigned char>(at + int64_t(i));
        file->write(at, piece.data(), 100);
        at += 100;
        sizes.push_back(storage_test::fileSize(path("f")));
    }
    for (size_t k = 0; k < sizes.size(); ++k)
        ASSERT_EQ(sizes[k], int64_t(k + 1) * 100 / buffer * buffer) << "after write " << k;
    const std::vector<unsigned char> all = readAt(*file, 0, at);
    ASSERT_EQ(int64_t(all.size()), at);
    for (int64_t i = 0; i < at; ++i) ASSERT_EQ(all[size_t(i)], static_cast<unsigned char>(i)) << i;
}

// The page-cache counts of a whole file, from the cachestat system call
// (Linux 6.5, the same number on every architecture); nullopt where the
// kernel lacks it.
#ifndef __NR_cachestat
#define __NR_cachestat 451
#endif
struct PageCounts {
    uint64_t cache, dirty, writeback, evicted, recentlyEvicted;
};
std::optional<PageCounts> pageCounts(const std::string &p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct {
        uint64_t offset, length;
    } range{0, 0};
    PageCounts counts{};
    const long r = ::syscall(__NR_cachestat, fd, &range, &counts, 0);
    ::close(fd);
    if (r != 0) return std::nullopt;
    return counts;
}

// A large store's bytes are handed to the disk as it is written: what is
// left waiting in memory is less than the 16 MiB since the last hand-over,
// not the 40 MiB written.
TEST_F(BackingFileTest, LargeWritesAreHandedToTheDiskAsTheyGo) {
    struct statfs fs;
    ASSERT_EQ(::statfs(dir.c_str(), &fs), 0);
    if (fs.f_type == TMPFS_MAGIC) GTEST_SKIP() << "a memory file system writes nothing to a disk";
    auto file = BackingFile::create(path("f"), list);
    if (!pageCounts(path("f"))) GTEST_SKIP() << "the kernel cannot count a file's pages";
    const std::vector<unsigned char> piece(size_t{1} << 20, 7);
    for (int64_t k = 0; k < 40; ++k) file->write(k << 20, piece.data(), int64_t(piece.size()));
    const std::optional<PageCounts> counts = pageCounts(path("f"));
    ASSERT_TRUE(counts);
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    EXPECT_LT(counts->dirty * page, uint64_t{16} << 20);
}

TEST_F(BackingFileTest, GivenUpDescriptorIsReopenedWithTheBufferWritten) {
    auto file = BackingFile::create(path("f"), list);
    writeAt(*file, 0, {1, 2, 3});
    file->release();
    EXPECT_FALSE(file->isOpen());
    EXPECT_EQ(storage_test::fileSize(path("f")), 3);
    writeAt(*file, 3, {4});
    EXPECT_EQ(readAt(*file, 0, 4), (std::vector<unsigned char>{1, 2, 3, 4}));
    EXPECT_TRUE(file->isOpen());
}

TEST_F(BackingFileTest, FileReplacedWhileItsDescriptorIsGivenUpIsRefused) {
    struct Case {
        const char *name;
        void (*replace)(const std::string &p, const std::string &other);
        std::string failure;
    };
    const Case cases[] = {
        {"other", [](const std::string &p, const std::string &o) { std::filesystem::rename(o, p); },
         "Fail: Backing file"},
        {"link",
         [](const std::string &p, const std::string &o) {
             std::filesystem::remove(p);
             std::filesystem::create_symlink(o, p);
         },
         "SysErr: Too many levels of symbolic links [loop]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = path(std::string("f-") + c.name);
        const std::string other = path(std::string("o-") + c.name);
        auto file = BackingFile::create(p, list);
        writeAt(*file, 0, {1});
        file->release();
        storage_test::writeFile(other, "planted");
        c.replace(p, other);
        try {
            readAt(*file, 0, 1);
            ADD_FAILURE() << "read through a replaced file";
        } catch (const foundation::Failure &e) {
            EXPECT_EQ(foundation::describeFailure(e).substr(0, c.failure.size()), c.failure);
        }
        EXPECT_EQ(storage_test::fileSize(std::filesystem::canonical(p)), 7);  // "planted", untouched
    }
}

TEST_F(BackingFileTest, ClosedFileRefusesEveryOperationAndClosesTwiceQuietly) {
    auto file = BackingFile::create(path("f"), list);
    writeAt(*file, 0, {7});
    file->close();
    EXPECT_TRUE(file->isClosed());
    EXPECT_EQ(storage_test::fileSize(path("f")), 1);  // the buffer was written first
    EXPECT_NO_THROW(file->close());
    unsigned char b[1] = {0};
    EXPECT_THROW(file->write(0, b, 1), foundation::ClosedStreamFailure);
    EXPECT_THROW(file->read(0, b, 1), foundation::ClosedStreamFailure);
    EXPECT_THROW(file->flush(), foundation::ClosedStreamFailure);
    EXPECT_TRUE(std::filesystem::exists(path("f")));
}

TEST_F(BackingFileTest, AdoptedDescriptorOfAnotherKindIsRefusedAndClosed) {
    const int fd = ::open("/dev/null", O_RDWR);
    ASSERT_GE(fd, 0);
    const foundation::Result<std::unique_ptr<BackingFile>> adopted = BackingFile::adopt(path("x"), fd, list);
    ASSERT_FALSE(adopted);
    EXPECT_EQ(adopted.kind(), foundation::FailureKind::FileOperationFailed);
    EXPECT_EQ(adopted.error(),
              "File streams for file \"" + path("x") + "\" do not support all needed read/write/seek operations");
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

// The caller's failed creation is handed back as it came; a descriptor of a
// regular file is taken over.
TEST_F(BackingFileTest, AdoptGivesTheCreationsFailureOrTheFile) {
    const foundation::Result<std::unique_ptr<BackingFile>> refused =
        BackingFile::adopt(path("x"), BackingFile::creationFailure(path("x"), ENOSPC), list);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.kind(), foundation::FailureKind::FailedToWriteFile);
    EXPECT_EQ(refused.error(),
              "Unable to open \"" + path("x") + "\" for writing: SysErr: No space left on device [nospc]");
    const int fd = ::open(path("y").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const foundation::Result<std::unique_ptr<BackingFile>> adopted = BackingFile::adopt(path("y"), fd, list);
    ASSERT_TRUE(adopted);
    EXPECT_EQ((*adopted)->path(), path("y"));
    EXPECT_TRUE((*adopted)->isOpen());
}

// More files than the bound: the least recently used give their descriptors
// up, and every one still reads back what was written to it.
TEST_F(BackingFileTest, OpenDescriptorsStayUnderTheCapWhateverTheNumberOfFiles) {
    const auto openNow = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
    };
    const auto before = openNow();
    std::vector<std::unique_ptr<BackingFile>> files;
    const int n = int(list->cap()) + 40;
    for (int k = 0; k < n; ++k) {
        files.push_back(BackingFile::create(path("f" + std::to_string(k)), list));
        writeAt(*files.back(), 0, {static_cast<unsigned char>(k), 1, 2});
        ASSERT_LE(openNow() - before, list->cap()) << k;
    }
    EXPECT_LE(list->held(), list->cap());
    EXPECT_FALSE(files.front()->isOpen());
    EXPECT_TRUE(files.back()->isOpen());
    for (int k = 0; k < n; ++k)
        ASSERT_EQ(readAt(*files[size_t(k)], 0, 3), (std::vector<unsigned char>{static_cast<unsigned char>(k), 1, 2}));
    EXPECT_LE(openNow() - before, list->cap());
    files.clear();
    EXPECT_EQ(openNow(), before);
}

// Which files of a list hold their descriptor now.
std::vector<bool> openOnes(const std::vector<std::unique_ptr<BackingFile>> &files) {
    std::vector<bool> open;
    for (const auto &f : files) open.push_back(f->isOpen());
    return open;
}

// The least recently used file gives its descriptor up first: a read or a
// write makes a file the most recently used.
TEST_F(BackingFileTest, TheLeastRecentlyUsedFileOfTheListGivesItsDescriptorUp) {
    auto small = std::make_shared<OpenDescriptors>(3);
    std::vector<std::unique_ptr<BackingFile>> files;
    for (int k = 0; k < 3; ++k) {
        files.push_back(BackingFile::create(path("f" + std::to_string(k)), small));
        writeAt(*files.back(), 0, {static_cast<unsigned char>(k)});
    }
    EXPECT_EQ(readAt(*files[0], 0, 1), std::vector<unsigned char>{0});  // 0 is now the most recent
    files.push_back(BackingFile::create(path("f3"), small));
    EXPECT_EQ(openOnes(files), (std::vector<bool>{true, false, true, true}));
    writeAt(*files[2], 1, {9});  // 2 is now the most recent, 0 the oldest
    EXPECT_EQ(readAt(*files[1], 0, 1), std::vector<unsigned char>{1});  // reopens 1, releasing 0
    EXPECT_EQ(openOnes(files), (std::vector<bool>{false, true, true, true}));
    EXPECT_EQ(small->held(), 3);
    files[3]->close();
    EXPECT_EQ(small->held(), 2);
}

// Each list bounds only its own holders: files opened on one list never
// make the files of another give their descriptors up.
TEST_F(BackingFileTest, EachListBoundsItsOwnFilesOnly) {
    auto first = std::make_shared<OpenDescriptors>(2);
    auto second = std::make_shared<OpenDescriptors>(3);
    std::vector<std::unique_ptr<BackingFile>> ofFirst, ofSecond;
    for (int k = 0; k < 2; ++k) ofFirst.push_back(BackingFile::create(path("a" + std::to_string(k)), first));
    for (int k = 0; k < 10; ++k) ofSecond.push_back(BackingFile::create(path("b" + std::to_string(k)), second));
    EXPECT_EQ(openOnes(ofFirst), (std::vector<bool>{true, true}));
    const std::vector<bool> secondOpen = openOnes(ofSecond);
    EXPECT_EQ(std::count(secondOpen.begin(), secondOpen.end(), true), 3);
    EXPECT_EQ(std::pair(first->held(), second->held()), std::pair(int64_t{2}, int64_t{3}));
    ofFirst.push_back(BackingFile::create(path("a2"), first));
    EXPECT_EQ(openOnes(ofFirst), (std::vector<bool>{false, true, true}));
    EXPECT_EQ(second->held(), 3);
    // A list outlives its holders: dropping the last share leaves the files
    // working.
    first.reset();
    writeAt(*ofFirst[0], 0, {5});
    EXPECT_EQ(readAt(*ofFirst[0], 0, 1), std::vector<unsigned char>{5});
}

// A folder made from a bare path has a list of its own, so a path never
// becomes one by accident: a caller with a session passes the session's on.
static_assert(!std::is_convertible_v<std::string, TempFolder>);
static_assert(!std::is_convertible_v<std::optional<std::string>, TempFolder>);
static_assert(!std::is_convertible_v<std::nullopt_t, TempFolder>);

// The cap of a list made without one is half the process's limit on open
// files, at least 8 and at most 160, read when the list first needs it.
TEST(OpenDescriptorsCap, FollowsTheProcessLimitOnOpenFiles) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct Case {
        rlim_t soft;
        int64_t cap;
    } cases[] = {{100, 50}, {10, 8}, {4096, 160}};
    for (const Case &c : cases) {
        if (saved.rlim_max != RLIM_INFINITY && c.soft > saved.rlim_max) continue;
        OpenDescriptors list;
        rlimit lowered = saved;
        lowered.rlim_cur = c.soft;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        const int64_t cap = list.cap();
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        EXPECT_EQ(cap, c.cap) << c.soft;
        EXPECT_EQ(list.cap(), c.cap) << "read once";
    }
}

}  // namespace


namespace {

TEST_F(BackingFileTest, LogsCreationBeforeTouchingTheFileAndEachClose) {
    const std::string missing = path("missing/x");
    const std::string p = path("f");
    storage_test::LogCapture log;
    EXPECT_THROW(BackingFile::create(missing, list), foundation::Fail);
    auto file = BackingFile::create(p, list);
    file->close();
    file->close();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "INFO: [signalbits] BackingFile: creating file at \"" + missing + "\"",
                               "INFO: [signalbits] BackingFile: creating file at \"" + p + "\"",
                               "INFO: [signalbits] BackingFile: closing file",
                               "INFO: [signalbits] BackingFile: closing file",
                           }));
}

}  // namespace
