/*
 * Exercises the direct reader over seekable WAV files made by the test support. Opening fills info
 * and source from the file's header and logs the result, and a missing file or one of unknown
 * length fails with a fixed message. Each open takes an instance number from its folder's direct
 * counter, which copies of the folder share. Reads clip to the file, continue from or seek away
 * from the stream position, and give up and reopen the stream when a one-descriptor list is
 * shared. A stereo file can be mixed down to one channel, and close acts only once.
 */
#include "audiofile/DirectAccess.h"

#include "AudioTestSupport.h"
#include "foundation/Failure.h"
#include "storage/AccessNumbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace {

using namespace audiofile_test;
using audiofile::RandomAccessDirectFromSeekableAudioFile;
using audiofile::RenderMode;
using foundation::RealTime;

using DirectAccessTest = AudioFileTest;

TEST_F(DirectAccessTest, OpensASeekableStereoFileOfKnownLength) {
    const std::string file = path("stereo.wav");
    // 441000 stereo frames at 44100 Hz make the ten-second known duration checked below.
    writeRampWav(file, 2, 441000, 44100);
    // The capture starts before open so that open's log lines are caught; they are taken before
    // any assertion can return early.
    LogCapture log;
    auto r = RandomAccessDirectFromSeekableAudioFile::open(std::nullopt, file, tempFolder);
    const auto lines = log.lines();
    ASSERT_TRUE(r.ok()) << r.error();
    const auto &info = r->info;
    EXPECT_EQ(info.rate, 44100.0);
    EXPECT_EQ(info.channels, 2);
    EXPECT_FALSE(info.trackName);
    EXPECT_FALSE(info.artistName);
    EXPECT_EQ(info.fileName, file);
    EXPECT_EQ(info.durationHint.kind, audiofile::DurationHint::Kind::Known);
    EXPECT_EQ(info.durationHint.value, RealTime::fromSeconds(10));
    const auto &source = r->source;
    EXPECT_EQ(source.rate, 44100.0);
    EXPECT_EQ(source.channels, 2);
    EXPECT_EQ(source.length.known, 441000);
    EXPECT_TRUE(contains(lines, "INFO: [randomaccess] RandomAccessDirectFromSeekableAudioFile.new: stream is "
                                "seekable with frame count 441000 across 2 channels at rate 44100, giving duration 10"));
    r->close();
}

TEST_F(DirectAccessTest, FilesThatCannotBeReadDirectlyFail) {
    const std::string missing = path("none.wav");
    // A data chunk of declared size 0 is a file still being written: its
    // length is unknown.
    const std::string growing = path("growing.wav");
    testsupport::writeFile(growing, testsupport::riffWave({{"fmt ", testsupport::fmtBody(1, 1, 8000, 16)},
                                                           {"data", testsupport::pcm16({0.5f, 0.25f}), true, 0}}));
    struct Case {
        std::string file;
        std::string failure;
    };
    const Case cases[] = {
        {missing, "File \"" + missing + "\" not found"},
        {growing, "Audio file stream is not seekable or is of unknown size, can't use direct random access reader"},
    };
    for (const Case &c : cases) {
        auto r = RandomAccessDirectFromSeekableAudioFile::open(std::nullopt, c.file, tempFolder);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.failure);
    }
}

// Counting starts at the folder's counter and moves on by one per open, whether or not the open
// succeeds.
TEST_F(DirectAccessTest, EveryOpenTakesTheNextInstanceNumber) {
    const std::string file = path("a.wav");
    writeRampWav(file, 1, 100, 8000);
    // The missing file still takes 41, which is why the file that opens is logged as 42.
    tempFolder.accesses->direct.next = 41;
    LogCapture log;
    auto failed = RandomAccessDirectFromSeekableAudioFile::open(std::nullopt, path("missing.wav"), tempFolder);
    auto opened = RandomAccessDirectFromSeekableAudioFile::open(std::nullopt, file, tempFolder);
    const auto lines = log.lines();
    EXPECT_TRUE(contains(lines, "INFO: [randomaccess] RandomAccessDirectFromSeekableAudioFile.new[41]: opening "
                                "stream from file " + path("missing.wav")));
    EXPECT_TRUE(contains(lines, "INFO: [randomaccess] RandomAccessDirectFromSeekableAudioFile.new[42]: opening "
                                "stream from file " + file));
    ASSERT_TRUE(opened.ok());
    opened->close();
}

