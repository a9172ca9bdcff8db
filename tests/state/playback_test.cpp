/*
 * Tests how playContinue and playReposition step through a loaded file. Each test writes a ramp
 * WAV of 8000 Hz frames into a temporary folder and loads it with loadFiles into a fresh AppState.
 * It then feeds each returned StepResult's state into the next call, so the cursor carries from
 * step to step. Every Playback response is checked sample by sample against sampleAt, and each
 * position and runStart is checked too. TearDown runs the shared context's close callbacks after
 * each test.
 */
#include "state/Playback.h"

#include "state/Loading.h"
#include "storage/FileCloseCallbacks.h"
#include "tests/state/ResponseLines.h"
#include "tests/state/StateFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using namespace statetest;

// Frame i of channel c of the test files: a ramp that 16-bit PCM holds exactly.
double sampleAt(int64_t i, int c) { return static_cast<double>((i * (c + 1)) % 256 - 128) / 256.0; }

// The vector is frame-major: every channel's sample for frame i comes before frame i + 1. sampleAt
// gives multiples of 1/256 from -0.5 to just under 0.5, which is why expectBlock can compare
// samples with ASSERT_EQ rather than a tolerance.
void writeRampWav(const std::string &path, int channels, int64_t frames, uint32_t rate) {
    std::vector<float> interleaved;
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) interleaved.push_back(static_cast<float>(sampleAt(i, c)));
    testsupport::writeFile(path, testsupport::wavFile(1, static_cast<uint16_t>(channels), rate, 16,
                                                      testsupport::pcm16(interleaved)));
}

// Exactly one response is expected. Anything other than a Playback throws with that response
// rendered as a line, so a wrong answer fails the test with a readable message instead of
// dereferencing null.
const protocol::response::Playback &playbackOf(const state::StepResult &r) {
    EXPECT_EQ(r.responses.size(), 1u);
    const auto *p = std::get_if<protocol::response::Playback>(&r.responses.at(0));
    if (!p) throw std::runtime_error("not a playback response: " + lineOf(r.responses.at(0)));
    return *p;
}

// The block holds frames [start, start + frames) of every channel, one row
// per channel.
void expectBlock(const protocol::response::Playback &p, int channels, int64_t start, int64_t frames, double rate) {
    // The start time is derived from the frame index at the block's rate; for example, start 300
    // at 8000 Hz is 300/8000 s.
    EXPECT_EQ(p.startTime, RealTime::fromFrames(rate, start));
    EXPECT_EQ(p.channels, channels);
    EXPECT_EQ(p.frames, frames);
    EXPECT_EQ(p.rate, rate);
    // These are ASSERTs, so a wrongly shaped matrix stops the test before the loop below reads
    // outside it.
    ASSERT_EQ(p.audio.rows(), channels);
    ASSERT_EQ(p.audio.columns(), frames);
    for (int c = 0; c < channels; ++c)
        for (int64_t i = 0; i < frames; ++i)
            ASSERT_EQ(foundation::RealMatrix::at(p.audio, c, i), sampleAt(start + i, c)) << "channel " << c << " frame " << start + i;
}

class PlaybackTest : public ::testing::Test {
protected:
    // Runs every close callback registered on the shared context, so files opened during the test
    // are closed once it ends.
    void TearDown() override { context->closes->callAll(); }

    // A state whose playback is on a file of `frames` frames at 8000 Hz.
    AppState loaded(int channels, int64_t frames) {
        const std::string path = dir.file("take.wav");
        writeRampWav(path, channels, frames, 8000);
        // A failed load leaves no playback. The helper then throws with the first response line
        // rather than returning a state the tests can't play.
        state::StepResult r = state::loadFiles(AppState::create(context, 5), {path}, foundation::Clock::now);
        if (!r.state.playback) throw std::runtime_error("no playback: " + lineOf(r.responses.at(0)));
        return r.state;
    }

    testsupport::AudioTempDir dir;
    // The context's temporary folder is the test's own directory, so anything the load writes
    // lands there.
    const std::shared_ptr<state::ServerContext> context = state::ServerContext::make(storage::TempFolder(dir.path()));
};

TEST_F(PlaybackTest, WithoutPlaybackContinueCompletesAndRepositionSucceeds) {
    const AppState s = AppState::create(context, 5);
    // With no playback at all, continuing just answers playback-complete, whether or not looping
    // is asked for.
    EXPECT_EQ(linesOf(state::playContinue(s, 4096, true).responses), Lines{R"({"response-type":"playback-complete"})"});
    testsupport::expectLog(
        "app",
        [&] {
            state::StepResult r = state::playReposition(s, RealTime::fromSeconds(1));
            // Any mismatch inside the logged block ends the process with status 2 instead of using
            // a gtest assertion.
            if (linesOf(r.responses) != Lines{successLine} || r.state.playback) _exit(2);
        },
        [](const std::string &log) -> std::string {
            // The checker returns an empty string for success and a message otherwise; the
            // reposition line must appear exactly once.
            return testsupport::occurrences(log, "[app] Can't reposition play (no playback in state at all)\n") == 1
                       ? ""
                       : "no reposition line";
        });
}

