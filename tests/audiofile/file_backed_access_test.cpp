#include "audiofile/FileBackedAccess.h"

#include "AudioTestSupport.h"
#include "foundation/Clock.h"
#include "foundation/Contain.h"
#include "foundation/Failure.h"
#include "storage/AccessNumbers.h"
#include "storage/FileRemovals.h"
#include "storage/Room.h"
#include "tests/support/CountingClock.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/support/SmallTmpfs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <functional>
#include <csignal>
#include <sys/resource.h>
#include <filesystem>
#include <fstream>

namespace {

using namespace audiofile_test;
using audiofile::Decoding;
using audiofile::Direct;
using audiofile::FileBackedAudioState;
using audiofile::RandomAccessFileBackedFromAudioFile;
using audiofile::RenderMode;

using Access = RandomAccessFileBackedFromAudioFile;

}  // namespace

// An opened decode-to-cache access over a file that is not seekable (AU goes
// through the platform decoder) at its own rate, so that decoded frames are
// the file's exactly; read back from the 24-bit cache they are near them.
class FileBackedTest : public AudioFileTest {
protected:
    std::shared_ptr<Access> openAu(int channels, int64_t frames, std::optional<int64_t> deliver = std::nullopt) {
        const std::string file = path("ramp.au");
        writeRampAu(file, channels, frames, 8000);
        opened.emplace(Access::open(deliver, tempFolder, file, std::nullopt, foundation::Clock::now));
        EXPECT_TRUE(opened->ok()) << opened->error();
        if (!opened->ok()) return nullptr;
        closes->add((*opened)->close);
        return (*opened)->source.length.pending;
    }
    static const Decoding &decoding(const Access &a) { return std::get<Decoding>(a.state()); }

    std::optional<foundation::Result<audiofile::Opened>> opened;
};

namespace {

TEST_F(FileBackedTest, OpenChoosesDirectReadingOrDecoding) {
    const std::string wav44 = path("a44.wav");
    const std::string wav24 = path("a24.wav");
    const std::string growing = path("growing.wav");
    writeRampWav(wav44, 2, 4410, 44100);
    writeRampWav(wav24, 2, 2400, 24000);
    testsupport::writeFile(growing, testsupport::riffWave({{"fmt ", testsupport::fmtBody(1, 1, 8000, 16)},
                                                           {"data", testsupport::pcm16({0.5f, 0.25f}), true, 0}}));
    struct Case {
        std::string file;
        std::optional<int64_t> channels;
        std::optional<double> rate;
        bool decoded;
        double sourceRate;
        int64_t sourceChannels;
        int64_t infoChannels;
        audiofile::DurationHint::Kind hint;
    };
    using K = audiofile::DurationHint::Kind;
    const Case cases[] = {
        {wav44, std::nullopt, std::nullopt, false, 44100.0, 2, 2, K::Known},  // the file unchanged
        {wav44, 1, 24000.0, true, 24000.0, 1, 2, K::Estimated},             // resampled: decoded
        {wav24, 1, 24000.0, false, 24000.0, 1, 2, K::Known},                // already 24 kHz: direct, mixed
        {growing, std::nullopt, std::nullopt, true, 8000.0, 1, 1, K::Absent}, // length unknown: decoded
    };
    for (const Case &c : cases) {
        auto r = Access::open(c.channels, tempFolder, c.file, c.rate, foundation::Clock::now);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->source.length.pending != nullptr, c.decoded) << c.file;
        EXPECT_EQ(r->source.rate, c.sourceRate) << c.file;
        EXPECT_EQ(r->source.channels, c.sourceChannels) << c.file;
        EXPECT_EQ(r->info.channels, c.infoChannels) << c.file;
        EXPECT_EQ(r->info.durationHint.kind, c.hint) << c.file;
        r->close();
    }
    EXPECT_EQ(filesIn(dir).size(), 3u) << "every cache is removed by its close";
}

TEST_F(FileBackedTest, TheAnalysisOpenDecodesIntoAOneChannelWavCache) {
    const std::string file = path("a.wav");
    writeRampWav(file, 2, 44100, 44100);
    auto r = Access::open(1, tempFolder, file, 24000.0, foundation::Clock::now);
    ASSERT_TRUE(r.ok()) << r.error();
    const std::string cachePath = std::get<Decoding>(r->source.length.pending->state()).cachePath;
    EXPECT_EQ(std::filesystem::path(cachePath).parent_path(), std::filesystem::path(dir));
    EXPECT_EQ(std::filesystem::path(cachePath).extension(), ".wav");
    EXPECT_EQ(std::filesystem::status(cachePath).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(audiofile::findFrameCount(r->source), 24000);
    {
        const kestrum::AudioReader cache(cachePath);
        EXPECT_EQ(cache.channelCount(), 1u);
        EXPECT_EQ(cache.sourceSampleRate(), 24000u);
    }
    r->close();
    EXPECT_FALSE(std::filesystem::exists(cachePath));
}

TEST_F(FileBackedTest, OpenFailuresLeaveNothingBehind) {
    const std::string wav = path("a.wav");
    writeRampWav(wav, 1, 1000, 44100);
    const std::string missing = path("none.wav");
    const std::string noDir = dir + "/no/such/dir";
    LogCapture log;
    auto notFound = Access::open(1, tempFolder, missing, 24000.0, foundation::Clock::now);
    tempFolder.accesses->fileBacked.next = 5;
    auto unwritable = Access::open(1, tempFolder.withPath(noDir), wav, 24000.0, foundation::Clock::now);
    const auto lines = log.lines();
    EXPECT_FALSE(notFound.ok());
    EXPECT_EQ(notFound.error(), "File \"" + missing + "\" not found");
    ASSERT_FALSE(unwritable.ok());
    EXPECT_FALSE(unwritable.error().empty());
    bool warned = false;
    for (const auto &l : lines)
        warned |= l.rfind("WARNING: [randomaccess] RandomAccessFileBackedFromAudioFile.new[5]: unable to open cache "
                          "file \"" + noDir + "/",
                          0) == 0;
    EXPECT_TRUE(warned);
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{wav});
}

