/*
 * Tests for audiofile::openRecordingFile and openReferenceFile, which open an audio file together
 * with a second analysis source that caches into a temporary folder, or return a failure with a
 * text and a kind. Each test writes a WAV or other bytes into the fixture's folder and opens it.
 * It then checks the result, the log lines captured during the call, how many close actions were
 * added to closes, and which files remain in the folder. closes->callAll() runs the pending
 * closes, after which the analysis cache must be gone from the folder.
 */
#include "audiofile/Loading.h"

#include "AudioTestSupport.h"
#include "audiofile/DirectAccess.h"
#include "audiofile/FileBackedAccess.h"
#include "audiofile/Precondition.h"
#include "storage/AccessNumbers.h"
#include "tests/support/PermissionsBind.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace {

using namespace audiofile_test;
using audiofile::RenderMode;

using LoadingTest = AudioFileTest;

TEST_F(LoadingTest, AFileOpensUnchangedAndAsAMono24kHzSource) {
    const std::string file = path("a.wav");
    writeRampWav(file, 2, 4410, 44100);
    // Counting from here means only the closes this open adds are checked.
    const size_t before = closes->size();
    LogCapture log;
    auto r = audiofile::openRecordingFile(file, tempFolder, foundation::Clock::now);
    const auto lines = log.lines();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(contains(lines, "INFO: [app] Loading audio from \"" + file + "\"..."));
    // One close for each opened source: the full one and the analysis one.
    EXPECT_EQ(closes->size(), before + 2);
    EXPECT_EQ(r->full.source.rate, 44100.0);
    EXPECT_EQ(r->full.source.channels, 2);
    const auto &analysis = r->analysis.source;
    EXPECT_NO_THROW(audiofile::Precondition::mono24kHz("Align.makeFeatureRA", audiofile::randomAccessOf(analysis)));
    // 4410 frames at 44100 Hz last 0.1 s, which is 2400 frames at the analysis rate of 24000 Hz,
    // whatever the source's channel count.
    EXPECT_EQ(audiofile::findFrameCount(analysis), 2400);
    // While both sources are open, the cache file sits beside the WAV.
    EXPECT_EQ(filesIn(dir).size(), 2u) << "the file and the analysis source's cache";
    closes->callAll();
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{file});
}

TEST_F(LoadingTest, WhenTheSecondOpenFailsTheFirstIsClosedAtOnce) {
    const std::string file = path("a.wav");
    writeRampWav(file, 1, 4410, 44100);
    const std::string noDir = dir + "/missing";  // the analysis cache cannot be made
    // This sets the number the next direct access takes, so the expected closing line below can
    // name the first open's stream as [3].
    tempFolder.accesses->direct.next = 3;
    LogCapture log;
    // The file itself opens, but the cache folder does not exist, so only the second open fails.
    // The log must then show the first stream closed during the call.
    auto r = audiofile::openRecordingFile(file, tempFolder.withPath(noDir), foundation::Clock::now);
    const auto lines = log.lines();
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
    EXPECT_TRUE(contains(lines, "INFO: [randomaccess] RandomAccessDirectFromSeekableAudioFile[3]: closing stream for "
                                "file " + file));
}

TEST_F(LoadingTest, ReferenceOpensLogEachFailure) {
    const std::string file = path("a.wav");
    writeRampWav(file, 1, 4410, 44100);
    const std::string missing = path("none.wav");
    struct Case {
        std::string file;
        std::string tempDir;
        std::string message;  // "" when the opens succeed
    };
    // One case per outcome: both opens succeed, the first fails on a missing file, or the second
    // fails on a missing cache folder.
    const Case cases[] = {
        {file, dir, ""},
        {missing, dir, "INFO: [app] setAlignmentReference': open failed: "},
        {file, dir + "/missing", "INFO: [app] setAlignmentReference': second open failed: "},
    };
    for (const Case &c : cases) {
        LogCapture log;
        auto r = audiofile::openReferenceFile(c.file, tempFolder.withPath(c.tempDir), foundation::Clock::now);
        const auto lines = log.lines();
        // The opening line is logged before any open, so every case shows it, including the
        // failing ones.
        EXPECT_TRUE(contains(lines, "INFO: [app] setAlignmentReference': opening reference audio file \"" + c.file +
                                        "\" (note: this may not always be used, depending on whether we have a "
                                        "non-reference to align to it)"));
        EXPECT_EQ(r.ok(), c.message.empty()) << c.file;
        if (!c.message.empty()) {
            EXPECT_FALSE(r.error().empty());
            // The failure line ends with the exact error text the result carries.
            EXPECT_TRUE(contains(lines, c.message + r.error())) << c.message;
        }
    }
}

}  // namespace

