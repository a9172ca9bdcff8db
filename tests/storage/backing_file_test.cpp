#include "storage/BackingFile.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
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
        EXPECT_EQ(failMessage([&] { BackingFile::create(p); }), "Unable to open \"" + p + c.expectedAfterPath);
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
}

TEST_F(BackingFileTest, CharacterDeviceIsRefusedAsNotSeekable) {
    EXPECT_EQ(failMessage([] { BackingFile::create("/dev/null"); }),
              "File streams for file \"/dev/null\" do not support all needed read/write/seek operations");
}

TEST_F(BackingFileTest, UnreadableFileIsTruncatedThenRefusedForReading) {
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind the superuser";
    const std::string p = path("writeonly");
    storage_test::writeFile(p, "data");
    ASSERT_EQ(::chmod(p.c_str(), 0200), 0);
    EXPECT_EQ(failMessage([&] { BackingFile::create(p); }),
              "Unable to open \"" + p + "\" for reading: SysErr: Permission denied [acces]");
    EXPECT_EQ(storage_test::fileSize(p), 0);
}

TEST_F(BackingFileTest, ExistingFileIsEmptiedAndCountersStartAtZero) {
    const std::string p = path("existing");
    storage_test::writeFile(p, "some old data");
    auto file = BackingFile::create(p);
    EXPECT_EQ(storage_test::fileSize(p), 0);
    EXPECT_EQ(file->position, 0);
    EXPECT_EQ(file->extent, 0);
}

TEST_F(BackingFileTest, ChannelsHaveIndependentOffsets) {
    auto file = BackingFile::create(path("f"));
    const unsigned char first[] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(file->writeBytes(first, 8), 8);

    unsigned char got[4] = {};
    file->seekInput(2);
    ASSERT_EQ(file->readBytes(got, 2), 2);  // input now at 4

    const unsigned char second[] = {9, 9};
    file->seekOutput(6);
    ASSERT_EQ(file->writeBytes(second, 2), 2);

    ASSERT_EQ(file->readBytes(got, 4), 4);  // continues at 4, unmoved by the write
    EXPECT_EQ(std::vector<unsigned char>(got, got + 4), (std::vector<unsigned char>{5, 6, 9, 9}));
    EXPECT_EQ(file->readBytes(got, 4), 0);  // end of file
}

// The output channel keeps its offset across writes, so a seek to where the
// last write ended may be skipped; any other seek must still move it.
TEST_F(BackingFileTest, SeeksBetweenWritesLandWhereverTheyPoint) {
    auto file = BackingFile::create(path("f"));
    struct Write {
        int64_t at;
        std::vector<unsigned char> bytes;
    };
    const std::vector<Write> writes{{0, {1, 2, 3, 4, 5, 6}}, {6, {7, 8}},   {2, {20, 30}},
                                    {4, {40}},               {8, {9, 10}}, {10, {11}}};
    for (const Write &w : writes) {
        file->seekOutput(w.at);
        ASSERT_EQ(file->writeBytes(w.bytes.data(), int64_t(w.bytes.size())), int64_t(w.bytes.size())) << w.at;
    }
    unsigned char got[12] = {};
    file->seekInput(0);
    ASSERT_EQ(file->readBytes(got, 12), 11);
    EXPECT_EQ(std::vector<unsigned char>(got, got + 11),
              (std::vector<unsigned char>{1, 2, 20, 30, 40, 6, 7, 8, 9, 10, 11}));
}

TEST_F(BackingFileTest, ClosedFileRefusesEveryOperationAndClosesTwiceQuietly) {
    auto file = BackingFile::create(path("f"));
    file->close();
    EXPECT_TRUE(file->isClosed());
    EXPECT_NO_THROW(file->close());
    unsigned char b[1] = {0};
    EXPECT_THROW(file->writeBytes(b, 1), foundation::ClosedStreamFailure);
    EXPECT_THROW(file->readBytes(b, 1), foundation::ClosedStreamFailure);
    EXPECT_THROW(file->seekInput(0), foundation::ClosedStreamFailure);
    EXPECT_THROW(file->seekOutput(0), foundation::ClosedStreamFailure);
    EXPECT_TRUE(std::filesystem::exists(path("f")));
}

}  // namespace

namespace {

TEST_F(BackingFileTest, AdoptedFileRefusesAnInputPathThatIsASymlink) {
    const std::string target = path("target");
    const std::string link = path("link");
    storage_test::writeFile(target, "x");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    const int fd = ::open(target.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(failMessage([&] { BackingFile::adopt(link, fd); }),
              "Unable to open \"" + link + "\" for reading: SysErr: Too many levels of symbolic links [loop]");
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // the adopted descriptor was closed
}

}  // namespace

namespace {

TEST_F(BackingFileTest, LogsCreationBeforeTouchingTheFileAndEachClose) {
    const std::string missing = path("missing/x");
    const std::string p = path("f");
    storage_test::LogCapture log;
    EXPECT_THROW(BackingFile::create(missing), foundation::Fail);
    auto file = BackingFile::create(p);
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