// The numbers are the folder's: its copies count on with it, and a folder of
// its own (another server, another test) numbers its opens from 0 again.
TEST_F(DirectAccessTest, CopiesOfAFolderShareItsInstanceNumbersAndAnotherFolderHasItsOwn) {
    const std::string file = path("a.wav");
    writeRampWav(file, 1, 100, 8000);
    // A copy made by withPath shares the accesses counter, while a folder built anew from dir and
    // list starts its own at 0.
    const storage::TempFolder copy = tempFolder.withPath(std::nullopt);
    const storage::TempFolder other(dir, list);
    LogCapture log;
    std::vector<audiofile::Opened> opened;
    // The order tempFolder, copy, other, tempFolder gives the numbers 0, 1, 0, 2. Number 0 appears
    // twice, the shared counter ends at 3 and the other folder's counter ends at 1.
    for (const storage::TempFolder *f : {&tempFolder, &copy, &other, &tempFolder}) {
        auto r = RandomAccessDirectFromSeekableAudioFile::open(std::nullopt, file, *f);
        ASSERT_TRUE(r.ok()) << r.error();
        opened.push_back(std::move(*r));
    }
    const auto lines = log.lines();
    const std::string opening = "INFO: [randomaccess] RandomAccessDirectFromSeekableAudioFile.new[";
    const std::string tail = "]: opening stream from file " + file;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), opening + "0" + tail), 2) << "the first of each folder";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), opening + "1" + tail), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), opening + "2" + tail), 1);
    EXPECT_EQ(tempFolder.accesses->direct.next, 3);
    EXPECT_EQ(other.accesses->direct.next, 1);
    // File-backed opens keep a separate counter, which direct opens leave at 0.
    EXPECT_EQ(tempFolder.accesses->fileBacked.next, 0);
    for (auto &o : opened) o.close();
}

TEST_F(DirectAccessTest, TheLastInstanceNumberRaisesOverflowBeforeOpening) {
    // With the counter at its maximum, taking the next number overflows. The throw comes before
    // the file is looked at, so x.wav need not exist, and the counter is left unchanged.
    tempFolder.accesses->direct.next = INT64_MAX;
    EXPECT_THROW(RandomAccessDirectFromSeekableAudioFile::open(std::nullopt, path("x.wav"), tempFolder),
                 foundation::OverflowFailure);
    EXPECT_EQ(tempFolder.accesses->direct.next, INT64_MAX);
}

// One read and what it must deliver: the requested start and count, and the start and count of the
// result.
struct ReadCase {
    int64_t start;
    int64_t count;
    int64_t resultStart;
    int64_t resultCount;
    int64_t firstFrame;  // the file frame of the first delivered column
};

TEST_F(DirectAccessTest, ReadsAreClippedToTheFile) {
    const std::string file = path("mono.wav");
    writeRampWav(file, 1, 1000, 8000);
    auto r = RandomAccessDirectFromSeekableAudioFile::open(std::nullopt, file, tempFolder);
    ASSERT_TRUE(r.ok());
    // Worked case: start -3 and count 10 cover frames -3 to 6, and clipping to 0 leaves 7 frames
    // from frame 0.
    const ReadCase cases[] = {
        {-3, 10, 0, 7, 0},          // front clipped
        {-10, 4, 0, 0, 0},          // wholly before the start
        {990, 20, 990, 10, 990},    // past the end: what remains
        {1000, 5, 1000, 0, 0},      // at the end: nothing
        {1001, 5, 1000, 0, 0},      // beyond: the refused seek reports the frame count
        {100, 0, 100, 0, 0},        // nothing asked
        {100, -5, 100, 0, 0},       // nothing asked
        {0, 1024, 0, 1000, 0},      // more than the file
        {500, 3, 500, 3, 500},      // back again
    };
    for (const ReadCase &c : cases) {
        const auto result = r->source.read(c.start, RenderMode::complete(), c.count);
        EXPECT_EQ(result.start, c.resultStart) << c.start << "," << c.count;
        EXPECT_EQ(result.count, c.resultCount) << c.start << "," << c.count;
        EXPECT_TRUE(result.complete);
        const Rows rows = rowsOf(result.data);
        ASSERT_EQ(rows.size(), 1u);
        // The expected row is a ramp of resultCount frames from firstFrame. For empty results both
        // rows are empty, so their firstFrame of 0 plays no part.
        EXPECT_EQ(rows[0], ramp(1, c.resultCount, c.firstFrame)[0]) << c.start << "," << c.count;
    }
    r->close();
}

TEST_F(DirectAccessTest, ConsecutiveReadsContinueFromThePosition) {
    const std::string file = path("mono.wav");
    writeRampWav(file, 1, 4096, 8000);
    auto r = RandomAccessDirectFromSeekableAudioFile::open(std::nullopt, file, tempFolder);
    ASSERT_TRUE(r.ok());
    const auto first = r->source.read(0, RenderMode::complete(), 1024);
    const auto second = r->source.read(1024, RenderMode::complete(), 1024);
    // Going back to frame 0 after reading up to 2048 needs a seek, and it must give the same data
    // as the first read.
    const auto again = r->source.read(0, RenderMode::complete(), 1024);
    EXPECT_EQ(rowsOf(second.data)[0], ramp(1, 1024, 1024)[0]);
    EXPECT_EQ(rowsOf(again.data), rowsOf(first.data));
    r->close();
}