TEST_F(FileBackedTest, InstanceNumbersCountEveryOpenAndTheHandOffKeepsTheNumber) {
    const std::string wav = path("a.wav");
    writeRampWav(wav, 1, 1000, 44100);
    LogCapture log;
    auto full = Access::open(std::nullopt, tempFolder, wav, std::nullopt, foundation::Clock::now);
    auto analysis = Access::open(1, tempFolder, wav, 24000.0, foundation::Clock::now);
    const auto lines = log.lines();
    ASSERT_TRUE(full.ok());
    ASSERT_TRUE(analysis.ok());
    const std::string p = "INFO: [randomaccess] RandomAccessFileBackedFromAudioFile.new";
    EXPECT_TRUE(contains(lines, p + "[0]: opening stream from file " + wav));
    EXPECT_TRUE(contains(lines, p + "[0]: stream is seekable and of known size and we are not resampling: handing "
                                    "directly off to seekable RA"));
    EXPECT_TRUE(contains(lines, p + "[1]: opening stream from file " + wav));
    EXPECT_TRUE(contains(lines, p + "[1]: stream is not seekable or is of unknown size or resampling, must decode it"));
    full->close();
    analysis->close();
}

// Reads around the decoded end d = 8192, n = 1024 frames each, over a file
// of 40000 frames.
TEST_F(FileBackedTest, ReadsDecodeAsFarAsTheyNeed) {
    struct Case {
        const char *what;
        int64_t start;
        int64_t decodedAfter;  // decodedFrames after the read; -1: decoding finished
        int64_t count;         // frames delivered
    };
    const int64_t d = 8192, n = 1024;
    const Case cases[] = {
        {"inside the decoded part", d - 2 * n, d, n},
        {"across the decoded end", d - n / 2, d + n / 2, n},
        {"beyond the decoded end", d + 3000, d + 3000 + n, n},
        {"at the end of the file", 40000 - n / 2, -1, n / 2},
        {"far beyond: the whole file first", d + audiofile::decodeWholeDistance, -1, 0},
    };
    for (const Case &c : cases) {
        auto access = openAu(1, 40000);
        ASSERT_TRUE(access);
        access->read(0, RenderMode::complete(), d);
        ASSERT_EQ(decoding(*access).decodedFrames, d);

        const auto r = access->read(c.start, RenderMode::complete(), n);
        EXPECT_TRUE(r.complete) << c.what;
        EXPECT_EQ(r.count, c.count) << c.what;
        if (c.count > 0) {
            EXPECT_EQ(r.start, c.start) << c.what;
            expectNearRows(rowsOf(r.data)[0], ramp(1, c.count, c.start)[0], c.what);
        }
        if (c.decodedAfter >= 0)
            EXPECT_EQ(decoding(*access).decodedFrames, c.decodedAfter) << c.what;
        else
            EXPECT_TRUE(std::holds_alternative<Direct>(access->state())) << c.what;
        closes->callAll();
    }
}

TEST_F(FileBackedTest, ModesThatCannotWaitDecodeNothing) {
    struct Case {
        const char *what;
        RenderMode mode;
        bool decodes;
    };
    const Case cases[] = {
        {"non-blocking", RenderMode::nonBlocking(), false},
        {"a deadline that has passed", RenderMode::withDeadline(1), false},
        {"a deadline ahead", RenderMode::withDeadline(INT64_MAX), true},
        {"a budget", RenderMode::withBudget(0), true},
    };
    for (const Case &c : cases) {
        auto access = openAu(1, 20000);
        ASSERT_TRUE(access);
        access->read(0, RenderMode::complete(), 8192);
        const auto inside = access->read(1000, c.mode, 1000);
        EXPECT_EQ(inside.count, 1000) << c.what << ": decoded frames are always served";
        const auto beyond = access->read(9000, c.mode, 1000);
        EXPECT_EQ(beyond.complete, c.decodes) << c.what;
        EXPECT_EQ(beyond.count, c.decodes ? 1000 : 0) << c.what;
        EXPECT_EQ(decoding(*access).decodedFrames, c.decodes ? 10000 : 8192) << c.what;
        closes->callAll();
    }
}

// A read that needs several decoding steps takes them all when it may wait
// without limit, but under a budget or a deadline steps of a few
// milliseconds and only as many as its time allows, one at least: a budget
// of 0 gives one short step a read, an incomplete empty block until the
// last, and the next read goes on.
TEST_F(FileBackedTest, ABudgetedReadDecodesOneStepAtLeastAndGoesOnWhileItsTimeLasts) {
    const int64_t step = audiofile::decodeTimedStepFrames, wanted = 2 * step + 5000;
    struct Case {
        const char *what;
        RenderMode mode;
        int reads;  // until the read is complete
    };
    const Case cases[] = {
        {"complete", RenderMode::complete(), 1},
        {"a deadline far ahead", RenderMode::withDeadline(INT64_MAX), 1},
        {"a budget of nothing", RenderMode::withBudget(0), 3},
    };
    for (const Case &c : cases) {
        auto access = openAu(1, wanted + 1000);
        ASSERT_TRUE(access);
        audiofile::ReadResult r = access->read(0, c.mode, wanted);
        int reads = 1;
        for (; !r.complete && reads < 10; ++reads) {
            EXPECT_EQ(r.count, 0) << c.what;
            EXPECT_EQ(decoding(*access).decodedFrames, reads * step) << c.what << ", read " << reads;
            r = access->read(0, c.mode, wanted);
        }
        EXPECT_EQ(reads, c.reads) << c.what;
        ASSERT_EQ(r.count, wanted) << c.what;
        expectNearRows(rowsOf(r.data)[0], ramp(1, wanted, 0)[0], c.what);
        EXPECT_EQ(decoding(*access).decodedFrames, wanted) << c.what;
        closes->callAll();
    }
}