TEST_F(PlaybackTest, ABlockLargerThanTheFileGivesItWholeThenCompletesOrLoops) {
    AppState s = loaded(1, 1000);
    state::StepResult first = state::playContinue(s, 4096, false);
    // data-size 4000 is 4 bytes for each of the 1000 mono samples.
    EXPECT_EQ(lineOf(first.responses.at(0)),
              R"({"channels":1,"data-size":4000,"data-type":"matrix-row-major","frames":1000,"rate":8000,)"
              R"("response-type":"playback","start-time":"RTx+0000000000000000"})");
    expectBlock(playbackOf(first), 1, 0, 1000, 8000);
    EXPECT_EQ(first.state.playback->position, 1000);

    // Without looping, a cursor already at the end gives playback-complete and stays at 1000.
    state::StepResult atEnd = state::playContinue(first.state, 4096, false);
    EXPECT_EQ(linesOf(atEnd.responses), Lines{R"({"response-type":"playback-complete"})"});
    EXPECT_EQ(atEnd.state.playback->position, 1000) << "the cursor stays at the end";

    // With looping, the same end position starts a new run at frame 0 and plays the whole file
    // again.
    state::StepResult looped = state::playContinue(atEnd.state, 4096, true);
    expectBlock(playbackOf(looped), 1, 0, 1000, 8000);
    EXPECT_EQ(looped.state.playback->runStart, 0);
    EXPECT_EQ(looped.state.playback->position, 1000);
}

TEST_F(PlaybackTest, BlocksFollowEachOtherAndTheLastIsShort) {
    AppState s = loaded(2, 1000);
    // 1000 frames in blocks of 300 come back as 0–299, 300–599 and 600–899, leaving 100 frames for
    // the last block.
    for (int64_t start : {0, 300, 600}) {
        state::StepResult r = state::playContinue(s, 300, true);
        expectBlock(playbackOf(r), 2, start, 300, 8000);
        s = r.state;
    }
    state::StepResult last = state::playContinue(s, 300, true);
    expectBlock(playbackOf(last), 2, 900, 100, 8000);
    // Looping starts the next pass with a block of its own.
    expectBlock(playbackOf(state::playContinue(last.state, 300, true)), 2, 0, 300, 8000);
}

// A block size of 0 or below answers playback-complete and leaves the cursor at 0, so looping
// can't spin on empty blocks.
TEST_F(PlaybackTest, ABlockSizeBelowOneCompletesEvenWhenLooping) {
    const AppState s = loaded(1, 1000);
    for (int64_t blocksize : {0, -5}) {
        state::StepResult r = state::playContinue(s, blocksize, true);
        EXPECT_EQ(linesOf(r.responses), Lines{R"({"response-type":"playback-complete"})"}) << blocksize;
        EXPECT_EQ(r.state.playback->position, 0);
    }
}

struct RepositionCase {
    const char *name;
    double seconds;
    // frame is seconds × 8000 rounded down and floored at 0; for example, 0.0501 s gives 400.8, so
    // 400. It is not clamped at the end: 10 s gives 80000 in a 1000-frame file.
    int64_t frame;       // where the cursor goes
    int64_t playsFrom;   // the first frame played without looping; -1: "playback-complete"
};

// gtest shows each case by its seconds alone.
void PrintTo(const RepositionCase &c, std::ostream *os) { *os << c.seconds << " s"; }

class Reposition : public PlaybackTest, public ::testing::WithParamInterface<RepositionCase> {};

TEST_P(Reposition, MovesTheCursor) {
    const RepositionCase &c = GetParam();
    state::StepResult r = state::playReposition(loaded(1, 1000), RealTime::fromSeconds(c.seconds));
    EXPECT_EQ(linesOf(r.responses), Lines{successLine});
    EXPECT_EQ(r.state.playback->runStart, c.frame);
    EXPECT_EQ(r.state.playback->position, c.frame);
    // Played without looping from the new cursor, the block runs to the file's end. From at or
    // past the end it completes instead, and looping then plays from frame 0.
    state::StepResult played = state::playContinue(r.state, 4096, false);
    if (c.playsFrom < 0) {
        EXPECT_EQ(linesOf(played.responses), Lines{R"({"response-type":"playback-complete"})"});
        expectBlock(playbackOf(state::playContinue(r.state, 4096, true)), 1, 0, 1000, 8000);
    } else {
        expectBlock(playbackOf(played), 1, c.playsFrom, 1000 - c.playsFrom, 8000);
    }
}

// Each case's name becomes its test-name suffix.
INSTANTIATE_TEST_SUITE_P(Cases, Reposition,
                         ::testing::Values(RepositionCase{"Start", 0.0, 0, 0},
                                           RepositionCase{"RoundsDown", 0.0501, 400, 400},
                                           RepositionCase{"NegativeGoesToStart", -0.5, 0, 0},
                                           RepositionCase{"AtTheEnd", 0.125, 1000, -1},
                                           RepositionCase{"PastTheEnd", 10.0, 80000, -1}),
                         [](const auto &info) { return std::string(info.param.name); });

// However large the block a front end asks for, one answer holds at most
// 1,048,576 frames.
TEST_F(PlaybackTest, AHugeBlockSizeIsCapped) {
    // Ten frames more than the cap, so the first block is cut at maxPlaybackBlock and the second
    // carries the remaining 10.
    const int64_t frames = state::maxPlaybackBlock + 10;
    AppState s = loaded(1, frames);
    state::StepResult r = state::playContinue(s, int64_t(1) << 40, false);
    const protocol::response::Playback &p = playbackOf(r);
    EXPECT_EQ(p.frames, state::maxPlaybackBlock);
    EXPECT_EQ(p.audio.columns(), state::maxPlaybackBlock);
    expectBlock(playbackOf(state::playContinue(r.state, int64_t(1) << 40, false)), 1, state::maxPlaybackBlock, 10,
                8000);
}

}  // namespace
