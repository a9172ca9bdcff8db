// The sung-pitch model's observations, transitions and frame scores, and the
// fixed-lag decoder's timing, ties and draining.
#include "analysis/SungPitch.h"

#include "analysis/PitchTrack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace analysis::SungPitch;
using spectral::PitchCandidate;

namespace {

// Builds an observation with a single candidate at the given pitch and salience.
Observation held(double pitch, double salience) { return observation({PitchCandidate{pitch, salience}}); }

// Feeds n observations, then drains; records after which call each frame was
// decided (calls numbered from 1, draining continuing the count).
struct Decoded {
    std::vector<int64_t> decidedAt;
    std::vector<Decision> decisions;
};
// Counts every step call, including the draining calls that pass no observation, so the expected
// call numbers cover both phases.
Decoded run(int64_t n, const Observation &o) {
    History h;
    Decoded r;
    int64_t call = 0;
    for (int64_t i = 0; i < n; ++i) {
        Decision d = step(h, o);
        ++call;
        EXPECT_FALSE(d.end);
        if (d.decided) r.decidedAt.push_back(call), r.decisions.push_back(d);
    }
    for (;;) {
        Decision d = step(h, std::nullopt);
        ++call;
        if (d.end) break;
        if (d.decided) r.decidedAt.push_back(call), r.decisions.push_back(d);
        // Guards against a decoder that never reports its end, which would otherwise loop forever.
        if (call > n + 2 * defaultLag) ADD_FAILURE() << "draining does not end";
        if (call > n + 2 * defaultLag) break;
    }
    return r;
}

}  // namespace

// An empty observation is wholly unvoiced. Here the saliences sum to 1.5, above 0.99, so each is
// scaled by 0.99 / 1.5 and 0.01 is left as the unvoiced probability. The zero-pitch candidate is
// dropped.
TEST(SungPitchObservation, SaliencesAreScaledToLeaveAnUnvoicedShare) {
    Observation none = observation({});
    EXPECT_EQ(none.unvoicedProbability, 1.0);
    EXPECT_TRUE(none.candidates.empty());

    Observation o = observation({{60.0, 0.6}, {0.0, 0.0}, {72.0, 0.9}});
    ASSERT_EQ(o.candidates.size(), 2u);
    EXPECT_DOUBLE_EQ(o.candidates[0].salience, 0.6 * 0.99 / 1.5);
    EXPECT_DOUBLE_EQ(o.candidates[1].salience, 0.9 * 0.99 / 1.5);
    EXPECT_NEAR(o.unvoicedProbability, 0.01, 1e-15);

    // A total of 0.25 is under the cap, so it stays unscaled, and the unvoiced probability is the
    // remaining 1 − 0.25.
    Observation weak = observation({{60.0, 0.25}});
    EXPECT_EQ(weak.candidates[0].salience, 0.25);
    EXPECT_EQ(weak.unvoicedProbability, 0.75);
}

