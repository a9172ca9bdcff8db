// The pitch track read in steps under a counting clock: the decoder's first
// column needs 500 frames of candidates, yet a budgeted read stops after the
// frame that passes its deadline and the next read goes on from there, to
// the same columns as one complete read; so does a step whose source starts
// decoding again from the file's first frame.
#include "analysis/PitchTrack.h"

#include "audiofile/FileBackedAccess.h"
#include "tests/analysis/Signals.h"
#include "tests/audiofile/AudioTestSupport.h"
#include "tests/support/CountingClock.h"
#include "tests/support/SmallTmpfs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace analysis;
using streams::RenderMode;

namespace {

// Two notes in a quarter second of silence either side, about 100 frames:
// fewer than the decoder's lag, so its first decision comes while it
// drains, and both the frames and the draining are cut.
streams::RandomAccess tune() {
    std::vector<double> s = analysistest::melody({60, 64}, 0.3);
    s.erase(s.begin(), s.begin() + 18000);
    s.resize(s.size() - 18000);
    return analysistest::memorySource(std::move(s));
}

std::vector<double> valuesOf(const streams::ReadResult &r) {
    std::vector<double> out;
    for (int64_t i = 0; i < r.count; ++i)
        for (int64_t k = 0; k < PitchTrack::columnHeight; ++k) out.push_back(foundation::RealMatrix::at(r.data, k, i));
    return out;
}

}  // namespace

TEST(PitchTrackSteps, BudgetedReadsStopPartWayAndResumeToTheWholeTrack) {
    testsupport::CountingClock clock(1);
    PitchTrack::Track whole = PitchTrack::create(tune(), 1, clock.fn());
    const streams::ReadResult all = whole.columns->read(0, RenderMode::complete(), std::nullopt);
    ASSERT_TRUE(all.complete);
    ASSERT_GT(all.count, 90);
    const std::vector<double> expected = valuesOf(all);
    // The notes are tracked: many columns carry a pitch.
    int64_t voiced = 0;
    for (size_t i = 0; i < expected.size(); i += 2) voiced += expected[i] > 0.0;
    ASSERT_GT(voiced, 30);

    for (const int64_t budget : {4, 25}) {
        SCOPED_TRACE(budget);
        PitchTrack::Track stepped = PitchTrack::create(tune(), 2, clock.fn());
        int64_t reads = 0, longest = 0;
        streams::ReadResult r;
        do {
            const int64_t before = clock.now();
            r = stepped.columns->read(0, RenderMode::withBudget(budget), std::nullopt);
            longest = std::max(longest, clock.now() - before);
            ++reads;
        } while (!r.complete && reads < 100000);
        ASSERT_TRUE(r.complete);
        EXPECT_EQ(valuesOf(r), expected);
        // Every frame looks at the clock: no read goes more than a frame or
        // two past its budget, so the whole track takes many reads.
        EXPECT_LE(longest, budget + 3);
        EXPECT_GT(reads, all.count / (budget + 3));
    }
}

TEST(PitchTrackSteps, AFirstBudgetedReadObservesOnlyTheFramesItsBudgetAllows) {
    PitchTrack::Track t = PitchTrack::create(tune(), 1, testsupport::CountingClock(1).fn());
    const streams::ReadResult r = t.columns->read(0, RenderMode::withBudget(20), std::nullopt);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.count, 0);
    auto stream = std::dynamic_pointer_cast<const PitchTrack::DecodedStream>(t.columns->state().stream);
    ASSERT_TRUE(stream);
    EXPECT_GE(stream->framesObserved(), 1);
    EXPECT_LE(stream->framesObserved(), 21);
}

namespace {

// The track's columns from..to - 1, read in steps of `budget` of `clock`.
std::vector<double> columnsInSteps(PitchTrack::Track &track, int64_t from, int64_t to, int64_t budget) {
    streams::ReadResult r;
    for (int reads = 0; reads < 100000; ++reads) {
        r = track.columns->read(from, RenderMode::withBudget(budget), to - from);
        if (r.complete) break;
    }
    EXPECT_TRUE(r.complete);
    return valuesOf(r);
}

}  // namespace

// A step of the pitch track over a decode cache that failed for lack of room
// (a real full disk: a 1 MiB tmpfs that holds about a third of the cache)
// keeps within its budget. The track had read some way into the file when
// another reader filled the disk; its next step finds the cache failed and
// decodes the file again from its first frame (within the bound the failure
// set): it stops at its deadline, the steps after go on from there, and the
// columns are those of a track that never met a full disk.
TEST(PitchTrackSteps, AStepOverADecodingStartedAgainKeepsWithinItsBudget) {
    testsupport::SmallTmpfs full("1m");
    if (!full.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    testsupport::AudioTempDir dir;
    const std::string file = dir.file("long.au");
    audiofile_test::writeRampAu(file, 1, 600000, 8000);  // 1.8 MB of cache, 3 bytes a frame
    testsupport::CountingClock clock(1000);
    const auto trackOn = [&](const std::string &folder, int64_t id) {
        auto opened = audiofile::RandomAccessFileBackedFromAudioFile::open(std::nullopt, storage::TempFolder(folder),
                                                                          file, std::nullopt, clock.fn());
        if (!opened.ok()) throw std::runtime_error(opened.error());
        return std::make_pair(opened->source.length.pending,
                              PitchTrack::create(audiofile::randomAccessOf(opened->source), id, clock.fn()));
    };
    auto [ordinaryAccess, ordinary] = trackOn(dir.path(), 1);
    const std::vector<double> expected = valuesOf(ordinary.columns->read(100, RenderMode::complete(), 50));

    auto [access, track] = trackOn(full.path(), 2);
    // Columns 0 .. 99 need the frames up to about 153,000 (the decoder's
    // lag is 500 columns of 256 frames).
    ASSERT_TRUE(track.columns->read(0, RenderMode::complete(), 100).complete);
    EXPECT_THROW(access->findFrameCount(), foundation::Fail);
    const auto *failed = std::get_if<audiofile::CacheFailed>(&access->state());
    ASSERT_TRUE(failed && failed->noRoom) << "the cache failed for lack of room";
    ASSERT_GT(failed->failedFrame, 200000);

    // The steps that use the frames it had buffered, then the one that
    // starts the decoding again.
    streams::ReadResult step;
    for (int steps = 0; steps < 1000 && std::holds_alternative<audiofile::CacheFailed>(access->state()); ++steps)
        step = track.columns->read(100, RenderMode::withBudget(5000), 50);
    EXPECT_FALSE(step.complete);
    const auto *decoding = std::get_if<audiofile::Decoding>(&access->state());
    ASSERT_TRUE(decoding) << "decoding again";
    ASSERT_TRUE(decoding->bound);
    EXPECT_LT(decoding->decodedFrames, 100000) << "the step stopped at its deadline, far before the track's frames";
    EXPECT_EQ(columnsInSteps(track, 100, 150, 50000), expected);
    access->close();
    ordinaryAccess->close();
}
