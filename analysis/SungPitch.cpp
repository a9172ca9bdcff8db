/*
 * Runs a fixed-lag Viterbi decoder over the sung-pitch model. For each frame, observation rescales
 * the candidates, and scoreFrame keeps each reachable state's best path score from the previous
 * frame along with the predecessor it came through. step then pushes that predecessor map onto the
 * history, newest first. decide takes the newest frame's top-scoring state and follows the maps
 * back `lag` frames, so a frame is decided once `lag` newer frames exist. Calls without an
 * observation shrink the lag until every remaining frame is decided.
 */
#include "analysis/SungPitch.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "foundation/Format.h"
#include "foundation/Log.h"

namespace analysis::SungPitch {

namespace {

// The kernel is 1 / 2.5 = 0.4 for no change and 0 from 2.5 semitones on; a 1-semitone change gives
// (1 - 0.4) / 2.5 = 0.24.
constexpr double halfWidth = 2.5;
constexpr double stayFactor = 0.99;
constexpr double toUnvoicedFactor = 0.01;
constexpr double toVoicedFactor = 0.01;
constexpr double newNoteWeight = 0.001;
constexpr double matchTolerance = 1e-5;
constexpr double saliences = 0.99;

// Index 0 .. 60 is pitch 33 .. 93, so the kernel can compare an unvoiced state with a voiced
// pitch.
double referencePitch(const State &s) { return double(s.n) + referenceOffset; }

// The states a frame's observation can be in, each once: voiced ones by
// candidate (a pitch met before adds nothing), then the unvoiced grid.
std::vector<State> statesOf(const Observation &o) {
    std::vector<State> out;
    out.reserve(o.candidates.size() * size_t(maxStep + 1) + size_t(unvoicedStates));
    for (size_t c = 0; c < o.candidates.size(); ++c) {
        const double pitch = o.candidates[c].pitch;
        bool repeated = false;
        for (size_t b = 0; b < c; ++b) repeated = repeated || o.candidates[b].pitch == pitch;
        if (repeated) continue;
        for (int64_t step = 0; step <= maxStep; ++step) out.push_back(voiced(pitch, step));
    }
    for (int64_t i = 0; i < unvoicedStates; ++i) out.push_back(unvoiced(i));
    return out;
}

struct Scored {
    State state;
    double score = 0.0;
    std::optional<State> from;
};

// The scores, in state order, normalised to sum 1 and pruned, with the
// predecessors of the states kept.
FrameScores normalised(std::vector<Scored> &&raw) {
    std::sort(raw.begin(), raw.end(), [](const Scored &a, const Scored &b) { return a.state < b.state; });
    double total = 0.0;
    for (const Scored &e : raw) total += e.score;
    // The total is taken before pruning, so pruned states still count in the scale of the rest; a
    // total of 0 leaves the scores unscaled.
    const double factor = total > 0.0 ? 1.0 / total : 1.0;
    FrameScores out;
    for (const Scored &e : raw) {
        const double scaled = e.score * factor;
        if (scaled < pruneBelow) continue;
        out.scores = out.scores.insert(e.state, scaled);
        if (e.from) out.predecessors = out.predecessors.insert(e.state, *e.from);
    }
    return out;
}

// The entries of a score map in state order.
std::vector<std::pair<State, double>> entries(const Scores &scores) {
    std::vector<std::pair<State, double>> out;
    out.reserve(size_t(scores.count()));
    scores.forEach([&](const State &s, double v) { out.emplace_back(s, v); });
    return out;
}

}  // namespace

Observation observation(const std::vector<spectral::PitchCandidate> &candidates) {
    double sum = 0.0;
    for (const spectral::PitchCandidate &c : candidates) sum += c.salience;
    // Example: saliences 0.6 and 0.9 sum to 1.5, so scale = 0.66, giving 0.396 and 0.594 (sum
    // 0.99) and u = 0.01; a sum of 0.5 is kept, with u = 0.5.
    const double scale = sum > saliences ? saliences / sum : 1.0;
    Observation o;
    o.unvoicedProbability = 1.0 - sum * scale;
    for (const spectral::PitchCandidate &c : candidates) {
        spectral::PitchCandidate scaled{c.pitch, c.salience * scale};
        if (scaled.pitch == 0.0 && scaled.salience == 0.0) continue;
        o.candidates.push_back(scaled);
    }
    return o;
}

double kernel(double d) { return std::max(0.0, (1.0 - std::abs(d) / halfWidth) / halfWidth); }

double transition(const State &from, const State &to) {
    if (isVoiced(from) && isVoiced(to)) {
        const int64_t s = from.n, t = to.n;
        const double k = kernel(from.x - to.x);
        // A note advances one step per frame while its pitch stays within the kernel, and holds at
        // step 10; a lower step has no other voiced successor, so only step 10 can be followed
        // directly by a new note.
        if (t == s + 1 || (s == maxStep && t == maxStep)) return k * stayFactor;
        // A direct jump needs pitches at least 2.5 semitones apart (kernel 0) and then gets the
        // flat weight 0.001.
        if (s == maxStep && t == 0) return k == 0.0 ? newNoteWeight : 0.0;
        return 0.0;
    }
    if (isVoiced(from))
        return kernel(from.x - referencePitch(to)) * (double(from.n) / double(maxStep)) * toUnvoicedFactor;
    if (isVoiced(to)) return to.n == 0 ? kernel(referencePitch(from) - to.x) * toVoicedFactor : 0.0;
    return kernel(double(from.n - to.n)) * stayFactor;
}

double emission(const State &s, const Observation &o) {
    const double u = o.unvoicedProbability;
    if (u <= 0.0)
        foundation::Log::warning(foundation::LogCategory::PitchPeak,
                                 "HybridSungPitchStateModel: unvoiced probability was %1: it must always be > 0.0 "
                                 "(otherwise there may be no valid state sequence available)",
                                 [&] { return foundation::LogArgs{foundation::Format::realText(u)}; });
    if (!isVoiced(s)) return u;
    double sum = 0.0;
    for (const spectral::PitchCandidate &c : o.candidates)
        if (std::abs(c.pitch - s.x) <= matchTolerance) sum += c.salience;
    return sum;
}

FrameScores scoreFrame(const std::optional<Scores> &previous, const Observation &o) {
    std::vector<State> states = statesOf(o);
    std::vector<Scored> raw;
    raw.reserve(states.size());
    if (!previous) {
        // The first frame starts only in unvoiced states, each with prior 1/61.
        const double initial = 1.0 / double(unvoicedStates);
        for (const State &s : states) {
            if (isVoiced(s)) continue;
            const double score = emission(s, o) * initial;
            if (score > 0.0) raw.push_back(Scored{s, score, std::nullopt});
        }
        return normalised(std::move(raw));
    }
    const std::vector<std::pair<State, double>> before = entries(*previous);
    for (const State &s : states) {
        const double e = emission(s, o);
        if (!(e > 0.0)) continue;
        double best = 0.0;
        std::optional<State> from;
        for (const auto &[p, d] : before) {
            const double w = transition(p, s) * d * e;
            // Strict comparison keeps the earliest predecessor in state order on ties; a state
            // that no previous state reaches is dropped.
            if (w > best) {
                best = w;
                from = p;
            }
        }
        if (from) raw.push_back(Scored{s, best, from});
    }
    return normalised(std::move(raw));
}

Decision decide(const History &history) {
    Decision d;
    if (history.past.empty() || !history.newest) return d;
    std::optional<State> best;
    double bestScore = 0.0;
    history.newest->forEach([&](const State &s, double v) {
        // With >=, a tie goes to the later state in map order, so a voiced state wins a tie with
        // an unvoiced one.
        if (!best || v >= bestScore) {
            best = s;
            bestScore = v;
        }
    });
    if (!best) throw NoTransitionAvailable();
    State s = *best;
    int64_t n = history.lag;
    auto map = history.past.begin();
    // Example: under lag 500, after 501 frames the 500 maps lead from frame 501 back to frame 1,
    // which is decided; with fewer maps nothing is decided yet.
    while (n > 0) {
        if (map == history.past.end()) return d;
        try {
            s = map->lookup(s);
        } catch (const foundation::NotFoundFailure &) {
            throw NoTransitionAvailable();
        }
        ++map;
        --n;
    }
    d.decided = true;
    d.state = s;
    return d;
}

namespace {

// A decision traces back `lag` frames (and needs one map even at lag 0), so
// older predecessors are never read again. They go a few at a time: the
// history stays at `lag` maps, and no step frees hundreds at once.
void dropUntraced(History &history) {
    const int64_t kept = std::max<int64_t>(history.lag, 1);
    for (int k = 0; k < 2 && int64_t(history.past.size()) > kept; ++k) history.past.pop_back();
}

}  // namespace

Decision step(History &history, const std::optional<Observation> &o) {
    if (!o) {
        // Draining ends once lag 0 has decided the newest frame, or when there were fewer than two
        // frames; the history is emptied, and every later call also reports the end.
        if (history.lag == 0 || !history.newest || history.past.empty()) {
            history = History{0, history.count, {}, std::nullopt};  // nothing is traced any more
            return Decision{true, false, State()};
        }
        // Example: 10 frames under lag 500 leave 9 maps; drain calls decide nothing until lag 9
        // decides frame 1, then one frame each call up to frame 10 at lag 0.
        --history.lag;
        dropUntraced(history);
        return decide(history);
    }
    const bool first = !history.newest.has_value();
    FrameScores f = scoreFrame(history.newest, *o);
    if (!first) history.past.push_front(std::move(f.predecessors));
    history.newest = std::move(f.scores);
    ++history.count;
    dropUntraced(history);
    return decide(history);
}

}  // namespace analysis::SungPitch