// Readers on a list with room for one stream give it up in turn and reopen
// it at the frame the next read asks for.
TEST_F(DirectAccessTest, ReadersGiveTheirStreamUpForOthersAndReopenWhereTheReadAsks) {
    // The list has room for one descriptor, so after both opens only one stream is held. Each
    // reader must take that room back when it reads.
    const auto one = std::make_shared<storage::OpenDescriptors>(1);
    const storage::TempFolder oneOpen(dir, one);
    const std::string file = path("mono.wav");
    writeRampWav(file, 1, 4096, 8000);
    auto a = RandomAccessDirectFromSeekableAudioFile::open(std::nullopt, file, oneOpen);
    auto b = RandomAccessDirectFromSeekableAudioFile::open(std::nullopt, file, oneOpen);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(one->held(), 1);
    const struct {
        audiofile::Opened *reader;
        int64_t start;
    } reads[] = {{&*a, 1000}, {&*b, 0}, {&*a, 1512}, {&*b, 3000}, {&*a, 0}};
    for (const auto &r : reads) {
        const auto result = r.reader->source.read(r.start, RenderMode::complete(), 512);
        EXPECT_EQ(result.start, r.start);
        ASSERT_EQ(result.count, 512) << r.start;
        EXPECT_EQ(rowsOf(result.data)[0], ramp(1, 512, r.start)[0]) << r.start;
        EXPECT_EQ(one->held(), 1) << r.start;
    }
    a->close();
    b->close();
    // Closing both readers gives their room back to the list.
    EXPECT_EQ(one->held(), 0);
}

TEST_F(DirectAccessTest, StereoReadsHoldTheirOwnFramesAcrossPiecesAndShortEnds) {
    // Stereo reads go through a buffer of 2^20 values kept from read to read:
    // the first read takes two pieces, the later ones are shorter than what
    // the buffer holds from before.
    const std::string file = path("stereo.wav");
    // 600000 stereo frames are 1200000 values, more than the 1048576 of the buffer, so the first
    // read needs two pieces.
    writeRampWav(file, 2, 600000, 44100);
    auto r = RandomAccessDirectFromSeekableAudioFile::open(std::nullopt, file, tempFolder);
    ASSERT_TRUE(r.ok());
    const ReadCase cases[] = {
        {0, 600000, 0, 600000, 0},
        {599000, 4096, 599000, 1000, 599000},
        {10, 5, 10, 5, 10},
    };
    for (const ReadCase &c : cases) {
        const auto result = r->source.read(c.start, RenderMode::complete(), c.count);
        EXPECT_EQ(result.count, c.resultCount) << c.start;
        EXPECT_EQ(rowsOf(result.data), ramp(2, c.resultCount, c.firstFrame)) << c.start;
    }
    r->close();
}

TEST_F(DirectAccessTest, AStereoFileOpenedForOneChannelIsMixedDown) {
    const std::string file = path("stereo.wav");
    writeRampWav(file, 2, 300, 8000);
    auto r = RandomAccessDirectFromSeekableAudioFile::open(1, file, tempFolder);
    ASSERT_TRUE(r.ok());
    // info keeps the file's two channels, while the source reports the one channel asked for.
    EXPECT_EQ(r->info.channels, 2);
    EXPECT_EQ(r->source.channels, 1);
    const auto result = r->source.read(10, RenderMode::complete(), 100);
    const Rows stereo = ramp(2, 100, 10);
    std::vector<double> mean;
    // Each expected frame is the mean of left and right, as mixChannels gives for two channels to
    // one.
    for (size_t i = 0; i < 100; ++i) mean.push_back((stereo[0][i] + stereo[1][i]) * 0.5);
    ASSERT_EQ(rowsOf(result.data).size(), 1u);
    EXPECT_EQ(rowsOf(result.data)[0], mean);
    r->close();
}

TEST_F(DirectAccessTest, CloseActsOnceAndLeavesEmptyReads) {
    const std::string file = path("mono.wav");
    writeRampWav(file, 1, 100, 8000);
    // Starting the counter at 7 lets the closing line be matched by its instance number.
    tempFolder.accesses->direct.next = 7;
    auto r = RandomAccessDirectFromSeekableAudioFile::open(std::nullopt, file, tempFolder);
    ASSERT_TRUE(r.ok());
    LogCapture log;
    r->close();
    // The second close must log nothing. The count below expects the closing line once, and a read
    // after close must return no frames.
    r->close();
    const auto result = r->source.read(0, RenderMode::complete(), 10);
    const auto lines = log.lines();
    const std::string closing =
        "INFO: [randomaccess] RandomAccessDirectFromSeekableAudioFile[7]: closing stream for file " + file;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), closing), 1);
    EXPECT_EQ(result.count, 0);
}

}  // namespace