// A decoding access counts its three streams on its list. When a newer one
// needs the room it gives them up, its partial cache removed, and its next
// read decodes again from the first frame, giving the same frames.
TEST_F(FileBackedTest, ADecodingAccessGivesItsStreamsUpForANewerOneAndDecodesAgain) {
    const auto three = std::make_shared<storage::OpenDescriptors>(3);
    const storage::TempFolder folder(dir, three);
    const auto openOn = [&](const std::string &name) -> std::shared_ptr<Access> {
        writeRampAu(path(name), 1, 40000, 8000);
        auto r = Access::open(std::nullopt, folder, path(name), std::nullopt, foundation::Clock::now);
        EXPECT_TRUE(r.ok()) << r.error();
        if (!r.ok()) return nullptr;
        closes->add(r->close);
        return r->source.length.pending;
    };
    auto first = openOn("a.au");
    ASSERT_TRUE(first);
    first->read(0, RenderMode::complete(), 8192);
    const std::string firstCache = decoding(*first).cachePath;
    auto second = openOn("b.au");
    ASSERT_TRUE(second);
    EXPECT_TRUE(std::holds_alternative<audiofile::Released>(first->state()));
    EXPECT_FALSE(std::filesystem::exists(firstCache));
    EXPECT_EQ(three->held(), 3);

    const auto again = first->read(4096, RenderMode::complete(), 1024);
    ASSERT_EQ(again.count, 1024);
    expectNearRows(rowsOf(again.data)[0], ramp(1, 1024, 4096)[0], "decoded again");
    EXPECT_EQ(decoding(*first).decodedFrames, 4096 + 1024);
    EXPECT_TRUE(std::holds_alternative<audiofile::Released>(second->state()));
    EXPECT_EQ(three->held(), 3);
}

TEST_F(FileBackedTest, DecodingToTheEndSwitchesToTheFinishedCache) {
    auto access = openAu(1, 1000);
    ASSERT_TRUE(access);
    LogCapture log;
    auto [block, state] = access->decodeAndReturn(access->take(), 1500);
    ASSERT_TRUE(block);
    EXPECT_EQ(rowsOf(*block)[0], ramp(1, 1000)[0]);
    ASSERT_TRUE(std::holds_alternative<Direct>(state));
    EXPECT_EQ(std::get<Direct>(state).source.length.known, 1000);
    auto [again, same] = access->decodeAndReturn(std::move(state), 10);
    EXPECT_FALSE(again);
    EXPECT_TRUE(std::holds_alternative<Direct>(same));
    const auto lines = log.lines();
    EXPECT_TRUE(contains(lines, "INFO: [randomaccess] RandomAccessFileBackedFromAudioFile.decodeAndReturn: reached "
                                "EOF after 1000 frames, switching to direct mode"));
    EXPECT_TRUE(contains(lines, "WARNING: [randomaccess] RandomAccessFileBackedFromAudioFile.decodeAndReturn: called "
                                "when not in decoding state"));
    access->store(std::move(same));
}

TEST_F(FileBackedTest, TheDurationFillDecodesWhatRemainsInFullSteps) {
    const int64_t frames = 2 * audiofile::decodeStepFrames;
    auto access = openAu(1, frames);
    ASSERT_TRUE(access);
    const auto early = access->read(100, RenderMode::complete(), 50000);  // part decoded by a read first
    EXPECT_EQ(early.count, 50000);
    EXPECT_FALSE(access->currentFrameCount());
    LogCapture log;
    EXPECT_EQ(access->findFrameCount(), frames);
    const auto lines = log.lines();
    EXPECT_TRUE(contains(lines, "INFO: [randomaccess] RandomAccessFileBackedFromAudioFile.decodeAndReturn: reached "
                                "EOF after 262144 frames, switching to direct mode"));
    EXPECT_EQ(access->currentFrameCount(), frames);
    const auto all = access->read(0, RenderMode::complete(), frames);
    expectNearRows(rowsOf(all.data)[0], ramp(1, frames)[0], "every frame cached once, in order");
}

TEST_F(FileBackedTest, TwoChannelsOpenedForOneAreMixedInBlocksAndCache) {
    auto access = openAu(2, 3000, 1);
    ASSERT_TRUE(access);
    auto meanOf = [](int64_t from, int64_t n) {
        const Rows stereo = ramp(2, n, from);
        std::vector<double> mean;
        for (size_t i = 0; i < size_t(n); ++i) mean.push_back((stereo[0][i] + stereo[1][i]) * 0.5);
        return mean;
    };
    auto [block, state] = access->decodeAndReturn(access->take(), 1500);
    access->store(std::move(state));
    ASSERT_TRUE(block);
    ASSERT_EQ(rowsOf(*block).size(), 1u);
    const auto fresh = rowsOf(*block)[0];
    EXPECT_EQ(std::vector<double>(fresh.begin() + 500, fresh.end()), meanOf(500, 1000)) << "decoded frames are exact";
    const auto cached = access->read(500, RenderMode::complete(), 1000);  // read back from the cache
    ASSERT_EQ(rowsOf(cached.data).size(), 1u);
    expectNearRows(rowsOf(cached.data)[0], meanOf(500, 1000), "cached");
    // A read that decodes its frames gives the cache's values too.
    const auto decodedByRead = access->read(1500, RenderMode::complete(), 1000);
    const auto again = access->read(1500, RenderMode::complete(), 1000);
    EXPECT_EQ(rowsOf(decodedByRead.data), rowsOf(again.data));
    expectNearRows(rowsOf(decodedByRead.data)[0], meanOf(1500, 1000), "decoded by the read");
    const std::string cachePath = decoding(*access).cachePath;
    EXPECT_EQ(kestrum::AudioReader(cachePath).channelCount(), 1u);
}

