/*
 * Tests PaddedMonoStream, which plays a lead-in of zeros, then the audio mixed down to one
 * channel, then trailing zeros, in blocks that never straddle two phases. The audio comes from a
 * fake RandomAccess whose values show the frame and channel. drain pulls blocks until advance
 * returns nothing, collecting each block's single row. The tests cover phase edges and short
 * audio, cutover logging and its guard, times counted from before the audio, seeks that land in
 * the right phase, a held prefix served before the source, and clones.
 */
#include "streams/PaddedMonoStream.h"

#include <gtest/gtest.h>

#include "fakes.h"

using fakes::row;
using foundation::RealMatrix;
using foundation::RealTime;
using foundation::StorageOrder;
using streams::PaddedMonoStream;

namespace {

// Audio of `frames` frames: channel c of frame i holds i + 10 * c. Reads are
// row-major, one row per channel, like the audio readers'.
streams::RandomAccess audio(int64_t frames, int64_t channels, double rate = 100.0) {
    // Requests are clipped first, and frames past `frames` are left out, so a read near the end is
    // short and its count is what row 0 got.
    return streams::RandomAccess{
        RealTime(), rate, channels, [frames, channels](int64_t start, const streams::RenderMode &, int64_t count) {
            auto c = streams::clipRequest(start, count);
            if (!c) return streams::emptyResult(streams::clippedStart(start), channels, StorageOrder::RowMajor);
            auto [s, k] = *c;
            std::vector<std::vector<double>> rows(static_cast<size_t>(channels));
            for (int64_t ch = 0; ch < channels; ++ch)
                for (int64_t i = s; i < s + k && i < frames; ++i) rows[size_t(ch)].push_back(double(i + 10 * ch));
            int64_t got = int64_t(rows[0].size());
            return streams::ReadResult{s, streams::blockFromChannels(rows, channels), got, true};
        }};
}

PaddedMonoStream::Params params(int64_t frames, int64_t channels, int64_t leadIn, int64_t total, int64_t trailing) {
    PaddedMonoStream::Params p;
    p.audio = audio(frames, channels);
    p.leadIn = leadIn;
    p.audioTotal = total;
    p.trailing = trailing;
    return p;
}

// Reads blocks of n frames to the end; returns every block's values.
std::vector<std::vector<double>> drain(PaddedMonoStream &s, int64_t n) {
    std::vector<std::vector<double>> out;
    for (int guard = 0; guard < 1000; ++guard) {
        auto b = s.advance(n);
        if (!b) return out;
        EXPECT_EQ(b->rows(), 1);
        out.push_back(row(*b, 0));
    }
    ADD_FAILURE() << "stream does not end";
    return out;
}

}  // namespace

TEST(PaddedMonoStream, PhasesInOrderWithoutStraddling) {
    // Lead-in 3, audio 5 and trailing 2 are read in blocks of 4. The lead-in yields 3 values, not
    // 4, because blocks stop at a phase boundary. The audio splits 4 and 1, and the stream ends at
    // position 3 + 5 + 2 = 10.
    PaddedMonoStream s(params(5, 1, 3, 5, 2));
    auto blocks = drain(s, 4);
    std::vector<std::vector<double>> want{{0, 0, 0}, {0, 1, 2, 3}, {4}, {0, 0}};
    EXPECT_EQ(blocks, want);
    EXPECT_FALSE(s.advance(4));
    EXPECT_EQ(s.position(), 10);
}

TEST(PaddedMonoStream, StereoIsMixedToTheMean) {
    PaddedMonoStream s(params(4, 2, 0, 4, 0));
    auto blocks = drain(s, 10);
    ASSERT_EQ(blocks.size(), 1u);
    // Channel 1 holds i + 10, so the mean of the two channels is i + 5.
    EXPECT_EQ(blocks[0], (std::vector<double>{5, 6, 7, 8}));
}