namespace {

// A file below the lowest rate is refused at load, named with its rate and
// the lowest accepted, and leaves nothing open; the lowest rate itself opens.
TEST_F(LoadingTest, RatesBelowTheLowestAreRefused) {
    struct Case {
        int rate;
        bool opens;
    } cases[] = {{1, false}, {7, false}, {59, false}, {60, true}, {8000, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        const std::string file = path("r" + std::to_string(c.rate) + ".wav");
        writeRampWav(file, 2, 600, c.rate);
        const size_t before = closes->size();
        auto r = audiofile::openRecordingFile(file, tempFolder, foundation::Clock::now);
        auto reference = audiofile::openReferenceFile(file, tempFolder, foundation::Clock::now);
        EXPECT_EQ(r.ok(), c.opens);
        EXPECT_EQ(reference.ok(), c.opens);
        if (!c.opens) {
            const std::string text =
                "Sample rate " + std::to_string(c.rate) + " Hz is below the lowest accepted, 60 Hz";
            EXPECT_EQ(r.error(), text);
            EXPECT_EQ(reference.error(), text);
            // A refused rate registers no close, so nothing is left open.
            EXPECT_EQ(closes->size(), before);
        }
        closes->callAll();
        // The WAV files accumulate across cases, while callAll removes each cache. For example,
        // the third case (59 Hz) leaves its index 2 plus 1, that is 3 files.
        EXPECT_EQ(filesIn(dir).size(), size_t(&c - cases) + 1) << "the WAV files written, no cache left";
    }
}

}  // namespace

namespace {

// A missing file, a damaged one and one of a type no reader serves fail with
// three different kinds, for a recording and for the reference alike; the
// texts are the ones the load result always carried, and nothing stays open.
TEST_F(LoadingTest, AMissingADamagedAndAnUnknownFileFailWithTheirKinds) {
    using foundation::FailureKind;
    struct Case {
        std::string file;
        const char *content;  // null: no file
        FailureKind kind;
        std::string text;  // how the error begins
    };
    const std::string missing = path("absent.wav");
    const std::string damaged = path("text.wav");
    const std::string unknown = path("song.flac");
    const Case cases[] = {
        {missing, nullptr, FailureKind::FileNotFound, "File \"" + missing + "\" not found"},
        {damaged, "this is not a RIFF header at all", FailureKind::InvalidFileFormat,
         "Invalid file format for file \"" + damaged + "\": "},
        {unknown, "fLaC", FailureKind::UnknownFileType, "Unknown file type for file \"" + unknown + "\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // The missing case has no content, so nothing is written for it.
        if (c.content) testsupport::writeFile(c.file, testsupport::Bytes(c.content, c.content + std::strlen(c.content)));
        const size_t before = closes->size();
        const auto recording = audiofile::openRecordingFile(c.file, tempFolder, foundation::Clock::now);
        const auto reference = audiofile::openReferenceFile(c.file, tempFolder, foundation::Clock::now);
        // Both kinds of open must fail in the same way.
        for (const foundation::Result<audiofile::FileOpens> *r : {&recording, &reference}) {
            ASSERT_FALSE(r->ok());
            EXPECT_EQ(r->kind(), c.kind) << foundation::failureKindName(r->kind());
            // Only the start is compared, since the invalid-format text continues with detail from
            // the reader.
            EXPECT_EQ(r->error().substr(0, c.text.size()), c.text);
        }
        EXPECT_EQ(closes->size(), before);
    }
    // Only the damaged and unknown files were written; no open left a cache.
    EXPECT_EQ(filesIn(dir).size(), 2u) << "the two files written, no cache";
}

}  // namespace

namespace {

// A file that is there but cannot be read says so and why, for a recording
// and for the reference alike, where it was reported as not found (or as
// not a file): its permissions, a folder given as a file, a link to
// nothing. A name that holds nothing is still not found.
TEST_F(LoadingTest, AFileThatCannotBeReadSaysWhy) {
    const testsupport::PermissionsBind bind;
    // Unless the folder enforces permission bits, a mode of 0 would not stop the read, so the
    // locked case could not fail as expected.
    if (!testsupport::PermissionsBind::bindsIn(dir)) GTEST_SKIP() << "permission bits cannot be made to bind here";
    const std::string locked = path("locked.wav");
    writeRampWav(locked, 1, 4410, 44100);
    ::chmod(locked.c_str(), 0);
    const std::string folder = path("folder.wav");
    std::filesystem::create_directory(folder);
    const std::string dangling = path("dangling.wav");
    // The link's target is never created, so the name exists but leads to nothing.
    std::filesystem::create_symlink(path("nowhere.wav"), dangling);
    const std::string absent = path("absent.wav");
    const struct {
        std::string file;
        std::string text;
    } cases[] = {
        {locked, "Failed to read file \"" + locked + "\": SysErr: Permission denied [acces]"},
        {folder, "Failed to read file \"" + folder + "\": SysErr: Is a directory [isdir]"},
        {dangling, "Failed to read file \"" + dangling + "\": SysErr: No such file or directory [noent]"},
        {absent, "File \"" + absent + "\" not found"},
    };
    // The three unreadable names give "Failed to read" with the system's reason; only the truly
    // absent name gives "not found".
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const auto recording = audiofile::openRecordingFile(c.file, tempFolder, foundation::Clock::now);
        const auto reference = audiofile::openReferenceFile(c.file, tempFolder, foundation::Clock::now);
        for (const foundation::Result<audiofile::FileOpens> *r : {&recording, &reference}) {
            ASSERT_FALSE(r->ok());
            EXPECT_EQ(r->error(), c.text);
        }
    }
}

}  // namespace