TEST_F(FileBackedTest, CloseDeletesEveryStreamAndTheCacheOnce) {
    auto access = openAu(1, 5000);
    ASSERT_TRUE(access);
    access->read(0, RenderMode::complete(), 2000);
    access->read(10, RenderMode::complete(), 100);  // opens the cache reader
    ASSERT_NE(decoding(*access).cacheReader, nullptr);
    const std::string cachePath = decoding(*access).cachePath;
    LogCapture log;
    (*opened)->close();
    (*opened)->close();
    const auto lines = log.lines();
    EXPECT_FALSE(std::filesystem::exists(cachePath));
    for (const auto &l : lines) EXPECT_EQ(l.find("WARNING"), std::string::npos) << l;
    const auto r = access->read(0, RenderMode::complete(), 10);
    EXPECT_EQ(r.count, 0);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(access->currentFrameCount(), 0);
}

TEST_F(FileBackedTest, ACacheRemovedByOthersEndsClosedWithLengthZero) {
    auto access = openAu(1, 5000);
    ASSERT_TRUE(access);
    access->read(0, RenderMode::complete(), 2000);
    const std::string cachePath = decoding(*access).cachePath;
    std::filesystem::remove(cachePath);
    LogCapture log;
    EXPECT_EQ(access->findFrameCount(), 0);
    const auto lines = log.lines();
    EXPECT_TRUE(std::holds_alternative<audiofile::Closed>(access->state()));
    EXPECT_TRUE(contains(lines, "WARNING: [randomaccess] RandomAccessFileBackedFromAudioFile.openDirect: failed to "
                                "re-open cache file, deleting and giving up"));
    bool removalWarned = false;
    for (const auto &l : lines)
        removalWarned |= l.rfind("WARNING: [randomaccess] RandomAccessFileBackedFromAudioFile.close: exception caught "
                                 "when removing cache file " + cachePath + ": ",
                                 0) == 0;
    EXPECT_TRUE(removalWarned);
}

TEST_F(FileBackedTest, AFileOfNoFramesEndsWithLengthZeroAndNoCache) {
    auto access = openAu(1, 0);
    ASSERT_TRUE(access);
    EXPECT_EQ(access->findFrameCount(), 0);
    EXPECT_TRUE(std::holds_alternative<audiofile::Closed>(access->state()));
    EXPECT_EQ(filesIn(dir).size(), 1u) << "only the audio file is left";
}

TEST_F(FileBackedTest, EmptyAndOverflowingRequests) {
    auto access = openAu(1, 5000);
    ASSERT_TRUE(access);
    for (int64_t count : {0, -3}) {
        const auto r = access->read(100, RenderMode::complete(), count);
        EXPECT_EQ(r.count, 0);
        EXPECT_EQ(r.start, 100);
    }
    const auto before = access->read(-10, RenderMode::complete(), 4);
    EXPECT_EQ(before.start, 0);
    EXPECT_EQ(before.count, 0);
    EXPECT_EQ(decoding(*access).decodedFrames, 0) << "nothing decoded for empty requests";
    EXPECT_THROW(access->read(INT64_MAX - 5, RenderMode::complete(), 10), foundation::OverflowFailure);
    EXPECT_EQ(decoding(*access).decodedFrames, 0);
}

// The text of the general failure `use` raises; "no failure" when it
// raises none.
std::string failureOf(const std::function<void()> &use) {
    try {
        use();
    } catch (const foundation::Fail &e) {
        return e.message();
    }
    return "no failure";
}

// A cache that cannot be written (a full disk) fails the use that met it:
// the frames decoded so far are not the file, so neither the length nor any
// read may take the cut for its end. The partial cache goes at once (its
// space is given back). The next use decodes again from the first frame, as
// a released access does: while the disk is still full it fails the same way
// and leaves nothing behind; once there is room it reads the file's frames,
// the same as an access that never failed.
TEST_F(FileBackedTest, ACacheWriteFailureFailsItsUseAndTheNextUseDecodesAgain) {
    auto access = openAu(1, 200000);
    ASSERT_TRUE(access);
    access->read(0, RenderMode::complete(), 10000);
    const std::string cachePath = decoding(*access).cachePath;
    // A file size limit a little beyond what the cache holds makes the next
    // writes fail, as a full disk would.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    limited.rlim_cur = static_cast<rlim_t>(std::filesystem::file_size(cachePath) + 3 * 20000);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    LogCapture log;
    const std::string reason = failureOf([&] { access->findFrameCount(); });
    const bool failedAtOnce = std::holds_alternative<audiofile::CacheFailed>(access->state());
    const bool cacheGone = !std::filesystem::exists(cachePath);
    const std::optional<int64_t> countAfter = access->currentFrameCount();
    const std::string again = failureOf([&] { access->read(150000, RenderMode::complete(), 1000); });
    const bool failedAgain = std::holds_alternative<audiofile::CacheFailed>(access->state());
    // A read that may not decode finds nothing decoded yet and starts nothing.
    const auto look = access->read(0, RenderMode::nonBlocking(), 100);
    const bool stillFailed = std::holds_alternative<audiofile::CacheFailed>(access->state());
    ::setrlimit(RLIMIT_FSIZE, &old);
    const auto lines = log.lines();
    int logged = 0;
    for (const auto &l : lines)
        logged += l.rfind("ERROR: [randomaccess] RandomAccessFileBackedFromAudioFile.decodeAndReturn: write error when "
                          "writing ",
                          0) == 0;
    EXPECT_EQ(logged, 2);
    for (const std::string &r : {reason, again}) {
        EXPECT_EQ(r.rfind("Decoding stopped at frame ", 0), 0u) << r;
        EXPECT_NE(r.find(": Failed to write file \"" + dir + "/"), std::string::npos) << r;
        EXPECT_NE(r.find(".wav\": SysErr: File too large [fbig]"), std::string::npos) << r;
    }
    EXPECT_TRUE(failedAtOnce);
    EXPECT_TRUE(cacheGone);
    EXPECT_EQ(countAfter, std::nullopt);
    EXPECT_TRUE(failedAgain);
    EXPECT_EQ(look.count, 0);
    EXPECT_FALSE(look.complete);
    EXPECT_TRUE(stillFailed);
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{path("ramp.au")}) << "a failed cache is removed at once";

    const auto reference = Access::open(std::nullopt, tempFolder, path("ramp.au"), std::nullopt, foundation::Clock::now);
    ASSERT_TRUE(reference.ok());
    closes->add(reference->close);
    const auto expected = reference->source.read(150000, RenderMode::complete(), 1000);
    const auto block = access->read(150000, RenderMode::complete(), 1000);
    EXPECT_EQ(block.count, 1000);
    EXPECT_EQ(rowsOf(block.data), rowsOf(expected.data));
    EXPECT_EQ(access->findFrameCount(), 200000);
}

