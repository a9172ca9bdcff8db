// The sung-pitch model: a hidden Markov model over notes and unvoiced
// stretches, fed one observation (the cepstral pitch candidates) per frame,
// and its fixed-lag decoder, which turns the frame distributions into one
// decided value per frame, a pitch (MIDI, 69 = 440 Hz) or no pitch.
//
// States are map keys (foundation::StateKey): an unvoiced state is
// intKey(index), index 0 .. 60 with the reference pitch index + 33; a voiced
// state is pairKey(pitch, step), step 0 .. 10 counting the frames since the
// note began. Every unvoiced state orders before every voiced one; voiced
// states order by step, then pitch.
//
//   Decoder d;                                   // lag 500
//   for (each frame) { auto r = d.step(observation(candidates)); ... }
//   while (!d.step(std::nullopt).end) ...        // draining: the last 500 frames
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "foundation/Failure.h"
#include "foundation/SplayMap.h"
#include "spectral/Cepstral.h"

namespace analysis::SungPitch {

using State = foundation::StateKey;
using Scores = foundation::SplayMap<State, double>;
using Predecessors = foundation::SplayMap<State, State>;

inline constexpr int64_t unvoicedStates = 61;
inline constexpr double referenceOffset = 33.0;
inline constexpr int64_t maxStep = 10;
inline constexpr int64_t defaultLag = 500;
inline constexpr double pruneBelow = 1e-9;

inline State unvoiced(int64_t index) { return State::intKey(index); }
inline State voiced(double pitch, int64_t step) { return State::pairKey(pitch, step); }
inline bool isVoiced(const State &s) { return s.isPair; }

// No state of the newest frame is left, or a traced state has no
// predecessor.
class NoTransitionAvailable : public foundation::Fail {
public:
    NoTransitionAvailable() : foundation::Fail("NoTransitionAvailable") {}
};

struct Observation {
    double unvoicedProbability = 1.0;
    std::vector<spectral::PitchCandidate> candidates;  // rescaled saliences
};

// The observation of a frame's candidates: saliences scaled so that they sum
// to at most 0.99, u = 1 - their sum; candidates of pitch and salience 0
// dropped.
Observation observation(const std::vector<spectral::PitchCandidate> &candidates);

// The triangular pitch-change kernel of half width 2.5 semitones.
double kernel(double d);

double transition(const State &from, const State &to);

// The emission of a state; u <= 0 logs a warning at each evaluation.
double emission(const State &s, const Observation &o);

// The decoding history.
struct History {
    int64_t lag = defaultLag;
    int64_t count = 0;
    std::deque<Predecessors> past;  // newest first
    std::optional<Scores> newest;
};

struct Decision {
    bool end = false;      // the track has ended
    bool decided = false;  // a frame was decided
    State state;           // the decided frame's state (when decided)
    // The decided pitch, absent for no pitch (when decided).
    std::optional<double> pitch() const {
        if (!decided || !isVoiced(state)) return std::nullopt;
        return state.x;
    }
};

// The scores of a new frame after normalising and pruning, with the
// predecessors of its states (empty for the first frame).
struct FrameScores {
    Scores scores;
    Predecessors predecessors;
};
FrameScores scoreFrame(const std::optional<Scores> &previous, const Observation &o);

// One call per frame with its observation; once the frames have ended, calls
// without one drain the last `lag` frames until the answer is the end.
Decision step(History &history, const std::optional<Observation> &o);

// The decision of the newest frame under the history's lag (no frame added).
Decision decide(const History &history);

}  // namespace analysis::SungPitch