TEST(PaddedMonoStream, MixDown) {
    EXPECT_EQ(streams::mixDownToMono({{1, 2}, {3, 4}}), (std::vector<double>{2, 3}));
    // Three channels give (1 + 3 + 5) / 3 = 3 and (2 + 4 + 9) / 3 = 5; with no channels, the given
    // length of 3 gives zeros.
    EXPECT_EQ(streams::mixDownToMono({{1, 2}, {3, 4}, {5, 9}}), (std::vector<double>{3, 5}));
    EXPECT_EQ(streams::mixDownToMono({{1, 2}}), (std::vector<double>{1, 2}));
    EXPECT_EQ(streams::mixDownToMono({}, 3), (std::vector<double>{0, 0, 0}));
}

TEST(PaddedMonoStream, ShortAudioCutsOverEarlyAndLogs) {
    fakes::logEnv("info", "samplestream");
    // The audio ends after 3 frames though 10 were expected, so the audio phase cuts over at 2 + 3
    // = 5 instead of 12, and trailing silence follows.
    PaddedMonoStream s(params(3, 1, 2, 10, 2));
    ::testing::internal::CaptureStderr();
    auto blocks = drain(s, 4);
    std::string log = ::testing::internal::GetCapturedStderr();
    std::vector<std::vector<double>> want{{0, 0}, {0, 1, 2}, {0, 0}};
    EXPECT_EQ(blocks, want);
    EXPECT_NE(log.find("[samplestream] cutover = 2"), std::string::npos) << log;
    EXPECT_NE(log.find("[samplestream] cutover = 5"), std::string::npos) << log;
}

TEST(PaddedMonoStream, NoCutoverMessageWithoutTheCategory) {
    fakes::logEnv("info", "cq");
    PaddedMonoStream s(params(3, 1, 2, 3, 2));
    ::testing::internal::CaptureStderr();
    auto blocks = drain(s, 4);
    // The cutover lines are logged only under the samplestream category, so with cq alone nothing
    // reaches stderr.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(blocks.size(), 3u);
}

TEST(PaddedMonoStream, SecondCutoverFails) {
    PaddedMonoStream s(params(3, 1, 0, 3, 0));
    s.advance(1);  // the lead-in of 0 frames cuts over at once
    try {
        // The stream has already cut over, so a second call fails while guardedCutover is left on.
        s.performCutover(PaddedMonoStream::Level::Outer);
        FAIL() << "no failure";
    } catch (const foundation::Fail &e) {
        EXPECT_STREQ(e.what(), "Internal error: performCutover called when already cutover");
    }
    auto p = params(3, 1, 0, 3, 0);
    p.guardedCutover = false;
    PaddedMonoStream unguarded(p);
    unguarded.advance(1);
    EXPECT_NO_THROW(unguarded.performCutover(PaddedMonoStream::Level::Outer));
}

// Three audio frames are read 2 at a time. Total 3 gives 2 then 1; total 0 skips the audio between
// the single zeros; all zeros gives no blocks; total 2 uses only frames 0 and 1.
TEST(PaddedMonoStream, EdgesOfPhases) {
    struct Case {
        int64_t leadIn, total, trailing;
        std::vector<std::vector<double>> want;
    } cases[] = {
        {0, 3, 0, {{0, 1}, {2}}},
        {1, 0, 1, {{0}, {0}}},
        {0, 0, 0, {}},
        {2, 2, 0, {{0, 0}, {0, 1}}},
    };
    for (const Case &c : cases) {
        PaddedMonoStream s(params(3, 1, c.leadIn, c.total, c.trailing));
        EXPECT_EQ(drain(s, 2), c.want) << c.leadIn << " " << c.total << " " << c.trailing;
    }
}

TEST(PaddedMonoStream, TimesStartBeforeTheAudio) {
    PaddedMonoStream s(params(10, 1, 4, 10, 0));
    // At 100 Hz, the 4 lead-in frames put the start 4 frames before the audio, and the duration
    // hint is 4 + 10 + 0 = 14 frames.
    EXPECT_EQ(s.startTime(), RealTime::fromFrames(100.0, -4));
    EXPECT_EQ(s.time(), s.startTime());
    s.advance(3);
    EXPECT_EQ(s.time(), RealTime::fromFrames(100.0, -1));
    EXPECT_EQ(*s.durationHint(), RealTime::fromFrames(100.0, 14));
    EXPECT_EQ(s.seekableFrom(), s.startTime());
}