// A cache that failed for lack of room (a real full disk: a 1 MiB tmpfs that
// holds about a third of the cache) keeps the record of the failure: the
// failure and the room the folder had once the partial cache was gone (here
// what the test's free-bytes function says). Until the round it waits for
// opens, the frames before the failed frame are decoded again into a new
// cache only as far as the reads ask and never past half that room, and a
// read beyond, or the finding of the length, is answered with the failure
// at once, decoding nothing: no decoding from the first frame that fills
// the disk again. Once the folder has more room and the shorter wait has
// passed, the round opens and the decoding goes on in the same cache and
// gives the file's frames.
TEST_F(FileBackedTest, ACacheThatFailedForLackOfRoomDecodesAgainOnlyWithinItsBoundUntilItsRound) {
    testsupport::SmallTmpfs full("1m");
    if (!full.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const std::string file = path("long.au");
    const int64_t frames = 600000;  // 1.8 MB of cache at 3 bytes a frame
    writeRampAu(file, 1, frames, 8000);
    // The room the test gives the folder, less what its files take.
    auto room = std::make_shared<int64_t>(600000);
    const std::string fullPath = full.path();
    const auto freeBytes = [room, fullPath]() -> std::optional<int64_t> {
        int64_t used = 0;
        for (const std::string &f : filesIn(fullPath)) used += static_cast<int64_t>(std::filesystem::file_size(f));
        return *room - used;
    };
    const storage::TempFolder small =
        storage::TempFolder(full.path(), list).withCloses(closes).withFreeBytes(freeBytes);
    // A clock the test moves: until it does, the round the cache waits for
    // does not open.
    const auto now = std::make_shared<int64_t>(0);
    auto opened = Access::open(std::nullopt, small, file, std::nullopt, [now] { return *now; });
    ASSERT_TRUE(opened.ok()) << opened.error();
    closes->add(opened->close);
    const std::shared_ptr<Access> access = opened->source.length.pending;
    LogCapture log;
    const std::string reason = failureOf([&] { access->findFrameCount(); });
    ASSERT_NE(reason.find("SysErr: No space left on device [nospc]"), std::string::npos) << reason;
    const auto *failed = std::get_if<audiofile::CacheFailed>(&access->state());
    ASSERT_TRUE(failed);
    ASSERT_TRUE(failed->noRoom);
    EXPECT_EQ(failed->noRoom->failure.text, reason);
    EXPECT_EQ(failed->room, 600000);
    EXPECT_EQ(failed->failure.errnum, ENOSPC) << "the writer's code, raised with the reason";
    const int64_t failedFrame = failed->failedFrame;
    EXPECT_GT(failedFrame, 150000);
    EXPECT_LT(failedFrame, frames);
    const int64_t bound = 600000 / 2 / 3;

    // Before the failed frame and within the bound: decoded again.
    const auto early = access->read(1000, RenderMode::complete(), 500);
    EXPECT_EQ(early.count, 500);
    expectNearRows(rowsOf(early.data)[0], ramp(1, 500, 1000)[0], "within the bound");
    ASSERT_TRUE(std::holds_alternative<Decoding>(access->state()));
    const std::string boundedCache = decoding(*access).cachePath;
    const int64_t decodedThen = decoding(*access).decodedFrames;
    EXPECT_LT(decodedThen, bound);
    // Beyond the bound (before the failed frame, and past it), and the
    // length: the reason at once, with nothing decoded.
    EXPECT_EQ(failureOf([&] { access->read(bound + 1000, RenderMode::complete(), 100); }), reason);
    EXPECT_EQ(failureOf([&] { access->read(failedFrame + 10, RenderMode::complete(), 100); }), reason);
    EXPECT_EQ(failureOf([&] { access->findFrameCount(); }), reason);
    // A reader's record of the reason answered waits in the cache's round,
    // with its streak: its own would start with the room that came since.
    const std::optional<foundation::Failed> answered =
        foundation::contain([&] { access->read(failedFrame + 10, RenderMode::complete(), 100); });
    ASSERT_TRUE(answered);
    const std::optional<storage::NoRoom> reader = small.room->noRoom(*answered, [now] { return *now; });
    ASSERT_TRUE(reader);
    ASSERT_TRUE(std::holds_alternative<Decoding>(access->state()));
    EXPECT_EQ(reader->watch, decoding(*access).bound->failed.noRoom->watch);
    EXPECT_EQ(reader->streak, 1);
    const auto look = access->read(failedFrame + 10, RenderMode::nonBlocking(), 100);
    EXPECT_EQ(look.count, 0);
    EXPECT_FALSE(look.complete);
    ASSERT_TRUE(std::holds_alternative<Decoding>(access->state()));
    EXPECT_EQ(decoding(*access).decodedFrames, decodedThen);
    int64_t held = 0;
    for (const std::string &f : filesIn(full.path())) held += static_cast<int64_t>(std::filesystem::file_size(f));
    EXPECT_LT(held, 300000) << "within half the room";
    int writeErrors = 0;
    for (const auto &l : log.lines()) writeErrors += l.find("write error when writing") != std::string::npos;
    EXPECT_EQ(writeErrors, 1) << "the disk was not filled again";

    // The room has grown, and the shorter wait has passed: the same cache
    // decodes on, to the file's frames.
    ASSERT_TRUE(full.resize("4m"));
    *room = 3000000;
    *now = storage::Room::shortest(1);
    const auto late = access->read(failedFrame + 10, RenderMode::complete(), 1000);
    EXPECT_EQ(late.count, 1000);
    expectNearRows(rowsOf(late.data)[0], ramp(1, 1000, failedFrame + 10)[0], "past the failed frame");
    ASSERT_TRUE(std::holds_alternative<Decoding>(access->state()));
    EXPECT_EQ(decoding(*access).cachePath, boundedCache);
    EXPECT_EQ(access->findFrameCount(), frames);
}

// An access that gave its streams up and cannot make its new cache's name
// because the disk has no inode left (a real full disk: a tmpfs of a few
// inodes that another program's files take) keeps the failure's code: it
// waits for room as a cache whose write found the disk full does, rather
// than failing for good.
TEST_F(FileBackedTest, ACacheWhoseNameCannotBeMadeOnAFullDiskWaitsForRoom) {
    testsupport::SmallTmpfs full("1m,nr_inodes=16");
    if (!full.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    writeRampAu(path("a.au"), 1, 40000, 8000);
    auto opened = Access::open(std::nullopt, storage::TempFolder(full.path(), list).withCloses(closes), path("a.au"),
                               std::nullopt, foundation::Clock::now);
    ASSERT_TRUE(opened.ok()) << opened.error();
    closes->add(opened->close);
    const std::shared_ptr<Access> access = opened->source.length.pending;
    access->release();
    ASSERT_TRUE(std::holds_alternative<audiofile::Released>(access->state()));
    for (int i = 0;; ++i) {
        const int fd = ::open((full.path() + "/other-" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) break;
        ::close(fd);
        ASSERT_LT(i, 100);
    }
    LogCapture log;
    EXPECT_THROW(access->read(0, RenderMode::complete(), 1024), foundation::Fail);
    const auto *failed = std::get_if<audiofile::CacheFailed>(&access->state());
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->failure.text.rfind("Decoding could not start again: ", 0), 0u) << failed->failure.text;
    EXPECT_EQ(failed->failure.errnum, ENOSPC) << failed->failure.text;
    EXPECT_TRUE(failed->noRoom) << "it waits for room";
}

// An access that gave its streams up and cannot start decoding again (its
// file is gone) fails its reads, rather than reading as an empty file.
TEST_F(FileBackedTest, AnAccessThatCannotDecodeAgainFailsItsReads) {
    const auto three = std::make_shared<storage::OpenDescriptors>(3);
    const storage::TempFolder folder(dir, three);
    std::vector<std::shared_ptr<Access>> accesses;
    for (const std::string name : {"a.au", "b.au"}) {
        writeRampAu(path(name), 1, 40000, 8000);
        auto r = Access::open(std::nullopt, folder, path(name), std::nullopt, foundation::Clock::now);
        ASSERT_TRUE(r.ok()) << r.error();
        closes->add(r->close);
        accesses.push_back(r->source.length.pending);
    }
    ASSERT_TRUE(std::holds_alternative<audiofile::Released>(accesses[0]->state()));
    std::filesystem::remove(path("a.au"));
    LogCapture log;
    EXPECT_THROW(accesses[0]->read(0, RenderMode::complete(), 1024), foundation::Fail);
    ASSERT_TRUE(std::holds_alternative<audiofile::CacheFailed>(accesses[0]->state()));
    EXPECT_EQ(std::get<audiofile::CacheFailed>(accesses[0]->state()).failure.text.rfind("Decoding could not start again: ", 0),
              0u);
    EXPECT_THROW(accesses[0]->findFrameCount(), foundation::Fail);
    // The file back, the next use decodes it.
    writeRampAu(path("a.au"), 1, 40000, 8000);
    EXPECT_EQ(accesses[0]->read(0, RenderMode::complete(), 1024).count, 1024);
    EXPECT_EQ(accesses[0]->findFrameCount(), 40000);
}

// Compressed formats decode through the cache; reading to the end gives the
// length.
TEST_F(FileBackedTest, CompressedFilesDecodeToTheirEnd) {
    struct Case {
        std::string name;
        std::vector<std::string> codec;
        double rate;
    };
    const Case cases[] = {
        {"a.opus", {"-c:a", "libopus"}, 48000.0},
        {"a.mp3", {"-c:a", "libmp3lame"}, 44100.0},
        {"a.m4a", {"-c:a", "aac"}, 44100.0},
    };
    for (const Case &c : cases) {
        const std::string file = path(c.name);
        writeRampAs(file, 2, 44100, 44100, c.codec);
        auto r = Access::open(std::nullopt, tempFolder, file, std::nullopt, foundation::Clock::now);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
        ASSERT_TRUE(r->source.length.pending) << c.name;
        EXPECT_EQ(r->source.rate, c.rate) << c.name;
        LogCapture log;
        const auto all = r->source.read(0, RenderMode::complete(), 10 * 48000);
        const auto lines = log.lines();
        EXPECT_GT(all.count, 0) << c.name;
        EXPECT_TRUE(contains(lines, "INFO: [randomaccess] RandomAccessFileBackedFromAudioFile.decodeAndReturn: "
                                    "reached EOF after " + std::to_string(all.count) +
                                    " frames, switching to direct mode"))
            << c.name;
        EXPECT_EQ(audiofile::currentFrameCount(r->source), all.count) << c.name;
        r->close();
    }
}

// The analysis road (a 44.1 kHz stereo sine resampled to one channel at
// 24 kHz, values the 24-bit cache cannot hold exactly): whatever the order
// and size of the reads, and whether a read decodes its frames or finds them
// decoded, every frame has the bits of the finished cache.
TEST_F(FileBackedTest, EveryReadOrderGivesTheFramesOfTheFinishedCache) {
    const std::string file = path("sine.wav");
    const auto samples = testsupport::pcm16(testsupport::sineFrames(2, 88200, 44100, 441.3));
    testsupport::writeFile(file, testsupport::wavFile(1, 2, 44100, 16, samples));
    auto openAnalysis = [&] {
        auto r = Access::open(1, tempFolder, file, 24000.0, foundation::Clock::now);
        EXPECT_TRUE(r.ok()) << r.error();
        closes->add(r->close);
        return r->source.length.pending;
    };
    std::vector<double> finished;
    {
        auto a = openAnalysis();
        ASSERT_TRUE(a);
        a->findFrameCount();
        const auto all = a->read(0, RenderMode::complete(), 1 << 20);
        ASSERT_GT(all.count, 47000);
        finished = rowsOf(all.data)[0];
    }
    struct Case {
        const char *what;
        std::vector<std::pair<int64_t, int64_t>> reads;  // (start, count), in order
    };
    std::vector<Case> cases = {
        {"in order, one step each", {{0, 5000}, {5000, 5000}, {10000, 20000}, {30000, 30000}}},
        {"in order, overlapping frames", {{0, 2048}, {512, 2048}, {1024, 2048}, {40000, 2048}, {40512, 9000}}},
        {"ahead, then back", {{30000, 700}, {100, 700}, {29000, 2000}, {47000, 4000}}},
    };
    // Reads whose end needs exactly the file's last input frame: the
    // resampler learns of the end from an empty block and must still give
    // its tail then.
    const auto n = int64_t(finished.size());
    cases.push_back({"one read exactly to the end", {{0, n}}});
    cases.push_back({"a read ending exactly at the end", {{0, 1000}, {n - 4801, 4801}}});
    Case odd{"odd blocks in order, the last ending exactly at the end", {}};
    for (int64_t s = 0; s < n; s += 4799) odd.reads.push_back({s, std::min<int64_t>(4799, n - s)});
    cases.push_back(odd);
    Case random{"random starts and sizes", {}};
    uint64_t x = 12345;
    for (int i = 0; i < 40; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        random.reads.push_back({int64_t((x >> 33) % 48000), int64_t(1 + (x >> 20) % 3000)});
    }
    cases.push_back(random);
    for (const Case &c : cases) {
        auto a = openAnalysis();
        ASSERT_TRUE(a);
        for (auto [start, count] : c.reads) {
            const auto r = a->read(start, RenderMode::complete(), count);
            ASSERT_EQ(r.start, start) << c.what;
            const auto got = rowsOf(r.data)[0];
            ASSERT_EQ(int64_t(got.size()), std::min<int64_t>(count, int64_t(finished.size()) - start)) << c.what;
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(got[i], finished[size_t(start) + i]) << c.what << " frame " << start + int64_t(i);
        }
        closes->callAll();
    }
}

}  // namespace

// A finished access whose cache is given up hands its file to the folder's
// removal list, keeps its frame count without decoding, and its next read
// decodes again into a new cache that gives the same frames. A decoding
// access and an access already given up keep what they have.
TEST_F(FileBackedTest, AFinishedCacheGivenUpGoesToTheRemovalListAndDecodesAgainTheSame) {
    const auto removals = std::make_shared<storage::FileRemovals>();
    const storage::TempFolder folder = tempFolder.withRemovals(removals);
    const std::string file = path("sine.wav");
    testsupport::writeFile(file, testsupport::wavFile(1, 2, 44100, 16,
                                                      testsupport::pcm16(testsupport::sineFrames(2, 22050, 44100, 441.3))));
    auto r = Access::open(1, folder, file, 24000.0, foundation::Clock::now);
    ASSERT_TRUE(r.ok()) << r.error();
    closes->add(r->close);
    const audiofile::FrameSource source = r->source;
    const std::shared_ptr<Access> access = source.length.pending;
    ASSERT_TRUE(access);

    access->read(0, RenderMode::complete(), 100);
    EXPECT_FALSE(audiofile::releaseFinishedCache(source)) << "still decoding";
    EXPECT_TRUE(std::holds_alternative<Decoding>(access->state()));

    const int64_t frames = access->findFrameCount();
    ASSERT_GT(frames, 11000);
    const std::vector<double> before = rowsOf(access->read(0, RenderMode::complete(), frames).data)[0];
    const std::string firstCache = std::get<Direct>(access->state()).cachePath;
    const auto cacheBytes = static_cast<int64_t>(std::filesystem::file_size(firstCache));

    ASSERT_TRUE(audiofile::releaseFinishedCache(source));
    ASSERT_TRUE(std::holds_alternative<audiofile::Released>(access->state()));
    EXPECT_EQ(removals->size(), 1);
    EXPECT_EQ(removals->bytes(), cacheBytes);
    EXPECT_FALSE(audiofile::releaseFinishedCache(source)) << "already given up";
    EXPECT_EQ(removals->size(), 1);

    EXPECT_EQ(audiofile::currentFrameCount(source), frames);
    EXPECT_EQ(access->findFrameCount(), frames);
    EXPECT_TRUE(std::holds_alternative<audiofile::Released>(access->state())) << "the found length decodes nothing";

    EXPECT_TRUE(storage_test::stepsToDone(*removals));
    EXPECT_FALSE(std::filesystem::exists(firstCache));
    EXPECT_EQ(removals->bytes(), 0);

    // Decoding again goes only as far as the reads need, as the first time,
    // and the count found then stays the answer meanwhile.
    access->read(0, RenderMode::complete(), 100);
    ASSERT_TRUE(std::holds_alternative<Decoding>(access->state()));
    EXPECT_EQ(std::get<Decoding>(access->state()).decodedFrames, 100);
    EXPECT_EQ(audiofile::currentFrameCount(source), frames);
    EXPECT_EQ(access->findFrameCount(), frames);
    EXPECT_EQ(std::get<Decoding>(access->state()).decodedFrames, 100) << "the found length decodes nothing";

    // One read exactly to the end.
    const auto again = access->read(0, RenderMode::complete(), frames);
    EXPECT_EQ(again.count, frames);
    const std::vector<double> after = rowsOf(again.data)[0];
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i], before[i]) << "frame " << i;
    EXPECT_EQ(access->read(frames, RenderMode::complete(), 10).count, 0) << "the end, found by the next read";
    ASSERT_TRUE(std::holds_alternative<Direct>(access->state()));
    EXPECT_NE(std::get<Direct>(access->state()).cachePath, firstCache);
    EXPECT_EQ(access->currentFrameCount(), frames);
}