// Each expected weight is written as the product of its factors. The cases show that a new note
// 2.5 semitones away gets 0.001 while 2.4 gets zero. They also show that a jump needs a counter of
// 10, and that some unvoiced targets and counter steps give zero.
TEST(SungPitchModel, TransitionWeights) {
    struct Case {
        State from, to;
        double weight;
    } cases[] = {
        {voiced(60.0, 0), unvoiced(27), 0.0},                  // a note just begun cannot end
        {voiced(60.0, 10), unvoiced(27), 0.4 * 0.01},          // a held note ends at its reference
        {voiced(60.0, 5), unvoiced(28), 0.24 * 0.5 * 0.01},  // one semitone off, half way
        {voiced(60.0, 10), voiced(62.5, 0), 0.001},            // a new note 2.5 semitones away
        {voiced(60.0, 10), voiced(57.5, 0), 0.001},
        {voiced(60.0, 10), voiced(62.4, 0), 0.0},              // a nearer one
        {voiced(60.0, 9), voiced(62.5, 0), 0.0},               // only from a held note
        {voiced(60.0, 3), voiced(60.5, 4), 0.32 * 0.99},       // gliding on
        {voiced(60.0, 10), voiced(60.0, 10), 0.4 * 0.99},
        {voiced(60.0, 3), voiced(60.0, 5), 0.0},
        {unvoiced(27), voiced(60.0, 0), 0.4 * 0.01},           // a note begins
        {unvoiced(27), voiced(60.0, 1), 0.0},
        {unvoiced(5), unvoiced(6), 0.24 * 0.99},
        {unvoiced(5), unvoiced(8), 0.0},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(transition(c.from, c.to), c.weight, 1e-15)
            << c.from.x << "/" << c.from.n << " -> " << c.to.x << "/" << c.to.n;
}

// Candidates at 60 and 60.000001 both match voiced 60, so 0.2 + 0.3 = 0.5. Their total of 0.9 is
// under the cap, so no scaling applies, and the unvoiced emission is 1 − 0.9 = 0.1.
TEST(SungPitchModel, EmissionAddsTheSaliencesOfMatchingCandidates) {
    Observation o = observation({{60.0, 0.2}, {60.000001, 0.3}, {61.0, 0.4}});
    EXPECT_DOUBLE_EQ(emission(voiced(60.0, 3), o), 0.5);
    EXPECT_DOUBLE_EQ(emission(voiced(61.0, 0), o), 0.4);
    EXPECT_EQ(emission(voiced(62.0, 0), o), 0.0);
    EXPECT_NEAR(emission(unvoiced(0), o), 0.1, 1e-15);
}

// With no earlier scores, the observation's candidates are ignored. Every state starts unvoiced
// with score 1/61, and no predecessors are recorded.
TEST(SungPitchModel, FirstFrameSpreadsOverTheUnvoicedGrid) {
    FrameScores f = scoreFrame(std::nullopt, held(60.0, 0.5));
    EXPECT_EQ(f.scores.count(), unvoicedStates);
    EXPECT_EQ(f.predecessors.count(), 0);
    f.scores.forEach([](const State &s, double v) {
        EXPECT_FALSE(isVoiced(s));
        EXPECT_NEAR(v, 1.0 / 61.0, 1e-15);
    });
}

// Unvoiced 4 can be reached from both 3 and 5 with equal weight, and the tie keeps unvoiced 3. The
// note start voiced(38, 0) traces to unvoiced 5. voiced(38, 1) is absent, because no counter-1
// state can be reached from unvoiced states alone.
TEST(SungPitchModel, EqualPredecessorWeightsKeepTheEarlierState) {
    Scores before = Scores().insert(unvoiced(3), 0.5).insert(unvoiced(5), 0.5);
    FrameScores f = scoreFrame(before, observation({}));
    EXPECT_EQ(f.predecessors.lookup(unvoiced(4)), unvoiced(3));
    // A note can begin only from an unvoiced state.
    FrameScores g = scoreFrame(before, held(38.0, 0.9));
    EXPECT_EQ(g.predecessors.lookup(voiced(38.0, 0)), unvoiced(5));
    EXPECT_THROW(g.scores.lookup(voiced(38.0, 1)), foundation::NotFoundFailure);
}

// Both final scores are 0.5. The tie picks the later state, unvoiced 1, whose predecessor is
// unvoiced 7, the reverse of the tie rule for predecessors.
TEST(SungPitchDecoder, EqualBestScoresTraceTheLaterState) {
    History h{1, 2, {Predecessors().insert(unvoiced(0), unvoiced(5)).insert(unvoiced(1), unvoiced(7))},
              std::make_optional(Scores().insert(unvoiced(0), 0.5).insert(unvoiced(1), 0.5))};
    Decision d = decide(h);
    ASSERT_TRUE(d.decided);
    EXPECT_EQ(d.state, unvoiced(7));
}

// An empty score map, or a best state with no predecessor entry, throws instead of returning a
// decision.
TEST(SungPitchDecoder, NoStateLeftOrNoPredecessorRaises) {
    History none{1, 2, {Predecessors()}, std::make_optional(Scores())};
    EXPECT_THROW(decide(none), NoTransitionAvailable);
    History untraced{1, 2, {Predecessors()}, std::make_optional(Scores().insert(unvoiced(0), 1.0))};
    EXPECT_THROW(decide(untraced), NoTransitionAvailable);
}

// The expected call numbers put the first decision at call 501 and the last at frames + 500. For
// 300 frames, the 500 draining calls end at call 800. A single frame has no predecessors to trace,
// so it decides nothing.
TEST(SungPitchDecoder, FramesAreDecidedFiveHundredBehindAndDrained) {
    struct Case {
        int64_t frames;
        int64_t firstDecidedAt;  // call number; draining calls follow the frames
    } cases[] = {{1, 0}, {2, 501}, {300, 501}, {500, 501}, {501, 501}, {1300, 501}};
    for (const Case &c : cases) {
        Decoded r = run(c.frames, observation({}));
        SCOPED_TRACE(c.frames);
        // One frame decides nothing; otherwise every frame once, in order.
        EXPECT_EQ(int64_t(r.decisions.size()), c.frames == 1 ? 0 : c.frames);
        if (!r.decidedAt.empty()) {
            EXPECT_EQ(r.decidedAt.front(), c.firstDecidedAt);
            EXPECT_EQ(r.decidedAt.back(), c.frames + 500);  // the last draining call
        }
        // A frame without candidates is no pitch.
        for (const Decision &d : r.decisions) EXPECT_FALSE(d.pitch().has_value());
    }
}

// With a strong note held throughout, only the first frame is unvoiced. The note starts at counter
// 0 in frame 2 and ends at counter 10.
TEST(SungPitchDecoder, FrameFiveHundredAndOneDecidesTheFirstFrame) {
    // The first frame can only be unvoiced; a note begins at the second.
    Decoded r = run(600, held(60.0, 0.99));
    ASSERT_EQ(r.decisions.size(), 600u);
    EXPECT_EQ(r.decidedAt[0], 501);
    EXPECT_FALSE(r.decisions[0].pitch().has_value());
    for (size_t i = 1; i < r.decisions.size(); ++i) {
        ASSERT_TRUE(r.decisions[i].pitch().has_value()) << i;
        EXPECT_EQ(*r.decisions[i].pitch(), 60.0);
    }
    EXPECT_EQ(r.decisions[1].state, voiced(60.0, 0));
    EXPECT_EQ(r.decisions.back().state, voiced(60.0, 10));
}

TEST(PitchTrackStage, CepstralSliceAt24kHz) {
    // Fixes the cepstral slice that the pitch-track stage selects at 24 kHz.
    spectral::Cepstrum::Slice s = spectral::Cepstrum::sliceOf(analysis::PitchTrack::cepstrumStage(24000.0));
    EXPECT_EQ(s.offset, 14);
    EXPECT_EQ(s.length, 423);
}

// fullStep copies step's contract by hand: it adds predecessors for every frame after the first
// and decides on each call. While draining, it lowers the lag until it reaches zero and then
// reports the end. The two decoders must agree on every decision while step keeps at most lag
// predecessor maps.
TEST(SungPitchDecoder, HistoryKeepsOnlyTheTracedMapsAndDecidesAsAFullOne) {
    // A varied melody with rests, against a history that keeps every map; a
    // short lag keeps it quick.
    constexpr int64_t lag = 24;
    std::vector<Observation> frames;
    for (int64_t i = 0; i < 8 * lag; ++i) {
        const int64_t phrase = i / 7;
        // Phrases are seven frames long, and every fifth phrase is a rest. The pitch moves by 7
        // semitones modulo 12 per phrase, and the salience cycles from 0.3 to 0.7.
        frames.push_back(phrase % 5 == 4 ? observation({}) : held(55.0 + double((phrase * 7) % 12), 0.3 + 0.1 * double(i % 5)));
    }
    History kept, full;
    kept.lag = full.lag = lag;
    std::vector<Decision> ours, theirs;
    const auto fullStep = [&](const std::optional<Observation> &o) {
        if (!o) {
            // A lag of zero means draining is over, and this decision carries the end flag, as
            // step's final one does.
            if (full.lag == 0) return Decision{true, false, State()};
            --full.lag;
            return decide(full);
        }
        const bool first = !full.newest.has_value();
        FrameScores f = scoreFrame(full.newest, *o);
        if (!first) full.past.push_front(std::move(f.predecessors));
        full.newest = std::move(f.scores);
        return decide(full);
    };
    for (const Observation &o : frames) {
        const Decision a = step(kept, o), b = fullStep(o);
        ASSERT_LE(kept.past.size(), size_t(lag));
        ASSERT_EQ(a.decided, b.decided);
        if (a.decided) ours.push_back(a), theirs.push_back(b);
    }
    for (;;) {
        const Decision a = step(kept, std::nullopt), b = fullStep(std::nullopt);
        ASSERT_EQ(a.end, b.end);
        if (a.end) break;
        // While draining, the kept history may shrink with the falling lag but must hold at least
        // one map until the end.
        ASSERT_LE(kept.past.size(), size_t(std::max<int64_t>(kept.lag, 1)));
        ASSERT_EQ(a.decided, b.decided);
        if (a.decided) ours.push_back(a), theirs.push_back(b);
    }
    ASSERT_EQ(ours.size(), frames.size());
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i].state, theirs[i].state) << i;
    // Once ended, the decoder holds nothing.
    EXPECT_TRUE(kept.past.empty());
    EXPECT_FALSE(kept.newest.has_value());
}