TEST(PaddedMonoStream, SeekLandsInThePhaseOfItsFrame) {
    // Lead-in 3, audio 10 and trailing 3 make 16 frames. Frame 1 is in the lead-in with two zeros
    // left, frames 3 and 7 are audio frames 0 and 4, frame 14 leaves two trailing zeros, and 99
    // lands at the end, 16.
    struct Case {
        int64_t frame;  // frames from the stream's start
        std::vector<double> next;
    } cases[] = {
        {1, {0, 0, 0}},  // in the lead-in: two more zeros, then audio
        {3, {0, 1, 2}},
        {7, {4, 5, 6}},
        {14, {0, 0}},  // in the trailing silence
        {16, {}},      // at the end
        {99, {}},
    };
    for (const Case &c : cases) {
        PaddedMonoStream s(params(10, 1, 3, 10, 3));
        s.advance(5);
        RealTime at = s.seek(s.startTime() + RealTime::fromFrames(100.0, c.frame));
        int64_t landed = std::min<int64_t>(c.frame, 16);
        EXPECT_EQ(at, s.startTime() + RealTime::fromFrames(100.0, landed));
        std::vector<double> got;
        for (auto &b : drain(s, 100))
            for (double v : b) got.push_back(v);
        std::vector<double> head(got.begin(), got.begin() + std::min<size_t>(got.size(), c.next.size()));
        EXPECT_EQ(head, c.next) << c.frame;
        EXPECT_EQ(int64_t(got.size()), 16 - landed) << c.frame;
    }
}

TEST(PaddedMonoStream, HeldPrefixShorterThanARequestIsAShortBlock) {
    PaddedMonoStream s(params(10, 1, 0, 10, 0));
    s.advance(2);  // frames 0 and 1 from the source
    s.setHeldPrefix({7, 8, 9});
    // The held prefix is served before the source, in a block cut short at its 3 values. The
    // source then goes on from frame 2, where it stopped.
    auto b = s.advance(5);
    ASSERT_TRUE(b);
    EXPECT_EQ(row(*b, 0), (std::vector<double>{7, 8, 9}));
    auto next = s.advance(2);
    ASSERT_TRUE(next);
    EXPECT_EQ(row(*next, 0), (std::vector<double>{2, 3}));
}

TEST(PaddedMonoStream, CopiesAreIndependent) {
    PaddedMonoStream s(params(10, 1, 2, 10, 0));
    s.advance(3);
    auto copy = s.clone();
    auto a = s.read(4);
    auto b = copy->read(4);
    EXPECT_EQ(row(a, 0), row(b, 0));
    EXPECT_EQ(s.time(), copy->time());
}

// Audio that ends before its expected total: a seek stands where reading
// from the start would, so the trailing silence follows the audio that is
// there and the stream ends after it.
TEST(PaddedMonoStream, SeekOverAShortSourceMatchesReadingFromTheStart) {
    auto flat = [](PaddedMonoStream &s) {
        std::vector<double> all;
        for (auto &b : drain(s, 4096)) all.insert(all.end(), b.begin(), b.end());
        return all;
    };
    PaddedMonoStream whole(params(20000, 2, 1024, 25000, 700));
    const std::vector<double> fromStart = flat(whole);
    // 1024 lead-in frames, the 20000 audio frames there are and 700 trailing frames make 21724,
    // not the 26724 that the expected total of 25000 would give.
    ASSERT_EQ(fromStart.size(), 21724u);
    // The targets sit around the boundaries: 1024 starts the audio, 21024 starts the trailing
    // silence, and 21724 is the end, to which 23000 and 26724 are clamped.
    for (int64_t target : {0, 500, 1024, 5000, 21000, 21023, 21024, 21100, 21723, 21724, 23000, 26724}) {
        PaddedMonoStream s(params(20000, 2, 1024, 25000, 700));
        s.advance(300);
        const int64_t landed = std::min<int64_t>(target, 21724);
        EXPECT_EQ(s.seek(s.startTime() + RealTime::fromFrames(100.0, target)),
                  s.startTime() + RealTime::fromFrames(100.0, landed))
            << target;
        EXPECT_EQ(s.position(), landed) << target;
        EXPECT_EQ(flat(s), std::vector<double>(fromStart.begin() + landed, fromStart.end())) << target;
    }
}