// A cache let go in any way but a failed write goes to the folder's removal
// list: closed while decoding, closed once finished, or given up part way
// under the bound on open descriptors, it stays on disk, counted, until the
// list's steps cut it (removing a cache of gigabytes at once held the
// request that let it go for about half a second a gigabyte).
TEST_F(FileBackedTest, ACacheLetGoGoesToTheRemovalList) {
    // Files of the cache's name anywhere in the temporary folder.
    auto copiesOf = [&](const std::string &cache) {
        const std::string name = std::filesystem::path(cache).filename().string();
        int64_t n = 0;
        for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) n += e.path().filename() == name;
        return n;
    };
    const std::string file = path("sine.wav");
    testsupport::writeFile(file, testsupport::wavFile(1, 2, 44100, 16,
                                                      testsupport::pcm16(testsupport::sineFrames(2, 22050, 44100, 441.3))));
    struct Case {
        const char *what;
        bool finished;
        bool givenUp;
    };
    const Case cases[] = {
        {"closed while decoding", false, false},
        {"closed once finished", true, false},
        {"given up under the bound", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto removals = std::make_shared<storage::FileRemovals>();
        auto r = Access::open(1, tempFolder.withRemovals(removals), file, 24000.0, foundation::Clock::now);
        ASSERT_TRUE(r.ok()) << r.error();
        closes->add(r->close);
        const std::shared_ptr<Access> access = r->source.length.pending;
        ASSERT_TRUE(access);
        access->read(0, RenderMode::complete(), 1000);
        if (c.finished) access->findFrameCount();
        const std::string cache = c.finished ? std::get<Direct>(access->state()).cachePath : decoding(*access).cachePath;
        const auto bytes = static_cast<int64_t>(std::filesystem::file_size(cache));
        ASSERT_GT(bytes, 0);

        if (c.givenUp) {
            access->release();
            EXPECT_TRUE(std::holds_alternative<audiofile::Released>(access->state()));
        } else {
            r->close();
            EXPECT_TRUE(std::holds_alternative<audiofile::Closed>(access->state()));
        }
        // Moved into the list's own folder, still on disk and counted.
        EXPECT_FALSE(std::filesystem::exists(cache));
        EXPECT_EQ(copiesOf(cache), 1);
        EXPECT_EQ(removals->size(), 1);
        EXPECT_EQ(removals->bytes(), bytes);
        while (!removals->step(INT64_MAX, [] { return int64_t(0); })) {
        }
        EXPECT_EQ(copiesOf(cache), 0);
        closes->callAll();
    }
}

// A file put at a cache's name by someone else (the cache removed from
// under the access) is not the cache: letting the cache go, in any way,
// with or without a removal list, leaves that file as it is and lists
// nothing.
TEST_F(FileBackedTest, AFileAtTheCacheNameThatIsNotTheCacheIsLeftAlone) {
    const std::string file = path("sine.wav");
    testsupport::writeFile(file, testsupport::wavFile(1, 2, 44100, 16,
                                                      testsupport::pcm16(testsupport::sineFrames(2, 22050, 44100, 441.3))));
    enum class Way { Closed, ClosedFinished, GivenUp, FinishedGivenUp };
    const std::pair<Way, const char *> ways[] = {{Way::Closed, "closed while decoding"},
                                                 {Way::ClosedFinished, "closed once finished"},
                                                 {Way::GivenUp, "given up under the bound"},
                                                 {Way::FinishedGivenUp, "finished and given up"}};
    const std::string theirs = "twenty bytes of mine";
    for (const bool listed : {true, false}) {
        for (const auto &[way, what] : ways) {
            SCOPED_TRACE(std::string(what) + (listed ? ", with a removal list" : ", without one"));
            const auto removals = std::make_shared<storage::FileRemovals>();
            const storage::TempFolder folder = listed ? tempFolder.withRemovals(removals) : tempFolder;
            auto r = Access::open(1, folder, file, 24000.0, foundation::Clock::now);
            ASSERT_TRUE(r.ok()) << r.error();
            closes->add(r->close);
            const std::shared_ptr<Access> access = r->source.length.pending;
            ASSERT_TRUE(access);
            access->read(0, RenderMode::complete(), 1000);
            const bool finished = way == Way::ClosedFinished || way == Way::FinishedGivenUp;
            if (finished) access->findFrameCount();
            const std::string cache =
                finished ? std::get<Direct>(access->state()).cachePath : decoding(*access).cachePath;

            std::filesystem::remove(cache);
            testsupport::writeFile(cache, std::vector<uint8_t>(theirs.begin(), theirs.end()));
            LogCapture log;
            switch (way) {
            case Way::Closed:
            case Way::ClosedFinished: r->close(); break;
            case Way::GivenUp: access->release(); break;
            case Way::FinishedGivenUp: ASSERT_TRUE(audiofile::releaseFinishedCache(r->source)); break;
            }
            EXPECT_TRUE(removals->empty());
            ASSERT_TRUE(std::filesystem::exists(cache));
            std::ifstream in(cache, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), theirs);
            EXPECT_TRUE(contains(log.lines(), "WARNING: [randomaccess] RandomAccessFileBackedFromAudioFile.close: cache "
                                              "file " + cache + " holds another file now: left alone"));
            std::filesystem::remove(cache);
            closes->callAll();
        }
    }
}

// A file read in place has no cache to give up.
TEST_F(FileBackedTest, ASourceReadInPlaceHasNoCacheToGiveUp) {
    const std::string file = path("a24.wav");
    writeRampWav(file, 1, 2400, 24000);
    auto r = Access::open(1, tempFolder, file, 24000.0, foundation::Clock::now);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(audiofile::releaseFinishedCache(r->source));
    EXPECT_EQ(audiofile::currentFrameCount(r->source), 2400);
    r->close();
}
